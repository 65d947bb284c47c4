#!/usr/bin/env python3
"""Local HTTPS test service for the launcher's tests.

Answers requests from a routes file (JSON documents, plain texts, error statuses, slow answers),
records every request it receives as one JSON line in a log file, and, given --upstream, forwards
unrouted requests to a content server (nginx), applying fault actions on the way (cut connection,
wrong bytes, slow sending, error status). Listens on 127.0.0.1 only.

Routes file: {"<path>" or "*": {"id": <any>, "responses": [<response>, ...]}, ...}. The n-th
request to a route gets responses[n] (the last one repeats). The file is re-read on every request,
so tests can change routes while the service runs; a route whose "id" changes starts counting
again. A response is an object with any of:
  status (default 200), body (text), json (any JSON value, sent compact), headers ({name: value}),
  delayMs (wait before answering), gzip (the body is sent gzip-compressed with
  "Content-Encoding: gzip", whatever the request accepted), action: "pass" (forward to upstream), "cut" (forward, send
  cutAfter bytes of the body, or half of it, then drop the connection), "wrong" (forward with every
  byte changed), "slow" (forward at rateBytes per second), "stall" (forward, send stallAfter bytes
  of the body, or half of it, then keep the connection open and silent for up to stallSeconds,
  default 60), "close" (drop the connection without an answer). Forwarding actions also take
  "ignoreRange": true (the Range header is not passed on, so the whole file comes back with 200,
  as from a server without range support) and "gzip": true (the body is sent gzip-compressed with
  "Content-Encoding: gzip", whatever the request accepted).
Without a matching route, requests are forwarded when there is an upstream, else answered 404.
"""

import argparse
import gzip
import http.client
import json
import os
import select
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer
from socketserver import ThreadingMixIn

LOCK = threading.Lock()
COUNTS = {}
ARGS = None
UPSTREAM_CTX = None


def load_routes():
    try:
        with open(ARGS.routes, "r", encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def pick_response(path):
    routes = load_routes()
    route = routes.get(path)
    key = path
    if route is None:
        route = routes.get("*")
        key = "*"
    if route is None:
        return None
    responses = route.get("responses") or [{}]
    count_key = (key, json.dumps(route.get("id")))
    with LOCK:
        n = COUNTS.get(count_key, 0)
        COUNTS[count_key] = n + 1
    return responses[min(n, len(responses) - 1)]


def record(entry):
    line = json.dumps(entry, ensure_ascii=False) + "\n"
    with LOCK:
        with open(ARGS.log, "a", encoding="utf-8") as f:
            f.write(line)
            f.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def handle_any(self):
        parts = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        record({
            "method": self.command,
            "path": parts.path,
            "query": parts.query,
            "headers": {k: v for k, v in self.headers.items()},
            "body": body.decode("utf-8", errors="replace"),
            "time": time.time(),
        })
        resp = pick_response(parts.path)
        if resp is None:
            resp = {"action": "pass"} if ARGS.upstream else {"status": 404, "body": "not found"}
        if resp.get("delayMs"):
            time.sleep(resp["delayMs"] / 1000.0)
        action = resp.get("action")
        if action == "close":
            self.drop()
            return
        if action in ("pass", "cut", "wrong", "slow", "stall") and ARGS.upstream:
            self.forward(body, resp)
            return
        self.answer(resp)

    do_GET = handle_any
    do_POST = handle_any
    do_HEAD = handle_any
    do_PUT = handle_any

    def drop(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def stay_silent(self, seconds):
        """Holds the connection without sending until the client leaves or the time is up."""
        self.close_connection = True
        end = time.time() + seconds
        while time.time() < end:
            ready, _, _ = select.select([self.connection], [], [], 0.2)
            if ready:
                try:
                    if not self.connection.recv(1):
                        return
                except (OSError, ssl.SSLError):
                    return

    def answer(self, resp):
        status = int(resp.get("status", 200))
        if "json" in resp:
            data = json.dumps(resp["json"], ensure_ascii=False, separators=(",", ":")).encode()
            ctype = "application/json"
        else:
            data = str(resp.get("body", "")).encode("utf-8")
            ctype = "text/plain; charset=utf-8"
        self.send_response(status)
        headers = {"Content-Type": ctype}
        if resp.get("gzip"):
            data = gzip.compress(data)
            headers["Content-Encoding"] = "gzip"
        headers.update(resp.get("headers") or {})
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def forward(self, body, resp):
        up = urllib.parse.urlsplit(ARGS.upstream)
        conn = http.client.HTTPSConnection(up.hostname, up.port, context=UPSTREAM_CTX, timeout=30)
        dropped = ["host", "connection", "keep-alive"]
        if resp.get("ignoreRange"):
            dropped += ["range", "if-range"]
        headers = {k: v for k, v in self.headers.items() if k.lower() not in dropped}
        headers["Host"] = up.netloc
        try:
            conn.request(self.command, self.path, body=body or None, headers=headers)
            r = conn.getresponse()
        except OSError as e:
            self.answer({"status": 502, "body": "upstream: %s" % e})
            return
        action = resp.get("action")
        status = int(resp.get("status", r.status))
        self.send_response(status)
        length = None
        compress = bool(resp.get("gzip"))
        for k, v in r.getheaders():
            if k.lower() in ("connection", "keep-alive", "transfer-encoding"):
                continue
            if compress and k.lower() in ("content-length", "content-encoding"):
                continue
            if k.lower() == "content-length":
                length = int(v)
            self.send_header(k, v)
        if compress:
            self.send_header("Content-Encoding", "gzip")
        if length is None:
            data = r.read()
            if compress:
                data = gzip.compress(data)
            length = len(data)
            self.send_header("Content-Length", str(length))
            chunks = [data]
        else:
            chunks = None
        self.end_headers()
        limit = length
        if action == "cut":
            limit = int(resp.get("cutAfter", length // 2))
        if action == "stall":
            limit = int(resp.get("stallAfter", length // 2))
        rate = int(resp.get("rateBytes", 65536)) if action == "slow" else 0
        sent = 0
        start = time.time()
        try:
            while sent < limit and self.command != "HEAD":
                if chunks is not None:
                    data = chunks.pop(0) if chunks else b""
                else:
                    data = r.read(min(16384, limit - sent) if rate == 0 else min(4096, limit - sent))
                if not data:
                    break
                data = data[: limit - sent]
                if action == "wrong":
                    data = bytes(b ^ 0x5A for b in data)
                self.wfile.write(data)
                sent += len(data)
                if rate:
                    ahead = sent / rate - (time.time() - start)
                    if ahead > 0:
                        time.sleep(ahead)
            self.wfile.flush()
            if action == "stall":
                self.stay_silent(float(resp.get("stallSeconds", 60)))
        except OSError:
            self.close_connection = True
        finally:
            conn.close()
        if action == "cut":
            self.drop()


class Server(ThreadingMixIn, HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global ARGS, UPSTREAM_CTX
    p = argparse.ArgumentParser()
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--ca", help="CA bundle trusted for the upstream")
    p.add_argument("--routes", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--upstream", help="https://127.0.0.1:PORT of the content server")
    ARGS = p.parse_args()
    if ARGS.upstream:
        UPSTREAM_CTX = ssl.create_default_context(cafile=ARGS.ca)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(ARGS.cert, ARGS.key)
    ctx.set_alpn_protocols(["http/1.1"])
    server = Server(("127.0.0.1", ARGS.port), Handler)
    server.socket = ctx.wrap_socket(server.socket, server_side=True,
                                    do_handshake_on_connect=False)
    port = server.server_address[1]
    tmp = ARGS.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.replace(tmp, ARGS.port_file)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
