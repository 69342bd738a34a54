#!/usr/bin/python3
"""Answers every request with more than a client should hold: /declared declares a 2^40-byte
body and sends 16 bytes of it; /stream sends 300 MB with no declared length, then closes.
Usage: http_big.py PORT SECONDS."""
import http.server
import sys
import threading

port, seconds = int(sys.argv[1]), float(sys.argv[2])


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        if self.path == "/declared":
            self.send_header("Content-Length", str(1 << 40))
            self.end_headers()
            self.wfile.write(b"x" * 16)
            return
        self.end_headers()
        block = b"y" * (1 << 20)
        try:
            for _ in range(300):
                self.wfile.write(block)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
threading.Timer(seconds, server.shutdown).start()
print("listening", flush=True)
server.serve_forever()
