#!/usr/bin/env python3
"""Local forward proxy for the launcher's tests: HTTP CONNECT and SOCKS5 (no authentication) on
one loopback port. Every tunnel it opens is recorded as one line "<kind> <host>:<port>" in the log
file, so tests can assert which requests went through it. Listens on 127.0.0.1 only.
"""

import argparse
import os
import select
import socket
import struct
import threading


def relay(a, b):
    socks = [a, b]
    try:
        while True:
            readable, _, _ = select.select(socks, [], [], 120)
            if not readable:
                return
            for s in readable:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)
    except OSError:
        return


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise OSError("closed")
        data += chunk
    return data


class Proxy:
    def __init__(self, log_path):
        self.log_path = log_path
        self.lock = threading.Lock()

    def record(self, kind, host, port):
        with self.lock:
            with open(self.log_path, "a") as f:
                f.write("%s %s:%d\n" % (kind, host, port))

    def handle(self, conn):
        try:
            first = conn.recv(1, socket.MSG_PEEK)
            if first == b"\x05":
                self.socks5(conn)
            else:
                self.connect(conn)
        except OSError:
            pass
        finally:
            conn.close()

    def open_upstream(self, host, port):
        return socket.create_connection((host, port), timeout=10)

    def connect(self, conn):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = conn.recv(4096)
            if not chunk or len(head) > 65536:
                return
            head += chunk
        line = head.split(b"\r\n", 1)[0].decode("latin-1").split()
        if len(line) != 3 or line[0] != "CONNECT":
            conn.sendall(b"HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\n\r\n")
            return
        host, _, port = line[1].rpartition(":")
        host = host.strip("[]")
        self.record("CONNECT", host, int(port))
        upstream = self.open_upstream(host, int(port))
        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        relay(conn, upstream)
        upstream.close()

    def socks5(self, conn):
        _, count = read_exact(conn, 2)
        read_exact(conn, count)
        conn.sendall(b"\x05\x00")
        _, cmd, _, atyp = read_exact(conn, 4)
        if atyp == 1:
            host = socket.inet_ntoa(read_exact(conn, 4))
        elif atyp == 3:
            host = read_exact(conn, read_exact(conn, 1)[0]).decode("idna")
        elif atyp == 4:
            host = socket.inet_ntop(socket.AF_INET6, read_exact(conn, 16))
        else:
            return
        (port,) = struct.unpack("!H", read_exact(conn, 2))
        if cmd != 1:
            conn.sendall(b"\x05\x07\x00\x01" + b"\x00" * 6)
            return
        self.record("SOCKS5" + ("-name" if atyp == 3 else ""), host, port)
        upstream = self.open_upstream(host, port)
        conn.sendall(b"\x05\x00\x00\x01" + b"\x00" * 6)
        relay(conn, upstream)
        upstream.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    proxy = Proxy(args.log)
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.getsockname()[1]))
    os.replace(tmp, args.port_file)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=proxy.handle, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
