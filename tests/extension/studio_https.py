#!/usr/bin/python3
"""Serves the files of a folder over HTTPS on localhost with the given certificate and key, for a
number of seconds. Usage: studio_https.py PORT FOLDER CERT KEY SECONDS."""
import functools
import http.server
import ssl
import sys
import threading

port, folder, cert, key, seconds = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5])


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


# A listen queue that holds many connections at once (the benchmark opens 200 together).
http.server.ThreadingHTTPServer.request_queue_size = 512
server = http.server.ThreadingHTTPServer(("127.0.0.1", port), functools.partial(Handler, directory=folder))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Timer(seconds, server.shutdown).start()
print("listening", flush=True)
server.serve_forever()
