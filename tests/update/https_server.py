#!/usr/bin/env python3
"""A local HTTPS server for the update tests (standard library only).

Serves the files below --root, plus a few routes that misbehave on purpose:

  /_nolength/<file>            the file without a Content-Length header
  /_redirect?to=<url>          302 to the given address
  /_stall                      accepts the request and never answers
  /_stallbody/<file>[?nolength=1]
                               headers and the first 65536 bytes, then silence
  /_trickle/<file>             headers, then the file one byte every 0.05 s: never
                               silent for long, never done
  /_agent.json                 a version document whose notes are the User-Agent and
                               that offers "a.zip" for macos

Prints the port it listens on (127.0.0.1, chosen by the system) as the first line of
its output, then serves until it is killed.
"""

import argparse
import http.server
import json
import os
import ssl
import sys
import time
import urllib.parse

STALL_SECONDS = 120
TRICKLE_SECONDS = 0.05


class Handler(http.server.BaseHTTPRequestHandler):
    root = "."

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def _file(self, relative):
        path = os.path.realpath(os.path.join(self.root, urllib.parse.unquote(relative)))
        if not path.startswith(os.path.realpath(self.root) + os.sep) or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def _send_file(self, relative, with_length=True, stall_after=None):
        data = self._file(relative)
        if data is None:
            self.send_error(404, "File not found")
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if with_length:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if stall_after is None:
            self.wfile.write(data)
            return
        if stall_after == 0:
            for i in range(len(data)):
                self.wfile.write(data[i:i + 1])
                self.wfile.flush()
                time.sleep(TRICKLE_SECONDS)
            return
        self.wfile.write(data[:stall_after])
        self.wfile.flush()
        time.sleep(STALL_SECONDS)

    def do_GET(self):  # noqa: N802 - the base class's name
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        path = url.path
        if path == "/_stall":
            time.sleep(STALL_SECONDS)
        elif path == "/_redirect":
            self.send_response(302)
            self.send_header("Location", query["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/_agent.json":
            agent = self.headers.get("User-Agent", "")
            body = json.dumps({"version": "0.0.1", "notes": agent, "files": {"macos": {"file": "a.zip"}}}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif path.startswith("/_nolength/"):
            self._send_file(path[len("/_nolength/"):], with_length=False)
        elif path.startswith("/_trickle/"):
            self._send_file(path[len("/_trickle/"):], stall_after=0)
        elif path.startswith("/_stallbody/"):
            self._send_file(path[len("/_stallbody/"):], with_length="nolength" not in query, stall_after=65536)
        else:
            self._send_file(path.lstrip("/"))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Refused handshakes and dropped connections are what some tests are about.
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", required=True)
    args = parser.parse_args()

    Handler.root = args.root
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    # The handshake runs in the request's own thread, so a client that never completes
    # one cannot block the others.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
