#!/usr/bin/python3
"""End-to-end tests of the program: the real window, pressed as a user
presses it, and real clients.

    e2e.py SCENARIO PROGRAM ARTEFACT_DIR [--wine]

Each run starts its own X server (Xvfb) and, with --wine, its own Wine
prefix, runs PROGRAM (the Windows .exe under Wine with --wine), finds its
window, presses the button with xdotool and checks what follows. Screenshots
are kept in ARTEFACT_DIR. The scenarios (see SCENARIOS at the end):

  window                 the window, the server it starts, closing it
  start-failed           a second instance shows the start failure box
  close-while-connected  closing with a client connected ends the process
  http                   files served to curl, http.client and Chromium

Exit status 0 when every check held; otherwise the first failed check is
printed and the status is 1.
"""
import http.client
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

from Xlib import display as xdisplay
from Xlib import X
from Xlib.protocol import event as xevent

CAPTION = "Form1"
CLIENT_SIZE = (787, 579)
BUTTON_CENTRE = (80 + 89 // 2, 8 + 41 // 2)
BOX_TITLE = "Portico"
HOST, PORT = "127.0.0.1", 6582
# Generous for Wine's first start of a program; every wait ends as soon as
# its condition holds.
WAIT = 60
WINE = "/usr/lib/wine/wine64"


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def wait_until(condition, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout} s waiting for: {what}")
        time.sleep(0.1)


def listeners():
    """The listening TCP sockets of this machine: a set of (address, port)."""
    found = set()
    for name, width in (("/proc/net/tcp", 8), ("/proc/net/tcp6", 32)):
        try:
            lines = open(name).read().splitlines()[1:]
        except FileNotFoundError:
            continue
        for line in lines:
            fields = line.split()
            if fields[3] != "0A":  # LISTEN
                continue
            address, port = fields[1].split(":")
            raw = bytes.fromhex(address)
            # /proc writes each 32-bit word in host (little-endian) order.
            raw = b"".join(raw[i:i + 4][::-1] for i in range(0, len(raw), 4))
            family = socket.AF_INET if width == 8 else socket.AF_INET6
            found.add((socket.inet_ntop(family, raw), int(port, 16)))
    return found


def serving():
    return (HOST, PORT) in listeners()


def check_listeners():
    """The server listens on 127.0.0.1:6582 and nowhere else it could."""
    found = listeners()
    check((HOST, PORT) in found, "the server listens on 127.0.0.1:6582")
    others = sorted(l for l in found if l[1] in (PORT, 888) and l != (HOST, PORT))
    check(not others, f"nothing else listens on port 6582 or 888: {others}")


class Desktop:
    """An X server of its own, and with Wine a prefix of its own."""

    def __init__(self, wine, artefacts):
        self.wine = wine
        self.artefacts = artefacts
        self.processes = []
        self.work = tempfile.mkdtemp(prefix="portico-e2e-")
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        check(number, "Xvfb started")
        self.env = dict(os.environ, DISPLAY=":" + number)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.x = xdisplay.Display(self.env["DISPLAY"])
        if wine:
            self.env.update(WINEPREFIX=os.path.join(self.work, "wine"), WINEDEBUG="-all", WINEARCH="win64")
            self.wine_run("wineboot", "--init")
            # Windows draws Chinese text in the message font through its
            # font links; a fresh Wine prefix has none, so they are added
            # as Windows has them, to the Chinese font the host has.
            for font in ("Tahoma", "MS Shell Dlg", "MS Shell Dlg 2", "Microsoft Sans Serif"):
                self.wine_run("reg", "add", r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink",
                              "/v", font, "/t", "REG_MULTI_SZ", "/d", "wqy-microhei.ttc,WenQuanYi Micro Hei", "/f")

    def wine_run(self, *args):
        subprocess.run([WINE, *args], env=self.env, check=True, timeout=300,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        if self.wine:
            subprocess.run([WINE.replace("wine64", "wineserver"), "-k"], env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.x.close()
        self.xvfb.terminate()
        self.xvfb.wait()
        shutil.rmtree(self.work, ignore_errors=True)

    def start(self, program):
        command = [WINE, program] if self.wine else [program]
        # Under Wine a path like /tmp/x is read on the drive of the working
        # directory, which is Z:, the host's file system.
        process = subprocess.Popen(command, env=self.env, cwd=self.work,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        return process

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True).stdout.split()

    def find_window(self, title, process):
        """The visible top-level window of PROCESS with exactly TITLE."""
        def found():
            check(process.poll() is None, f"the program runs (exit status {process.returncode})")
            ids = self.xdotool("search", "--all", "--onlyvisible", "--pid", str(process.pid), "--name", f"^{title}$")
            return int(ids[0]) if ids else None
        return wait_until(found, f'a window "{title}" of process {process.pid}')

    def size(self, window):
        geometry = self.x.create_resource_object("window", window).get_geometry()
        return geometry.width, geometry.height

    def press_button(self, window):
        self.xdotool("mousemove", "--sync", "--window", str(window), *map(str, BUTTON_CENTRE), "click", "1")

    def request_close(self, window):
        """What a window manager does when the user closes the window."""
        target = self.x.create_resource_object("window", window)
        protocols = self.x.intern_atom("WM_PROTOCOLS")
        message = xevent.ClientMessage(window=target, client_type=protocols,
                                       data=(32, [self.x.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        target.send_event(message)
        self.x.flush()

    def screenshot(self, window, name):
        path = os.path.join(self.artefacts, name)
        subprocess.run(["import", "-window", str(window), path], env=self.env, check=True)
        return path

    def close_and_wait(self, window, process, timeout=10):
        self.request_close(window)
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the process ends within {timeout} s of closing its window")
        check(process.returncode == 0, f"the process ends with status 0, not {process.returncode}")


def pixels(path):
    """Width, height and the RGB bytes of an image."""
    size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True)
    width, height = map(int, size.stdout.split())
    data = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    return width, height, data


def check_message_rendered(path):
    """The box shows Chinese glyphs, not empty squares or nothing.

    Ink is dark and greyish, smoothed edges included (coloured icons are not
    ink). The
    text's line is the topmost band of ink rows, above the button. A missing glyph is drawn as
    a hollow box, whose rows hold ink only at its two sides except its top
    and bottom row; the strokes of real characters run across many rows."""
    width, height, data = pixels(path)

    def ink(x, y):
        r, g, b = data[3 * (y * width + x):3 * (y * width + x) + 3]
        return 0.3 * r + 0.59 * g + 0.11 * b < 170 and max(r, g, b) - min(r, g, b) < 120

    rows = [[x for x in range(width) if ink(x, y)] for y in range(height)]
    first = next((y for y in range(height) if len(rows[y]) >= 3), None)
    check(first is not None and first < height // 2, f"{path}: the message box shows text above its button")
    last = first
    while last + 1 < height and len(rows[last + 1]) >= 3:
        last += 1
    band = rows[first:last + 1]
    check(sum(map(len, band)) >= 40, f"{path}: the message has ink ({sum(map(len, band))} pixels)")

    def longest_run(xs):
        best = run = 0
        for i, x in enumerate(xs):
            run = run + 1 if i and x == xs[i - 1] + 1 else 1
            best = max(best, run)
        return best

    stroke_rows = sum(1 for xs in band if longest_run(xs) >= 4)
    check(stroke_rows >= 4, f"{path}: the message's glyphs have strokes ({stroke_rows} rows with "
                            "a horizontal stroke; empty squares give 2)")


def started(desktop, program):
    """The program, its window, and its server started by the button."""
    process = desktop.start(program)
    window = desktop.find_window(CAPTION, process)
    desktop.press_button(window)
    wait_until(serving, "the server listens on 127.0.0.1:6582")
    return process, window


def scenario_window(desktop, program):
    process = desktop.start(program)
    window = desktop.find_window(CAPTION, process)
    check(desktop.size(window) == CLIENT_SIZE, f"the client area is 787 x 579, not {desktop.size(window)}")
    desktop.screenshot(window, "window.png")
    check(not serving(), "nothing listens before the button is pressed")
    desktop.press_button(window)
    wait_until(serving, "the server listens on 127.0.0.1:6582")
    check_listeners()
    # A second press leaves the running server as it is.
    desktop.press_button(window)
    desktop.xdotool("sync")
    check(process.poll() is None, "the program runs on after a second press")
    check_listeners()
    socket.create_connection((HOST, PORT), timeout=5).close()
    desktop.close_and_wait(window, process)
    check(not serving(), "nothing listens once the program has ended")


def scenario_start_failed(desktop, program):
    first, first_window = started(desktop, program)
    second = desktop.start(program)
    second_window = desktop.find_window(CAPTION, second)
    desktop.press_button(second_window)
    box = desktop.find_window(BOX_TITLE, second)
    check_message_rendered(desktop.screenshot(box, "start-failed.png"))
    desktop.request_close(box)
    wait_until(lambda: not desktop.xdotool("search", "--all", "--onlyvisible", "--pid", str(second.pid), "--name",
                                           f"^{BOX_TITLE}$"), "the box closes")
    check(second.poll() is None, "the program goes on after the box")
    desktop.close_and_wait(second_window, second)
    check_listeners()
    desktop.close_and_wait(first_window, first)
    check(not serving(), "nothing listens once both have ended")


def scenario_close_while_connected(desktop, program):
    process, window = started(desktop, program)
    # A client that has sent half a request and waits.
    client = socket.create_connection((HOST, PORT), timeout=5)
    client.sendall(b"GET /tmp HTTP/1.1\r\nHost: 127.0.0.1\r\n")
    desktop.close_and_wait(window, process)
    check(not serving(), "nothing listens once the program has ended")
    try:
        check(client.recv(1) == b"", "the server closed the connection")
    except ConnectionResetError:
        pass
    client.close()


# --- Serving files (needs the HTTP server) ---------------------------------

def curl(*args):
    result = subprocess.run(["curl", "--silent", "--show-error", "--max-time", "10", *args], capture_output=True)
    check(result.returncode == 0, f"curl {' '.join(args)}: {result.stderr.decode(errors='replace')}")
    return result.stdout


def url(path):
    return f"http://{HOST}:{PORT}" + urllib.parse.quote(path)


def check_exchange(version, method, path, status, body=None, headers=()):
    connection = http.client.HTTPConnection(HOST, PORT, timeout=10)
    if version == 10:
        connection._http_vsn, connection._http_vsn_str = 10, "HTTP/1.0"
    connection.putrequest(method, urllib.parse.quote(path), skip_host=True)
    for name, value in headers:
        connection.putheader(name, value)
    if version == 11 and not any(name == "Host" for name, _ in headers):
        connection.putheader("Host", f"{HOST}:{PORT}")
    connection.endheaders()
    response = connection.getresponse()
    data = response.read()
    what = f"HTTP/{version / 10} {method} {path}"
    check(response.status == status, f"{what}: status {response.status}, expected {status}")
    check(response.getheader("Connection", "").lower() == "close", f"{what}: Connection: close")
    if body is not None:
        check(data == body, f"{what}: body {data[:80]!r}, expected {body[:80]!r}")
    connection.close()
    return response, data


def scenario_http(desktop, program):
    process, window = started(desktop, program)
    files = tempfile.mkdtemp(prefix="portico-files-")
    try:
        plain = os.path.join(files, "bytes.bin")
        content = bytes(range(256)) * 64
        open(plain, "wb").write(content)
        spaced = os.path.join(files, "a b ü 文件.txt")
        open(spaced, "wb").write(b"spaces and non-ASCII\n")
        missing = os.path.join(files, "nothing-here")

        check(curl(url(plain)) == content, "curl fetches a file byte for byte")
        check(curl(url(spaced)) == b"spaces and non-ASCII\n", "curl fetches a percent-encoded name")
        head = curl("--head", url(plain)).decode()
        check(f"Content-Length: {len(content)}" in head, f"HEAD gives the length: {head}")
        check(curl("--write-out", "%{http_code}", "--output", "/dev/null", "--header", "Host: example.com",
                   url(plain)) == b"403", "a foreign Host gives 403")
        before = open(plain, "rb").read()
        check(curl("--request", "DELETE", "--write-out", "%{http_code}:%{size_download}", url(plain)) == b"200:0",
              "DELETE gives 200 with an empty body")
        check(open(plain, "rb").read() == before, "DELETE leaves the file alone")

        not_found = ("找不到" + missing).encode("utf-8")
        for version in (10, 11):
            check_exchange(version, "GET", plain, 200, content)
            check_exchange(version, "GET", spaced, 200, b"spaces and non-ASCII\n")
            response, _ = check_exchange(version, "HEAD", plain, 200, b"")
            check(response.getheader("Content-Length") == str(len(content)), "HEAD gives the length")
            check_exchange(version, "GET", missing, 404, not_found)
            check_exchange(version, "GET", plain, 403, headers=[("Host", "example.com")])
            check_exchange(version, "DELETE", plain, 200, b"")

        check_browser(files)
    finally:
        shutil.rmtree(files, ignore_errors=True)
    desktop.close_and_wait(window, process)
    check(not serving(), "nothing listens once the program has ended")


def check_browser(files):
    """Headless Chromium shows a served page with a served image."""
    image = os.path.join(files, "red.png")
    subprocess.run(["convert", "-size", "64x64", "xc:#ff0000", image], check=True)
    page = os.path.join(files, "page.html")
    open(page, "w").write('<!DOCTYPE html><html><body style="margin:0;background:#fff">'
                          f'<img src="{urllib.parse.quote(image)}" width="64" height="64">'
                          '<p id="marker">served by the program</p></body></html>')
    profile = os.path.join(files, "profile")
    chromium = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", f"--user-data-dir={profile}"]
    dom = subprocess.run([*chromium, "--dump-dom", url(page)], capture_output=True, text=True, timeout=60).stdout
    check("served by the program" in dom, f"Chromium loads the page: {dom[:200]!r}")
    shot = os.path.join(files, "page.png")
    subprocess.run([*chromium, f"--screenshot={shot}", "--window-size=200,200", url(page)],
                   capture_output=True, timeout=60)
    width, _, data = pixels(shot)
    check(tuple(data[3 * (32 * width + 32):3 * (32 * width + 32) + 3]) == (255, 0, 0),
          "Chromium shows the served image")


SCENARIOS = {
    "window": scenario_window,
    "start-failed": scenario_start_failed,
    "close-while-connected": scenario_close_while_connected,
    "http": scenario_http,
}


def main():
    args = [a for a in sys.argv[1:] if a != "--wine"]
    if len(args) != 3 or args[0] not in SCENARIOS:
        print(__doc__, file=sys.stderr)
        return 2
    scenario, program, artefacts = args
    os.makedirs(artefacts, exist_ok=True)
    desktop = Desktop("--wine" in sys.argv[1:], artefacts)
    try:
        SCENARIOS[scenario](desktop, os.path.abspath(program))
    except Failure as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        desktop.close()
    print(f"{scenario}: every check held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
