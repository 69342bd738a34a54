#!/usr/bin/python3
"""A WebSocket echo server (python3-websockets) for the client tests, over TLS when given a
certificate and key. Usage: ws_echo.py PORT SECONDS [CERT KEY]. Prints "listening" once ready."""
import asyncio
import ssl
import sys

import websockets

port, seconds = int(sys.argv[1]), float(sys.argv[2])
context = None
if len(sys.argv) > 4:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])


async def echo(ws, path=None):
    try:
        async for message in ws:
            await ws.send(message)
    except websockets.ConnectionClosed:
        pass


async def main():
    async with websockets.serve(echo, "127.0.0.1", port, ssl=context):
        print("listening", flush=True)
        await asyncio.sleep(seconds)


asyncio.run(main())
