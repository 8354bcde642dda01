#!/usr/bin/python3
"""portico-serve with real clients: what it prints, its exit statuses, a
folder served to http.client, curl and headless Chromium, the Host check,
other users' programs turned away on loopback (Linux, as root) and a stop
by SIGTERM.

    serve.py PROGRAM [--wine]

With --wine, PROGRAM is the Windows .exe, run under Wine (the prefix is
$WINEPREFIX, which the test command makes). Exit status 0 when every check
held, else the first failed check is printed and the status is 1.
"""
import http.client
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

WINE = "/usr/lib/wine/wine64"
WAIT = 60


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


class Serve:
    """One running portico-serve; its stdout lines are read as they come."""

    def __init__(self, command, *args):
        self.process = subprocess.Popen([*command, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, encoding="utf-8", errors="replace", start_new_session=True)
        first = self.process.stdout.readline()
        check(first.startswith("Serving "), f"the first line names the folder: {first!r} "
                                            f"{self.process.stderr.read() if self.process.poll() is not None else ''}")
        # One URL a binding.
        binds = max(1, sum(1 for a in args if a in ("--bind", "-b")))
        self.urls = [self.process.stdout.readline().strip() for _ in range(binds)]
        check(all(u.startswith("http://") for u in self.urls), f"the URLs follow: {self.urls}")
        port = urllib.parse.urlsplit(self.urls[0]).port
        check(port and port != 0, f"the URL carries the port taken: {self.urls}")
        self.port = port
        # Bound to loopback only, on Linux, it serves only its user's
        # programs unless told otherwise, and says so.
        loopback = all(urllib.parse.urlsplit(u).hostname in ("127.0.0.1", "::1") for u in self.urls)
        self.same_user = WINE not in command and loopback and "--any-local-user" not in args
        if self.same_user:
            line = self.process.stdout.readline()
            check(line == "Only this user's programs may connect.\n", f"it says who may connect: {line!r}")

    def log_line(self):
        return self.process.stdout.readline()

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        started = time.monotonic()
        code = self.process.wait(timeout=WAIT)
        return code, time.monotonic() - started


def as_other_user(*command):
    """COMMAND run as another user of this machine (65534, nobody); None
    where this process cannot take another user's identity."""
    other = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    if subprocess.run([*other, "true"], capture_output=True).returncode != 0:
        return None
    return subprocess.run([*other, *command], capture_output=True, timeout=WAIT)


def check_users(server, url, content, any_user):
    """A request as another user is closed unanswered, with a line on
    standard error (or served, with ANY_USER); one as this user is served.
    False where no other user can be taken."""
    other = as_other_user("curl", "--silent", "--max-time", "20", url)
    if other is None:
        return False
    if any_user:
        check(other.returncode == 0 and other.stdout == content, f"--any-local-user serves another user: {other}")
    else:
        # Curl: 52, nothing came back; 56, the connection was reset.
        check(other.returncode in (52, 56) and other.stdout == b"",
              f"another user's request is closed unanswered: {other}")
        line = server.process.stderr.readline()
        check(re.fullmatch(r"portico-serve: closed a connection from (\d+\.\d+\.\d+\.\d+|\[[0-9A-F:]+\]):\d+: "
                           r"not a program of this user\n",
                           line), f"the refused connection is logged: {line!r}")
    mine = subprocess.run(["curl", "--silent", "--max-time", "20", url], capture_output=True, timeout=WAIT)
    check(mine.returncode == 0 and mine.stdout == content, f"this user's request is served: {mine}")
    return True


def get(port, path, headers=None, method="GET", host="127.0.0.1"):
    connection = http.client.HTTPConnection(host, port, timeout=20)
    connection.request(method, path, headers=headers or {})
    response = connection.getresponse()
    body = response.read()
    connection.close()
    return response, body


def main():
    args = [a for a in sys.argv[1:] if a != "--wine"]
    wine = "--wine" in sys.argv[1:]
    check(len(args) == 1, __doc__)
    command = [WINE, args[0]] if wine else [args[0]]
    os.environ["WINEDEBUG"] = "-all"

    folder = tempfile.mkdtemp(prefix="portico-serve-")
    try:
        os.makedirs(os.path.join(folder, "sub dir"))
        content = os.urandom(300_000)
        open(os.path.join(folder, "data.bin"), "wb").write(content)
        open(os.path.join(folder, "sub dir", "note.txt"), "wb").write("你好 ü\n".encode())
        open(os.path.join(folder, "secret-outside.txt"), "w").write("x")
        if not wine:
            open(os.path.join(folder, "<i onmouseover=x>.txt"), "w").write("hostile")

        # What it says about itself and about a command line it cannot take.
        result = subprocess.run([*command, "--help"], capture_output=True, text=True, timeout=WAIT)
        check(result.returncode == 0 and "Usage: portico-serve" in result.stdout, f"--help: {result}")
        result = subprocess.run([*command, "--version"], capture_output=True, text=True, timeout=WAIT)
        check(result.returncode == 0 and re.match(r"portico-serve \d+\.\d+", result.stdout), f"--version: {result}")
        result = subprocess.run([*command, "--no-such-option"], capture_output=True, text=True, timeout=WAIT)
        check(result.returncode == 2 and result.stderr.count("\n") == 1 and "unknown option --no-such-option" in
              result.stderr, f"bad option: one line, status 2: {result}")
        missing = os.path.join(folder, "missing")
        result = subprocess.run([*command, "--port", "0", missing], capture_output=True, text=True, timeout=WAIT)
        check(result.returncode == 1 and "no such folder" in result.stderr and result.stdout == "",
              f"a missing folder: {result}")

        server = Serve(command, "--port", "0", folder)
        try:
            port = server.port
            # A port in use: one line naming the cause, status 1.
            result = subprocess.run([*command, "--port", str(port), folder], capture_output=True, text=True,
                                    timeout=WAIT)
            check(result.returncode == 1 and "already in use" in result.stderr and f":{port}/" in result.stderr,
                  f"a port in use: {result}")

            response, body = get(port, "/")
            check(response.status == 200, f"the listing: {response.status}")
            page = body.decode()
            check('href="sub%20dir/"' in page and 'href="data.bin"' in page, f"the listing links: {page}")
            if not wine:
                check("&lt;i onmouseover=x&gt;.txt" in page and "<i " not in page, f"names as text: {page}")
                hostile = re.search(r'href="(%3Ci[^"]*)"', page)
                check(hostile, f"the hostile name is linked: {page}")
                response, body = get(port, "/" + hostile.group(1))
                check(response.status == 200 and body == b"hostile", f"its link opens it: {response.status}")
            line = server.log_line()
            check(re.match(r'127\.0\.0\.1 - - \[\d\d/\w\w\w/\d{4}:\d\d:\d\d:\d\d \+0000\] "GET / HTTP/1\.1" 200 \d+',
                           line), f"the access log line: {line!r}")

            response, body = get(port, "/data.bin")
            check(response.status == 200 and body == content, "a file byte for byte")
            response, body = get(port, "/data.bin", {"Range": "bytes=1000-1999"})
            check(response.status == 206 and body == content[1000:2000], "a range")
            response, _ = get(port, "/sub%20dir")
            check(response.status == 301 and response.getheader("Location") == "/sub%20dir/", "a folder gets its slash")
            response, body = get(port, "/sub%20dir/note.txt")
            check(response.status == 200 and body.decode() == "你好 ü\n"
                  and response.getheader("Content-Type") == "text/plain; charset=utf-8", "text in UTF-8")
            for path in ("/../" + os.path.basename(folder) + "/data.bin", "/%2e%2e/etc/passwd", "/sub%20dir/../../x",
                         "/data.bin%00.txt"):
                response, _ = get(port, path)
                check(response.status == 404, f"{path}: {response.status}")
            response, _ = get(port, "/data.bin", method="DELETE")
            check(response.status == 405 and response.getheader("Allow") == "GET, HEAD", "DELETE: 405 with Allow")
            response, _ = get(port, "/data.bin", {"Host": "example.com"})
            check(response.status == 403, "a foreign Host on loopback: 403")

            curl = subprocess.run(["curl", "-s", "-f", f"http://127.0.0.1:{port}/sub%20dir/note.txt"],
                                  capture_output=True, timeout=WAIT)
            check(curl.returncode == 0 and curl.stdout.decode() == "你好 ü\n", f"curl: {curl}")

            # Chromium shows the listing, and the link it shows leads to the file.
            profile = os.path.join(folder, "..", os.path.basename(folder) + "-profile")
            chromium = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", f"--user-data-dir={profile}",
                        "--disable-background-networking", "--disable-component-update", "--no-first-run"]
            dom = subprocess.run([*chromium, "--dump-dom", f"http://127.0.0.1:{port}/"], capture_output=True,
                                 text=True, timeout=WAIT).stdout
            link = re.search(r'href="(sub%20dir/)"', dom)
            check(link, f"Chromium shows the listing: {dom[:300]!r}")
            inner = subprocess.run([*chromium, "--dump-dom", urllib.parse.urljoin(f"http://127.0.0.1:{port}/",
                                                                                    link.group(1))],
                                   capture_output=True, text=True, timeout=WAIT).stdout
            file_link = re.search(r'href="(note\.txt)"', inner)
            check(file_link and "../" in inner, f"Chromium follows the folder's link: {inner[:300]!r}")
            shutil.rmtree(profile, ignore_errors=True)

            if not wine and not check_users(server, f"http://127.0.0.1:{port}/data.bin", content, False):
                print("note: this process cannot act as another user; other users' requests were not tried")
        finally:
            code, seconds = server.stop()
        if not wine:
            check(code == 0, f"SIGTERM ends it with status 0: {code}")
            check(seconds < 1.5, f"SIGTERM ends it within a second: {seconds:.2f} s")

            server = Serve(command, "--port", "0", "--any-local-user", folder)
            try:
                check(not server.same_user, "--any-local-user: nothing said about who may connect")
                check_users(server, f"http://127.0.0.1:{server.port}/data.bin", content, True)
                line = server.log_line()
                check('"GET /data.bin HTTP/1.1" 200' in line, f"--any-local-user: the access log follows: {line!r}")
            finally:
                server.stop()

        # Bound to every address: the machine's own addresses and names are
        # answered, other names are not.
        if not wine:
            server = Serve(command, "--port", "0", "--bind", "0.0.0.0", "--allow-host", "files.example", "--quiet",
                           folder)
            try:
                for host, status in (("127.0.0.1", 200), ("localhost", 200), ("files.example", 200),
                                     (socket.gethostname(), 200), ("evil.example", 403)):
                    response, _ = get(server.port, "/data.bin", {"Host": f"{host}:{server.port}"})
                    check(response.status == status, f"Host {host} on 0.0.0.0: {response.status}, expected {status}")
            finally:
                server.stop()
            server = Serve(command, "--port", "0", "--bind", "::1", folder)
            try:
                check(server.urls[0].startswith("http://[::1]:"), f"the IPv6 URL: {server.urls}")
                response, body = get(server.port, "/data.bin", host="::1")
                check(response.status == 200 and body == content, "served over IPv6")
                check_users(server, f"http://[::1]:{server.port}/data.bin", content, False)
            finally:
                server.stop()
    except Failure as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("portico-serve: every check held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
