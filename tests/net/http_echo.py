#!/usr/bin/python3
"""Serves the files of a folder over HTTP and echoes the body of POST and PUT requests as
"<method> <Content-Type> <body>". Usage: http_echo.py PORT FOLDER SECONDS."""
import functools
import http.server
import sys
import threading

port, folder, seconds = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])


class Handler(http.server.SimpleHTTPRequestHandler):
    def echo(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        answer = ("%s %s " % (self.command, self.headers.get("Content-Type", "-"))).encode() + body
        self.send_response(200)
        self.send_header("Content-Length", str(len(answer)))
        self.send_header("X-Echo", "yes")
        self.end_headers()
        self.wfile.write(answer)

    do_POST = echo
    do_PUT = echo

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), functools.partial(Handler, directory=folder))
threading.Timer(seconds, server.shutdown).start()
print("listening", flush=True)
server.serve_forever()
