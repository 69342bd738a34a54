#!/usr/bin/python3
"""Outside peers of the socket game: an engine-protocol client written from the framing and
handshake tables, and WebSocket clients (python3-websockets). Usage:
socket_peer.py HANDSHAKE_H TCP_PORT WS_PORT RAW_WS_PORT. Prints one line per step, "peer ok" last."""
import asyncio
import re
import socket
import struct
import sys
import time

import websockets

words = {}
for name, value in re.findall(r"constexpr u?int32_t (k\w+) = (0x[0-9A-Fa-f]+|\d+);", open(sys.argv[1]).read()):
    words[name] = int(value, 0)
greeting_text = re.search(r'kHandshakeGreeting\[\] = "([^"]*)"', open(sys.argv[1]).read()).group(1)
GREETING = greeting_text.encode() + b"\0"
CLIENT_ANSWER = struct.pack("<IIII", words["kHandshakeClientSignature1"], words["kHandshakeClientSignature2"], 16, 0)
SERVER_ANSWER = struct.pack("<III", words["kHandshakeServerSignature1"], words["kHandshakeServerSignature2"], 12)
tcp_port, ws_port, raw_ws_port = (int(p) for p in sys.argv[2:5])


def packet(payload):
    return struct.pack("<IIi", words["kPacketMagic"], words["kPacketHeaderSize"], len(payload)) + payload


def connect_retrying(port):
    for _ in range(200):
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError:
            time.sleep(0.05)
    raise SystemExit("no server on %d" % port)


def read_exactly(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise SystemExit("closed after %r" % data)
        data += chunk
    return data


def engine_client():
    s = connect_retrying(tcp_port)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    assert read_exactly(s, 18) == GREETING, "greeting"
    s.sendall(CLIENT_ANSWER)
    assert read_exactly(s, 12) == SERVER_ANSWER, "server answer"
    print("tcp handshake ok", flush=True)
    s.sendall(packet(b"py one") + packet(b"py two"))
    third = packet(b"py three")
    for piece in (third[:5], third[5:13], third[13:]):
        s.sendall(piece)
        time.sleep(0.1)
    time.sleep(0.3)
    s.close()


async def websocket_clients():
    for _ in range(100):
        try:
            raw = await websockets.connect("ws://127.0.0.1:%d/" % raw_ws_port, compression=None)
            break
        except OSError:
            await asyncio.sleep(0.05)
    await raw.send("ws text")
    await raw.send(b"ws binary")
    print("raw ws sent", flush=True)
    engine = await websockets.connect("ws://127.0.0.1:%d/" % ws_port, compression=None)
    greeting = await engine.recv()
    assert greeting == GREETING, repr(greeting)
    await engine.send(CLIENT_ANSWER)
    answer = await engine.recv()
    assert answer == SERVER_ANSWER, repr(answer)
    print("ws handshake ok", flush=True)
    await engine.send(packet(b"ws engine"))
    await asyncio.sleep(0.3)
    await raw.close()
    await engine.close()


engine_client()
asyncio.run(websocket_clients())
print("peer ok", flush=True)
