#!/usr/bin/env python3
"""Sends requests to a rendezvous server and prints each reply.

udp_probe.py [--host ADDR] [--port P] [--timeout S] [--raw] REQUEST...
A REQUEST of the form @N sends N bytes of 'x'. Each reply is printed on one line as
"<length> <text up to the first NUL, with backslash escapes>", or "TIMEOUT" (exit 1).
"""
import argparse
import socket
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=23513)
    ap.add_argument("--timeout", type=float, default=5.0)
    ap.add_argument("--no-reply", action="store_true", help="send only")
    ap.add_argument("requests", nargs="+")
    a = ap.parse_args()
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("0.0.0.0", 0))
    s.settimeout(a.timeout)
    for r in a.requests:
        data = b"x" * int(r[1:]) if r.startswith("@") else r.encode("latin-1")
        s.sendto(data, (a.host, a.port))
        if a.no_reply:
            continue
        try:
            while True:
                reply, peer = s.recvfrom(4096)
                if peer == (a.host, a.port):
                    break
        except socket.timeout:
            print("TIMEOUT")
            sys.stdout.flush()
            return 1
        text = reply.split(b"\0", 1)[0]
        print(len(reply), text.decode("latin-1").encode("unicode_escape").decode("ascii"))
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
