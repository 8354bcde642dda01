#!/usr/bin/env python3
"""Clients for bench/compare.sh and bench/hostile.sh that wrk and
slowhttptest do not cover.

  clients.py burst PORT PATH N   opens N connections back to back, then sends
                                 a request on each and reads every answer;
                                 prints the seconds until all were answered
  clients.py hold PORT N         opens N connections that send nothing,
                                 prints "ready" and keeps them until its
                                 standard input closes
  clients.py idle PORT N SECONDS opens up to N connections that send nothing
                                 and keeps them for SECONDS, however many the
                                 server lets in by then
"""
import socket
import sys
import time


def connect_all(port, count):
    return [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]


def burst(port, path, count):
    start = time.monotonic()
    clients = connect_all(port, count)
    request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode()
    for client in clients:
        client.sendall(request)
    answered = 0
    for client in clients:
        client.settimeout(60)
        if client.recv(16).startswith(b"HTTP/1.1 200"):
            answered += 1
        client.close()
    if answered != count:
        sys.exit(f"clients.py: {answered} of {count} answered")
    print(f"{time.monotonic() - start:.3f}")


def hold(port, count):
    clients = connect_all(port, count)
    print("ready", flush=True)
    sys.stdin.read()
    for client in clients:
        client.close()


def idle(port, count, seconds):
    deadline = time.monotonic() + seconds
    clients = []
    try:
        while len(clients) < count:
            # A server that stops taking connections leaves a connect waiting
            # until the deadline at most.
            timeout = max(deadline - time.monotonic(), 0.001)
            clients.append(socket.create_connection(("127.0.0.1", port), timeout=timeout))
    except OSError as error:
        print(f"clients.py: {len(clients)} of {count} connected: {error}", file=sys.stderr)
    time.sleep(max(deadline - time.monotonic(), 0))
    for client in clients:
        client.close()


if __name__ == "__main__":
    if sys.argv[1] == "burst":
        burst(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]))
    elif sys.argv[1] == "idle":
        idle(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]))
    else:
        hold(int(sys.argv[2]), int(sys.argv[3]))
