#!/usr/bin/python3
"""portico-serve under hostile clients: heads and bodies that trickle in,
readers that take nothing, a flood of idle connections, a server short of
descriptors. During each attack a legitimate request is still answered;
afterwards the server holds no more descriptors than before and its threads
go back to what they were.

    hostile.py PROGRAM

Linux only. Exit status 0 when every check held, else the first failed
check is printed and the status is 1.
"""
import os
import selectors
import shutil
import socket
import sys
import tempfile
import time

from serve import Failure, Serve, check, get

# The server's deadlines, in seconds: short, so that each attack ends soon.
TIMEOUT = 2
# Generous: a loaded machine is slow, a server that holds on never ends.
SETTLE = 20


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def threads(pid):
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("Threads:"))


def processor_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_for(condition, what, limit=SETTLE):
    end = time.monotonic() + limit
    while not condition():
        check(time.monotonic() < end, what)
        time.sleep(0.1)


def legitimate(port, what):
    """One small request, answered in time."""
    started = time.monotonic()
    response, body = get(port, "/small.txt")
    check(response.status == 200 and body == b"x" * 1024, f"{what}: the legitimate request: {response.status}")
    return time.monotonic() - started


class Attack:
    """Connections that each send their text a few bytes at a time, one
    step apart, and read nothing; those the server closes are counted."""

    def __init__(self, port, count, text=b"", receive_buffer=0):
        self.selector = selectors.DefaultSelector()
        self.left = {}
        for _ in range(count):
            connection = socket.socket()
            if receive_buffer:
                connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            connection.connect(("127.0.0.1", port))
            connection.setblocking(False)
            self.left[connection] = text
            self.selector.register(connection, selectors.EVENT_READ)
        self.closed = 0

    def step(self, size=1, wait=0.2):
        """Sends the next bytes of each connection, then notices closes for
        the step's time."""
        for connection, text in list(self.left.items()):
            if text:
                try:
                    sent = connection.send(text[:size])
                    self.left[connection] = text[sent:]
                except (BlockingIOError, ConnectionError):
                    pass
        end = time.monotonic() + wait
        while (remaining := end - time.monotonic()) > 0:
            for key, _ in self.selector.select(remaining):
                connection = key.fileobj
                try:
                    if connection.recv(65536):
                        continue
                except BlockingIOError:
                    continue
                except ConnectionError:
                    pass
                self.selector.unregister(connection)
                del self.left[connection]
                connection.close()
                self.closed += 1

    def close(self):
        for connection in self.left:
            connection.close()
        self.selector.close()


def trickle(server, what, count, head, body=b""):
    """Heads or bodies that trickle in end at their deadline, whatever
    arrives; a legitimate request is answered meanwhile."""
    before = descriptors(server.pid)
    attack = Attack(server.port, count, head + body)
    try:
        if body:
            # The heads arrive whole; only the bodies trickle.
            attack.step(size=len(head), wait=0.1)
        legitimate(server.port, what)
        end = time.monotonic() + SETTLE
        while attack.left and time.monotonic() < end:
            attack.step()
        check(attack.closed == count, f"{what}: {count - attack.closed} of {count} still held after {SETTLE} s")
    finally:
        attack.close()
    wait_for(lambda: descriptors(server.pid) <= before, f"{what}: descriptors are given back")


def main():
    check(len(sys.argv) == 2, __doc__)
    program = sys.argv[1]
    folder = tempfile.mkdtemp(prefix="portico-hostile-")
    try:
        open(os.path.join(folder, "small.txt"), "wb").write(b"x" * 1024)
        open(os.path.join(folder, "big.bin"), "wb").write(os.urandom(32 << 20))

        server = Serve([program], "--quiet", "--port", "0", "--timeout", str(TIMEOUT), "--max-connections", "100",
                       folder)
        try:
            server.pid = server.process.pid
            legitimate(server.port, "at rest")
            idle_threads = threads(server.pid)

            trickle(server, "slow head", 100, b"GET /small.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"x" * 200)
            # Bodies being read are not waiting for a request: they count
            # against the cap until their deadline, so fewer of them.
            trickle(server, "slow body", 60, b"POST /small.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                              b"Content-Length: 100000\r\n\r\n", b"b" * 100000)

            # Readers that take nothing of a large file, through a small window:
            # each send waits in vain and gives up at the write time-out.
            before = descriptors(server.pid)
            readers = Attack(server.port, 20, b"GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                             receive_buffer=4096)
            try:
                readers.step(size=100, wait=0.1)
                legitimate(server.port, "zero-window readers")
                wait_for(lambda: descriptors(server.pid) <= before,
                         "zero-window readers: their sockets and files are closed while they still wait")
            finally:
                readers.close()

            # Ten times more idle connections than the server takes: the one
            # waiting longest makes room, so a new client is still served.
            before = descriptors(server.pid)
            flood = Attack(server.port, 1000)
            try:
                flood.step(wait=0.5)
                legitimate(server.port, "idle flood")
                check(descriptors(server.pid) < before + 150, "idle flood: connections are capped")
            finally:
                flood.close()
            wait_for(lambda: descriptors(server.pid) <= before, "idle flood: descriptors are given back")
            wait_for(lambda: threads(server.pid) <= idle_threads, "every attack over: the threads end")
            legitimate(server.port, "after the attacks")
        finally:
            server.stop()

        # Short of descriptors: with its own cap, the server stays below the
        # limit and serves during a flood; told to take more than it can, it
        # waits for descriptors without spinning and serves once they free.
        for cap, what in ((None, "own cap"), ("1000", "cap above the limit")):
            args = ["--max-connections", cap] if cap else []
            server = Serve(["prlimit", "--nofile=64:64", program], "--quiet", "--port", "0", "--timeout",
                           str(TIMEOUT), *args, folder)
            try:
                server.pid = server.process.pid
                flood = Attack(server.port, 300)
                try:
                    flood.step(wait=0.5)
                    if cap is None:
                        legitimate(server.port, f"few descriptors, {what}")
                    else:
                        used = processor_seconds(server.pid)
                        time.sleep(1)
                        used = processor_seconds(server.pid) - used
                        check(used < 0.5, f"few descriptors, {what}: the server spins ({used:.2f} s in 1 s)")
                finally:
                    flood.close()
                legitimate(server.port, f"few descriptors, {what}, after the flood")
            finally:
                server.stop()
    except Failure as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("all checks held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
