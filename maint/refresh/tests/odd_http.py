#!/usr/bin/python3
"""A misbehaving HTTP server for transfer tests: odd_http.py PORT

/cut/NAME       promises 100000 bytes, sends 10 and closes
/stall/NAME     promises 100000 bytes, sends 10 and then nothing
/tofile/NAME    redirects to file:///etc/passwd
/loop/NAME      redirects to itself
anything else   404
"""
import http.server
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        kind = self.path.split("/")[1] if self.path.count("/") >= 2 else ""
        if kind in ("cut", "stall"):
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            if kind == "stall":
                time.sleep(600)
            return
        if kind in ("tofile", "loop"):
            self.send_response(302)
            self.send_header("Location", "file:///etc/passwd" if kind == "tofile" else self.path)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_error(404)


http.server.ThreadingHTTPServer.daemon_threads = True
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
