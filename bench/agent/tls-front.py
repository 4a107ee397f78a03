#!/usr/bin/env python3
"""An HTTPS front for px-devsink's API, for measuring the agent over TLS.

usage: tls-front.py CERT KEY LISTEN_PORT SINK_PORT
Serves HTTPS on 127.0.0.1:LISTEN_PORT with the given certificate and hands every request to
the dev sink's plain HTTP API on 127.0.0.1:SINK_PORT, and its answer back.
"""
import http.client
import http.server
import ssl
import sys

CERT, KEY, LISTEN, SINK = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
HOP = {"connection", "keep-alive", "transfer-encoding", "content-length", "host"}


class Front(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def relay(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP}
        sink = http.client.HTTPConnection("127.0.0.1", SINK, timeout=30)
        sink.request(self.command, self.path, body=body, headers=headers)
        answer = sink.getresponse()
        data = answer.read()
        self.send_response(answer.status)
        for k, v in answer.getheaders():
            if k.lower() not in HOP:
                self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        sink.close()

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = relay

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", LISTEN), Front)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(CERT, KEY)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
server.serve_forever()
