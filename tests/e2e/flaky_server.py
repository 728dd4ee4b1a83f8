#!/usr/bin/env python3
"""A static file server on 127.0.0.1 that answers 404 to the first FAILURES requests for
one path, then serves it; every request is logged, one line each, for the test to count.

  flaky_server.py ROOT PORT_FILE LOG PATH FAILURES

ROOT       the folder served
PORT_FILE  where the port it listens on is written once it listens
LOG        "GET /path 404" lines
PATH       the path that fails (as requested, e.g. /client/readme.txt.lzma)
FAILURES   how many of its requests fail
"""
import functools
import http.server
import os
import sys
import threading

root, port_file, log_path, flaky_path, failures = sys.argv[1:6]
failures = int(failures)
lock = threading.Lock()
failed = 0


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        global failed
        with lock:
            fail = self.path == flaky_path and failed < failures
            if fail:
                failed += 1
        if fail:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            self.record(404)
            return
        super().do_GET()
        self.record(200)

    def record(self, status):
        with lock, open(log_path, "a") as log:
            log.write("GET %s %d\n" % (self.path, status))

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(
    ("127.0.0.1", 0), functools.partial(Handler, directory=root))
with open(port_file + ".new", "w") as out:
    out.write(str(server.server_address[1]))
os.replace(port_file + ".new", port_file)
server.serve_forever()
