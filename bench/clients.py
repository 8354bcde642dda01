#!/usr/bin/env python3
"""Clients for bench/compare.sh that wrk does not cover.

  clients.py burst PORT PATH N   opens N connections back to back, then sends
                                 a request on each and reads every answer;
                                 prints the seconds until all were answered
  clients.py hold PORT N         opens N connections that send nothing,
                                 prints "ready" and keeps them until its
                                 standard input closes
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


if __name__ == "__main__":
    if sys.argv[1] == "burst":
        burst(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]))
    else:
        hold(int(sys.argv[2]), int(sys.argv[3]))
