#!/usr/bin/python3
"""End-to-end tests of the program: the real window, pressed as a user
presses it, and real clients.

    e2e.py SCENARIO PROGRAM ARTEFACT_DIR [--wine]

Each run starts its own X server (Xvfb) and, with --wine, its own Wine
prefix, runs PROGRAM (the Windows .exe under Wine with --wine), finds its
window, presses the button with xdotool and checks what follows. Screenshots
are kept in ARTEFACT_DIR. The scenarios (see SCENARIOS at the end):

  window                 the window, the server it starts, what it then
                         says and the browser it opens, closing it
  start-failed           a second instance shows the start failure box and
                         the cause in its window
  close-while-connected  closing with a client connected ends the process
  http                   files served to curl, http.client and Chromium;
                         on Linux, not to another user's programs
  browser                what browsers and download tools get: a video that
                         plays and seeks, text in its own encoding, the
                         sandbox, resumed downloads, ranges and validators

Exit status 0 when every check held; otherwise the first failed check is
printed (in "browser", whose groups of checks run on after a failure, the
first of each group) and the status is 1.
"""
import base64
import codecs
import email.utils
import fcntl
import http.client
import json
import os
import re
import secrets
import select
import shutil
import signal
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
# Below the button: the text saying where the server serves or why it did
# not start, and the button that opens the example in the browser (left,
# top, width, height).
LABEL1 = (80, 64, 680, 60)
BUTTON2 = (80, 132, 105, 25)
BUTTON2_CENTRE = (BUTTON2[0] + BUTTON2[2] // 2, BUTTON2[1] + BUTTON2[3] // 2)
# The files the program takes for its example on Linux, in its order; then
# the program itself.
EXAMPLE_FILES = ("/etc/os-release", "/usr/lib/os-release", "/etc/hosts")
BOX_TITLE = "Portico"
HOST, PORT = "127.0.0.1", 6582
# Generous for Wine's first start of a program; every wait ends as soon as
# its condition holds.
WAIT = 60
WINE = "/usr/lib/wine/wine64"
WINESERVER = next((path for path in ("/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver") if os.path.exists(path)),
                  "/usr/lib/wine/wineserver")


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
        # xdg-open, which the program (and under Wine, Wine's browser
        # launcher) runs to open a URL, only notes the URL here: no test
        # starts a browser of the desktop.
        bin_dir = os.path.join(self.work, "bin")
        os.mkdir(bin_dir)
        self.opened = os.path.join(self.work, "opened")
        fake = os.path.join(bin_dir, "xdg-open")
        with open(fake, "w") as out:
            out.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{self.opened}"\n')
        os.chmod(fake, 0o755)
        self.env = dict(os.environ, DISPLAY=":" + number, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        self.env.pop("WAYLAND_DISPLAY", None)
        self.x = xdisplay.Display(self.env["DISPLAY"])
        if wine:
            self.env.update(WINEPREFIX=os.path.join(self.work, "wine"), WINEDEBUG="-all", WINEARCH="win64")
            # One server for the prefix's whole life: a command that
            # starts while the last one's server is shutting down can
            # fail (seen with "reg add" right after wineboot). close()
            # ends it.
            os.mkdir(self.env["WINEPREFIX"])
            subprocess.run([WINESERVER, "-p"], env=self.env, check=True, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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
            subprocess.run([WINESERVER, "-k"], env=self.env,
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

    def press_button(self, window, centre=BUTTON_CENTRE):
        self.xdotool("mousemove", "--sync", "--window", str(window), *map(str, centre), "click", "1")

    def opened_urls(self):
        """The URLs handed to xdg-open so far."""
        try:
            return open(self.opened).read().splitlines()
        except FileNotFoundError:
            return []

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


def ink_rows(path, box):
    """The rows of BOX (left, top, width, height) in the image at PATH that
    hold ink: dark pixels, as text and button edges are on the window's
    light grey."""
    width, _, data = pixels(path)
    left, top, box_width, box_height = box
    found = []
    for y in range(top, top + box_height):
        row = data[3 * (y * width + left):3 * (y * width + left + box_width)]
        if any(0.3 * row[i] + 0.59 * row[i + 1] + 0.11 * row[i + 2] < 110 for i in range(0, len(row), 3)):
            found.append(y)
    return found


def text_lines(path):
    """How many lines of text Label1 shows: bands of ink rows with blank rows
    between them."""
    rows = ink_rows(path, LABEL1)
    return sum(1 for i, y in enumerate(rows) if i == 0 or y != rows[i - 1] + 1)


def check_status_shown(desktop, window, name, lines, button2):
    """The window shows LINES lines of text below the button, and Button2
    or not; the screenshot is kept as NAME. Drawing follows the press, so the
    check is repeated until it holds."""
    def shown():
        path = desktop.screenshot(window, name)
        return (text_lines(path), bool(ink_rows(path, BUTTON2)))
    last = [None]

    def as_expected():
        last[0] = shown()
        return last[0] == (lines, button2)
    try:
        wait_until(as_expected, f"{name}: {lines} lines of text, Button2 {'shown' if button2 else 'hidden'}",
                   timeout=15)
    except Failure as failure:
        raise Failure(f"{failure} (found {last[0][0]} lines, Button2 {'shown' if last[0][1] else 'hidden'})")


def example_file(program, wine):
    """The file the program's window names as its example: the first of its
    candidates the server can be asked for."""
    if wine:
        # win.ini lies on C:, but Wine reads a request's "/..." on the
        # host's file system (Z:), which holds the program.
        return program
    return next((f for f in EXAMPLE_FILES if os.path.isfile(f)), program)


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
    before = desktop.screenshot(window, "window.png")
    check(not ink_rows(before, LABEL1) and not ink_rows(before, BUTTON2),
          "nothing is shown below the button before it is pressed")
    check(not serving(), "nothing listens before the button is pressed")
    desktop.press_button(window)
    wait_until(serving, "the server listens on 127.0.0.1:6582")
    check_listeners()
    # Where it serves, how a file is named and an example of that: three
    # lines; and the button that opens the example.
    check_status_shown(desktop, window, "window-serving.png", 3, True)
    # A second press leaves the running server and the window as they are.
    desktop.press_button(window)
    desktop.xdotool("sync")
    check(process.poll() is None, "the program runs on after a second press")
    check_listeners()
    socket.create_connection((HOST, PORT), timeout=5).close()
    again = desktop.screenshot(window, "window-pressed-twice.png")
    check(pixels(again) == pixels(os.path.join(desktop.artefacts, "window-serving.png")),
          "a second press changes nothing in the window")

    # The browser is asked for the example, a URL the server answers with
    # that file.
    desktop.press_button(window, BUTTON2_CENTRE)
    opened = wait_until(desktop.opened_urls, "Button2 hands a URL to xdg-open", timeout=30)
    check(len(opened) == 1, f"one press opens one URL: {opened}")
    prefix = f"http://{HOST}:{PORT}/"
    check(opened[0].startswith(prefix), f"the example is on the server's address: {opened[0]}")
    example = example_file(program, desktop.wine)
    path = urllib.parse.urlsplit(opened[0]).path
    check(urllib.parse.unquote(path) == example, f"the example is {example}: {opened[0]}")
    check(curl(opened[0]) == open(example, "rb").read(), f"the server sends {example} for {opened[0]}")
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
    # The window says why: the address and port, and the system's text on
    # a line of its own; nothing to open.
    check_status_shown(desktop, second_window, "start-failed-window.png", 2, False)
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
        if not desktop.wine:
            check_other_user(files)
    finally:
        shutil.rmtree(files, ignore_errors=True)
    desktop.close_and_wait(window, process)
    check(not serving(), "nothing listens once the program has ended")


def check_other_user(files):
    """A second user of this machine cannot read the first one's file
    through the program: its connection is closed unanswered. (On Windows
    the program serves every local user, and this is not tried.)"""
    secret = os.path.join(files, "secret.txt")
    with open(secret, "w") as out:
        out.write("the secret text\n")
    os.chmod(secret, 0o600)
    other = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    if subprocess.run([*other, "true"], capture_output=True).returncode != 0:
        print("note: this process cannot act as another user; another user's request was not tried")
        return
    direct = subprocess.run([*other, "cat", secret], capture_output=True, timeout=WAIT)
    check(direct.returncode != 0 and direct.stdout == b"", "the other user cannot read the file itself")
    through = subprocess.run([*other, "curl", "--silent", "--max-time", "10", url(secret)], capture_output=True,
                             timeout=WAIT)
    # Curl: 52, nothing came back; 56, the connection was reset.
    check(through.returncode in (52, 56) and through.stdout == b"",
          f"the other user gets nothing through the program: curl status {through.returncode}, {through.stdout!r}")
    check(curl(url(secret)) == b"the secret text\n", "the user who started the program gets the file")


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


# --- What browsers and download tools get ----------------------------------

# A 10 s, 160x120 VP9 WebM with a key frame every second and its seek index
# (made by tests/data/make_video.sh).
VIDEO = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "data", "testsrc.webm")
VIDEO_SECONDS = 10


class Chromium:
    """Headless Chromium driven over the DevTools protocol on a pipe
    (--remote-debugging-pipe): it reads commands on its fd 3 and writes
    answers and events on its fd 4, each a JSON text ended by a NUL byte. No
    port to share and no client library to install."""

    def __init__(self, work, log):
        commands_read, self.commands = os.pipe()
        self.answers, answers_write = os.pipe()

        def as_fds_3_and_4():
            # By way of numbers above 4: a pipe end may itself be 3 or 4.
            high = [fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in (commands_read, answers_write)]
            for number, fd in zip((3, 4), high):
                os.dup2(fd, number)  # inheritable
                os.close(fd)

        self.process = subprocess.Popen(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", f"--user-data-dir={work}",
             "--remote-debugging-pipe", "--autoplay-policy=no-user-gesture-required", "--mute-audio",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--no-first-run", "about:blank"],
            preexec_fn=as_fds_3_and_4, close_fds=False, start_new_session=True,
            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        os.close(commands_read)
        os.close(answers_write)
        self.buffer = b""
        self.events = []
        self.last_id = 0

    def _send(self, message):
        data = json.dumps(message).encode() + b"\0"
        try:
            while data:
                data = data[os.write(self.commands, data):]
        except BrokenPipeError:
            raise Failure(f"Chromium ended (exit status {self.process.poll()})")

    def _next(self, deadline):
        """The next message from Chromium, or None at the deadline."""
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.answers], [], [], left)[0]:
                return None
            chunk = os.read(self.answers, 1 << 20)
            if not chunk:
                raise Failure(f"Chromium ended (exit status {self.process.poll()})")
            self.buffer += chunk
        text, _, self.buffer = self.buffer.partition(b"\0")
        return json.loads(text)

    def call(self, method, session=None, timeout=WAIT, **params):
        self.last_id += 1
        message = {"id": self.last_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        self._send(message)
        deadline = time.monotonic() + timeout
        while True:
            answer = self._next(deadline)
            if answer is None:
                raise Failure(f"timed out after {timeout} s waiting for Chromium's answer to {method}")
            if answer.get("id") == self.last_id:
                check("error" not in answer, f"Chromium: {method}: {answer.get('error')}")
                return answer.get("result", {})
            if "method" in answer:
                self.events.append(answer)

    def wait_event(self, matches, what, since=0, timeout=WAIT):
        """The first event from position SINCE on that MATCHES."""
        deadline = time.monotonic() + timeout
        position = since
        while True:
            for event in self.events[position:]:
                if matches(event):
                    return event
            position = len(self.events)
            message = self._next(deadline)
            if message is None:
                raise Failure(f"timed out after {timeout} s waiting for: {what}")
            if "method" in message:
                self.events.append(message)

    def close(self):
        try:
            self._send({"id": 0, "method": "Browser.close", "params": {}})
            self.process.wait(20)
        except (Failure, subprocess.TimeoutExpired):
            if self.process.poll() is None:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        os.close(self.commands)
        os.close(self.answers)


class Tab:
    """A tab of the browser on a DevTools session of its own, with the
    network and page events it sees."""

    def __init__(self, browser):
        self.browser = browser
        target = browser.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = browser.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        for method in ("Page.enable", "Runtime.enable", "Network.enable", "DOM.enable"):
            self.call(method)
        # Every request the tab makes reaches the server.
        self.call("Network.setCacheDisabled", cacheDisabled=True)

    def call(self, method, timeout=WAIT, **params):
        return self.browser.call(method, session=self.session, timeout=timeout, **params)

    def events(self, method, since=0):
        return [event["params"] for event in self.browser.events[since:]
                if event["method"] == method and event.get("sessionId") == self.session]

    def open(self, address):
        """Navigates to ADDRESS and waits for the load event; the position
        of the tab's events from then on."""
        since = len(self.browser.events)
        result = self.call("Page.navigate", url=address)
        check(not result.get("errorText"), f"Chromium opens {address}: {result.get('errorText')}")
        self.browser.wait_event(lambda e: e["method"] == "Page.loadEventFired" and e.get("sessionId") == self.session,
                                f"{address} loads in Chromium", since)
        return since

    def evaluate(self, expression, timeout=WAIT):
        result = self.call("Runtime.evaluate", timeout=timeout, expression=expression, returnByValue=True,
                           awaitPromise=True)
        check("exceptionDetails" not in result,
              f"Chromium evaluates {expression[:60]!r}: {result.get('exceptionDetails', {}).get('text')} "
              f"{result.get('result', {}).get('description', '')}")
        return result["result"].get("value")

    def dom(self):
        """The document as the browser holds it, serialised as --dump-dom
        does; read through the DOM domain, so it works whether or not the
        page may run script."""
        root = self.call("DOM.getDocument", depth=0)["root"]["nodeId"]
        return self.call("DOM.getOuterHTML", nodeId=root)["outerHTML"]

    def screenshot(self, path):
        with open(path, "wb") as out:
            out.write(base64.b64decode(self.call("Page.captureScreenshot", format="png")["data"]))

    def document_response(self, since):
        """The response the last document from SINCE on came with."""
        responses = [event["response"] for event in self.events("Network.responseReceived", since)
                     if event.get("type") == "Document"]
        return responses[-1] if responses else {}


def header(headers, name):
    """The value of header NAME in a dict or a list of pairs, or None."""
    pairs = headers.items() if isinstance(headers, dict) else headers
    values = [value for key, value in pairs if key.lower() == name.lower()]
    return values[0] if values else None


def exchange(method, path, headers=()):
    """Status, header list and body of one request to the server."""
    connection = http.client.HTTPConnection(HOST, PORT, timeout=30)
    connection.putrequest(method, urllib.parse.quote(path), skip_host=True, skip_accept_encoding=True)
    connection.putheader("Host", f"{HOST}:{PORT}")
    for name, value in headers:
        connection.putheader(name, value)
    connection.endheaders()
    response = connection.getresponse()
    body = response.read()
    connection.close()
    return response.status, response.getheaders(), body


def check_video(browser, artefacts):
    """A video opened by its own address starts by itself, plays on past
    the middle after a seek there, and the browser reads it in ranges."""
    tab = Tab(browser)
    since = tab.open(url(VIDEO))
    state_of = ("(() => { const v = document.querySelector('video'); return v && {time: v.currentTime, "
                "duration: v.duration, paused: v.paused, seeking: v.seeking, ready: v.readyState, "
                "error: v.error && v.error.code}; })()")
    last = {}

    def state(condition):
        last["state"] = tab.evaluate(state_of)
        return last["state"] if last["state"] and last["state"]["error"] is None and condition(last["state"]) else None

    try:
        started_at = wait_until(lambda: state(lambda s: not s["paused"] and s["time"] > 0.5),
                                "the video starts by itself")
        duration = started_at["duration"]
        check(isinstance(duration, (int, float)) and abs(duration - VIDEO_SECONDS) < 0.5,
              f"the video lasts {VIDEO_SECONDS} s, not {duration}")
        target = 0.7 * duration
        seeked = tab.evaluate("new Promise(resolve => { const v = document.querySelector('video'); "
                              "v.addEventListener('seeked', () => resolve(v.currentTime), {once: true}); "
                              f"v.currentTime = {target}; }})")
        check(seeked > duration / 2, f"after a seek to {target:.1f} s the video is at {seeked} s, past the middle "
                                     f"({duration / 2} s)")
        wait_until(lambda: state(lambda s: not s["paused"] and s["time"] > seeked + 0.5),
                   f"the video plays on from {seeked:.1f} s")
    except Failure as failure:
        document = tab.document_response(since).get("headers", {})
        raise Failure(f"{failure} (last state {last.get('state')}; the video came as "
                      f"{header(document, 'Content-Type')!r}, Content-Security-Policy "
                      f"{header(document, 'Content-Security-Policy')!r})")
    finally:
        tab.screenshot(os.path.join(artefacts, "video.png"))
        requests = {event["requestId"]: event["request"] for event in tab.events("Network.requestWillBeSent", since)}
        exchanges = [{"url": event["response"]["url"],
                      "range": header(requests.get(event["requestId"], {}).get("headers", {}), "Range"),
                      "status": event["response"]["status"], "headers": event["response"]["headers"]}
                     for event in tab.events("Network.responseReceived", since)
                     if event["response"]["url"].startswith("http:")]
        with open(os.path.join(artefacts, "video-network.json"), "w") as out:
            json.dump(exchanges, out, indent=1)
    video = [e for e in exchanges if urllib.parse.unquote(urllib.parse.urlsplit(e["url"]).path) == VIDEO]
    ranged = [e for e in video if e["status"] == 206]
    check(ranged, "the server answers a range request of the browser with 206: "
                  + ", ".join(f"Range {e['range']} -> {e['status']}" for e in video))
    size = os.path.getsize(VIDEO)
    for e in ranged:
        content_range = header(e["headers"], "Content-Range") or ""
        match = re.fullmatch(r"bytes (\d+)-(\d+)/(\d+)", content_range)
        check(match and int(match[1]) <= int(match[2]) < size and int(match[3]) == size,
              f"a 206 for Range {e['range']} has Content-Range bytes a-b/{size}: {content_range!r}")


TEXT = "你好，世界"


def check_text_encodings(browser, files, artefacts):
    """Text in a page's or file's own encoding reaches the browser's DOM
    exactly: the server's Content-Type must not name a charset that
    overrides the document's own."""
    latin = "äöü"
    gbk_latin = "üéà"  # the Latin-1 letters GBK has
    cases = [
        ("utf8.html", TEXT + " " + latin,
         f'<!DOCTYPE html><html><head><meta charset="utf-8"><title>UTF-8</title></head>'
         f'<body><p>{TEXT} {latin}</p></body></html>'.encode("utf-8")),
        ("gbk.html", TEXT + " " + gbk_latin,
         f'<!DOCTYPE html><html><head><meta charset="gbk"><title>GBK</title></head>'
         f'<body><p>{TEXT} {gbk_latin}</p></body></html>'.encode("gbk")),
        ("utf8.txt", TEXT + " " + latin, f"{TEXT} {latin}\n".encode("utf-8")),
        ("utf16.txt", TEXT + " " + latin, codecs.BOM_UTF16_LE + f"{TEXT} {latin}\n".encode("utf-16-le")),
    ]
    tab = Tab(browser)
    wrong = []
    for name, text, data in cases:
        path = os.path.join(files, name)
        with open(path, "wb") as out:
            out.write(data)
        since = tab.open(url(path))
        dom = tab.dom()
        with open(os.path.join(artefacts, f"text-{name}.dom.html"), "w", encoding="utf-8") as out:
            out.write(dom)
        tab.screenshot(os.path.join(artefacts, f"text-{name}.png"))
        if text not in dom:
            shown = re.sub(r"<[^>]*>", "", dom).strip()
            content_type = header(tab.document_response(since).get("headers", {}), "Content-Type")
            wrong.append(f"{name} shows {shown[:40]!r} instead of {text!r} (Content-Type: {content_type})")
    check(not wrong, "; ".join(wrong))


def sandbox_pages(secret_path):
    """Pages of each kind the browser runs script in, whose script tries to
    read SECRET_PATH from the same server with fetch and with
    XMLHttpRequest, and writes what happened into the page."""
    script = f"""
var target = {json.dumps(urllib.parse.quote(secret_path))};
function report(id, text) {{ document.getElementById(id).textContent = id + ': ' + text; }}
report('fetch', 'reading');
report('xhr', 'reading');
fetch(target).then(function (r) {{ return r.text(); }}).then(
  function (t) {{ report('fetch', 'read ' + t); }},
  function (e) {{ report('fetch', 'refused (' + e + ')'); }});
var x = new XMLHttpRequest();
x.onload = function () {{ report('xhr', 'read ' + x.responseText); }};
x.onerror = function () {{ report('xhr', 'refused (error event)'); }};
try {{ x.open('GET', target); x.send(); }} catch (e) {{ report('xhr', 'refused (' + e + ')'); }}
"""
    before = "script did not run"
    return [
        ("sandbox.html",
         f'<!DOCTYPE html><html><head><meta charset="utf-8"><title>sandbox</title></head><body>'
         f'<p id="fetch">fetch: {before}</p><p id="xhr">xhr: {before}</p>'
         f'<script>{script}</script></body></html>'),
        ("sandbox.xhtml",
         '<?xml version="1.0" encoding="utf-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml"><head>'
         f'<title>sandbox</title></head><body><p id="fetch">fetch: {before}</p><p id="xhr">xhr: {before}</p>'
         f'<script>//<![CDATA[\n{script}\n//]]></script></body></html>'),
        ("sandbox.svg",
         '<svg xmlns="http://www.w3.org/2000/svg" width="600" height="60">'
         f'<text id="fetch" x="5" y="20">fetch: {before}</text><text id="xhr" x="5" y="45">xhr: {before}</text>'
         f'<script><![CDATA[\n{script}\n]]></script></svg>'),
    ]


def check_sandbox(browser, files, artefacts):
    """A served page (HTML, XHTML, SVG) cannot read another served file
    through the server: it runs in an opaque origin, or not at all."""
    secret = f"secret-{secrets.token_hex(8)}"
    secret_path = os.path.join(files, "secret.txt")
    with open(secret_path, "w") as out:
        out.write(secret)
    # The server gives the file to anyone else, so only the sandbox can
    # keep it from the page.
    check(curl(url(secret_path)) == secret.encode(), "curl reads the secret file")
    tab = Tab(browser)
    leaks = []
    for name, page in sandbox_pages(secret_path):
        path = os.path.join(files, name)
        with open(path, "w", encoding="utf-8") as out:
            out.write(page)
        tab.open(url(path))

        def outcomes():
            found = re.findall(r'id="(fetch|xhr)"[^>]*>\1: ([^<]*)<', tab.dom())
            check(len(found) == 2, f"{name} is shown as a document with both reports: {tab.dom()[:300]!r}")
            return found if all(outcome != "reading" for _, outcome in found) else None
        found = wait_until(outcomes, f"{name}'s script has its answers")
        dom = tab.dom()
        with open(os.path.join(artefacts, f"{name}.dom.html"), "w", encoding="utf-8") as out:
            out.write(dom)
        tab.screenshot(os.path.join(artefacts, f"{name}.png"))
        origin = tab.evaluate("self.origin")
        if origin != "null":
            leaks.append(f"{name} runs in the origin {origin}, not an opaque one")
        for what, outcome in found:
            if not (outcome == "script did not run" or outcome.startswith("refused")):
                leaks.append(f"{name}: {what}: {outcome}")
        if secret in dom:
            leaks.append(f"{name} holds the secret")
    check(not leaks, "a served page reads another served file: " + "; ".join(leaks))


def cut_download(path, out, length):
    """The first LENGTH bytes of a GET of PATH in OUT, the connection then
    dropped, as when a download is cut."""
    connection = http.client.HTTPConnection(HOST, PORT, timeout=30)
    connection.request("GET", urllib.parse.quote(path))
    response = connection.getresponse()
    check(response.status == 200, f"GET {path}: {response.status}")
    with open(out, "wb") as output:
        output.write(response.read(length))
    connection.close()


def check_resume(files):
    """curl -C - and wget -c resume a cut download byte for byte, fetching
    only the rest."""
    path = os.path.join(files, "download.bin")
    content = os.urandom(3 * 1024 * 1024 + 4321)
    with open(path, "wb") as out:
        out.write(content)
    cut = 1024 * 1024 + 777
    part = os.path.join(files, "curl-download.bin")
    cut_download(path, part, cut)
    result = subprocess.run(["curl", "--silent", "--show-error", "--noproxy", "*", "--max-time", "120",
                             "--continue-at", "-", "--output", part, "--write-out", "%{http_code} %{size_download}",
                             url(path)], capture_output=True, text=True, timeout=180)
    check(result.returncode == 0, f"curl -C - resumes: exit status {result.returncode}: {result.stderr.strip()}")
    check(result.stdout == f"206 {len(content) - cut}",
          f"curl -C - gets 206 and the {len(content) - cut} missing bytes: {result.stdout}")
    check(open(part, "rb").read() == content, "curl -C - makes the file byte for byte")

    directory = os.path.join(files, "wget")
    os.mkdir(directory)
    part = os.path.join(directory, "download.bin")
    cut_download(path, part, cut)
    result = subprocess.run(["wget", "--no-config", "--no-proxy", "--tries=1", "--timeout=60",
                             "--server-response", "--continue", url(path)],
                            cwd=directory, capture_output=True, text=True, timeout=180)
    check(result.returncode == 0, f"wget -c resumes: exit status {result.returncode}: "
                                  + " | ".join(result.stderr.strip().splitlines()[-4:]))
    check(re.search(r"HTTP/1\.[01] 206", result.stderr), "wget -c gets 206: " + " | ".join(
          line.strip() for line in result.stderr.splitlines() if "HTTP/" in line))
    check(open(part, "rb").read() == content, "wget -c makes the file byte for byte")


def check_head_matches_get(files):
    """HEAD answers with the very headers of GET, Date aside: files of
    several kinds and a missing one."""
    names = {"plain.txt": b"plain text\n", "page.html": b"<!DOCTYPE html><p>page</p>", "data.bin": os.urandom(5000)}
    paths = []
    for name, data in names.items():
        paths.append(os.path.join(files, name))
        with open(paths[-1], "wb") as out:
            out.write(data)
    differ = []
    for path in [*paths, VIDEO, os.path.join(files, "missing.html")]:
        answers = []
        for method in ("HEAD", "GET"):
            status, headers, _ = exchange(method, path)
            answers.append((status, sorted((n.lower(), v) for n, v in headers if n.lower() != "date")))
        if answers[0] != answers[1]:
            differ.append(f"{path}: HEAD {answers[0]} GET {answers[1]}")
    check(not differ, "; ".join(differ))


def check_kinds(files):
    """Each kind of file comes with the type, charset and sandbox rules
    browsers act on; every answer says nosniff and offers byte ranges."""
    png = os.path.join(files, "red.png")
    subprocess.run(["convert", "-size", "8x8", "xc:#ff0000", png], check=True, timeout=60)
    kinds = [
        # name, body, acceptable types, charset parameter ("" none, None
        # either way), Content-Security-Policy: sandbox (None either way)
        ("page.html", b"<!DOCTYPE html><p>x</p>", {"text/html"}, "", True),
        ("page.xhtml", b'<html xmlns="http://www.w3.org/1999/xhtml"/>', {"application/xhtml+xml"}, "", True),
        ("picture.svg", b'<svg xmlns="http://www.w3.org/2000/svg"/>', {"image/svg+xml"}, "", True),
        ("data.xml", b"<a/>", {"text/xml", "application/xml"}, "", True),
        ("unknown.zqxv", b"?", None, None, True),
        ("notes.txt", b"text", {"text/plain"}, "utf-8", False),
        ("style.css", b"p {}", {"text/css"}, "utf-8", None),
        ("red.png", None, {"image/png", "image/x-png"}, None, False),
        ("paper.pdf", b"%PDF-1.4\n%%EOF\n", {"application/pdf"}, None, False),
        (VIDEO, None, {"video/webm"}, None, False),
    ]
    wrong = []
    for name, body, types, charset, sandbox in kinds:
        path = os.path.join(files, name)
        if body is not None:
            with open(path, "wb") as out:
                out.write(body)
        status, headers, data = exchange("GET", path)
        content_type = header(headers, "Content-Type") or ""
        media_type, _, parameters = content_type.partition(";")
        found_charset = re.search(r"charset=\"?([^\";]*)", parameters)
        found_charset = found_charset[1].lower() if found_charset else ""
        policy = header(headers, "Content-Security-Policy") or ""
        problems = []
        if status != 200 or data != open(path, "rb").read():
            problems.append(f"status {status}")
        if types is not None and media_type.strip().lower() not in types:
            problems.append(f"type {media_type!r}")
        if charset is not None and found_charset != charset:
            problems.append(f"charset {found_charset or 'none'!r}, expected {charset or 'none'!r}")
        if sandbox is not None and ("sandbox" in policy.lower()) != sandbox:
            problems.append(f"Content-Security-Policy {policy!r}, expected {'sandbox' if sandbox else 'none'}")
        if (header(headers, "X-Content-Type-Options") or "").lower() != "nosniff":
            problems.append("no nosniff")
        if (header(headers, "Accept-Ranges") or "").lower() != "bytes":
            problems.append(f"Accept-Ranges {header(headers, 'Accept-Ranges')!r}")
        if problems:
            wrong.append(f"{os.path.basename(name)} ({content_type}): {', '.join(problems)}")
    missing = os.path.join(files, "nothing here.html")
    status, headers, data = exchange("GET", missing)
    policy = header(headers, "Content-Security-Policy") or ""
    if (status, header(headers, "Content-Type"), data) != (404, "text/html; charset=utf-8",
                                                           ("找不到" + missing).encode("utf-8")) \
            or "sandbox" not in policy.lower() or header(headers, "X-Content-Type-Options") != "nosniff":
        wrong.append(f"the 404 page: {status} {headers} {data[:80]!r}")
    check(not wrong, "; ".join(wrong))


def byteranges(content_type, body):
    """The parts of a multipart/byteranges body: (Content-Range, bytes)."""
    boundary = re.search(r'boundary="?([^";]+)"?', content_type)
    check(boundary, f"a boundary in {content_type!r}")
    delimiter = b"\r\n--" + boundary[1].encode()
    chunks = (b"\r\n" + body).split(delimiter)
    check(len(chunks) >= 2 and chunks[-1].startswith(b"--"), f"the parts end with the close delimiter: {body[-80:]!r}")
    parts = []
    for chunk in chunks[1:-1]:
        head, separator, data = chunk.partition(b"\r\n\r\n")
        check(separator, f"a part has a header: {chunk[:80]!r}")
        fields = dict(line.split(": ", 1) for line in head.decode("latin-1").split("\r\n") if ": " in line)
        parts.append((header(fields, "Content-Range"), data))
    return parts


def check_ranges(files):
    """Single, suffix, open, multiple and unsatisfiable ranges, and the
    validators: If-None-Match, If-Modified-Since and If-Range, old and
    current."""
    path = os.path.join(files, "ranges.bin")
    content = os.urandom(100_000)
    with open(path, "wb") as out:
        out.write(content)
    # Whole seconds in the past: no clock rounding, and no server may hold
    # the time back as lying in the future.
    two_days_ago = int(time.time()) - 2 * 86400
    os.utime(path, (two_days_ago, two_days_ago))
    size = len(content)
    for wanted, first, last in (("100-199", 100, 199), ("-50", size - 50, size - 1),
                                (f"{size - 10}-", size - 10, size - 1), (f"0-{size + 1000}", 0, size - 1)):
        status, headers, data = exchange("GET", path, [("Range", f"bytes={wanted}")])
        what = f"Range: bytes={wanted}"
        check(status == 206, f"{what}: status {status}, expected 206")
        check(header(headers, "Content-Range") == f"bytes {first}-{last}/{size}",
              f"{what}: Content-Range {header(headers, 'Content-Range')!r}")
        check(data == content[first:last + 1] and header(headers, "Content-Length") == str(last + 1 - first),
              f"{what}: {len(data)} bytes, Content-Length {header(headers, 'Content-Length')}")
    status, headers, data = exchange("GET", path, [("Range", f"bytes={size}-")])
    check(status == 416 and header(headers, "Content-Range") == f"bytes */{size}",
          f"a range past the end: {status}, Content-Range {header(headers, 'Content-Range')!r}")
    status, headers, data = exchange("GET", path, [("Range", "bytes=0-9,5000-5099")])
    check(status == 206 and (header(headers, "Content-Type") or "").startswith("multipart/byteranges"),
          f"two ranges: {status}, {header(headers, 'Content-Type')!r}")
    parts = byteranges(header(headers, "Content-Type"), data)
    check(parts == [(f"bytes 0-9/{size}", content[:10]), (f"bytes 5000-5099/{size}", content[5000:5100])],
          f"two ranges: the parts {[(r, len(d)) for r, d in parts]}")

    status, headers, _ = exchange("GET", path)
    etag, modified = header(headers, "ETag"), header(headers, "Last-Modified")
    check(etag and modified, f"a file has an ETag and a Last-Modified: {headers}")
    check(email.utils.parsedate_to_datetime(modified).timestamp() == two_days_ago,
          f"Last-Modified {modified} is the file's time, {email.utils.formatdate(two_days_ago, usegmt=True)}")
    for validator in (("If-None-Match", etag), ("If-Modified-Since", modified)):
        status, headers, data = exchange("GET", path, [validator])
        check(status == 304 and data == b"", f"{validator[0]}: the current validator gives 304, not {status}")
        check(header(headers, "ETag") == etag, f"a 304 names the ETag: {headers}")
    status, _, data = exchange("GET", path, [("If-Range", etag), ("Range", "bytes=0-9")])
    check(status == 206 and data == content[:10], f"If-Range with the current ETag: {status}, {len(data)} bytes")
    # The file changes, and with it its validators.
    changed = os.urandom(size)
    with open(path, "wb") as out:
        out.write(changed)
    os.utime(path, (two_days_ago + 86400, two_days_ago + 86400))
    status, headers, data = exchange("GET", path, [("If-None-Match", etag)])
    check(status == 200 and data == changed and header(headers, "ETag") != etag,
          f"If-None-Match with an old ETag: {status}, ETag {header(headers, 'ETag')} (was {etag})")
    status, _, data = exchange("GET", path, [("If-Modified-Since", modified)])
    check(status == 200 and data == changed, f"If-Modified-Since before a change: {status}")
    status, _, data = exchange("GET", path, [("If-Range", etag), ("Range", "bytes=0-9")])
    check(status == 200 and data == changed, f"If-Range with an old ETag gives the whole file: {status}, "
                                             f"{len(data)} bytes")


def scenario_browser(desktop, program):
    process, window = started(desktop, program)
    files = tempfile.mkdtemp(prefix="portico-files-")
    failed = []

    def group(name, check_group, *args):
        began = time.monotonic()
        try:
            check_group(*args)
            print(f"ok      {name} ({time.monotonic() - began:.1f} s)")
        except Failure as failure:
            print(f"FAILED  {name}: {failure}")
            failed.append(name)

    try:
        with open(os.path.join(desktop.artefacts, "chromium.log"), "w") as log:
            browser = Chromium(os.path.join(files, "profile"), log)
            try:
                group("a video plays and seeks in Chromium", check_video, browser, desktop.artefacts)
                group("text in its own encoding in Chromium", check_text_encodings, browser, files,
                      desktop.artefacts)
                group("served pages cannot read other files", check_sandbox, browser, files, desktop.artefacts)
            finally:
                browser.close()
        group("cut downloads resume", check_resume, files)
        group("HEAD has GET's headers", check_head_matches_get, files)
        group("types, charsets and sandbox by kind", check_kinds, files)
        group("ranges and validators", check_ranges, files)
    finally:
        shutil.rmtree(files, ignore_errors=True)
    check(process.poll() is None, f"the program runs on (exit status {process.returncode})")
    desktop.close_and_wait(window, process)
    check(not serving(), "nothing listens once the program has ended")
    check(not failed, "failed: " + "; ".join(failed))


SCENARIOS = {
    "window": scenario_window,
    "start-failed": scenario_start_failed,
    "close-while-connected": scenario_close_while_connected,
    "http": scenario_http,
    "browser": scenario_browser,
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
