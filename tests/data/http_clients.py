"""Conversations of curl and Python's http.client with the test server.

Usage: http_clients.py PORT BIG_FILE. The server (see IdHTTPServerSocketTest)
keeps connections alive and answers /hello, /file, /echo, /auth, /session,
DELETE on anything, 404 otherwise. Prints each failure; exits 1 on any.
"""
import filecmp
import http.client
import os
import socket
import subprocess
import sys
import tempfile

PORT = int(sys.argv[1])
BIG_FILE = sys.argv[2]
BASE = "http://127.0.0.1:%d" % PORT
failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append("%s: %s" % (name, detail))


def curl(*args):
    """curl's output with '\\n<status>' appended."""
    result = subprocess.run(["curl", "-s", "-S", "--max-time", "60", "-w", "\n%{http_code}", *args],
                            capture_output=True, timeout=120)
    check("curl " + " ".join(args), result.returncode == 0, result.stderr.decode(errors="replace"))
    body, _, status = result.stdout.rpartition(b"\n")
    return body, status.decode()


def request(method, path, body=None, headers=None, version=11):
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
    if version == 10:
        conn._http_vsn, conn._http_vsn_str = 10, "HTTP/1.0"
    conn.request(method, path, body=body, headers=headers or {})
    response = conn.getresponse()
    data = response.read()
    conn.close()
    return response, data


with tempfile.TemporaryDirectory() as tmp:
    # Methods and status codes.
    check("GET", curl(BASE + "/hello") == (b"hello", "200"))
    body, status = curl("-I", BASE + "/hello")
    check("HEAD", status == "200" and b"Content-Length: 5" in body, body)
    check("POST", curl("--data-binary", "abc", BASE + "/echo") == (b"abc", "200"))
    check("DELETE", curl("-X", "DELETE", BASE + "/x") == (b"DELETE /x", "200"))
    check("404", curl(BASE + "/nothing")[1] == "404")
    check("400 without Host", curl("-H", "Host:", BASE + "/hello")[1] == "400")
    check("417", curl("-H", "Expect: magic", BASE + "/hello")[1] == "417")
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
    conn.putrequest("POST", "/echo", skip_accept_encoding=True)
    conn.endheaders(message_body=b"abc")  # body beside the head, no length
    check("411", conn.getresponse().status == 411)
    conn.close()

    # Uploads: 100-continue with a large body, and chunked.
    upload = os.path.join(tmp, "upload.bin")
    with open(BIG_FILE, "rb") as source, open(upload, "wb") as target:
        target.write(source.read(8 << 20))
    echoed = os.path.join(tmp, "echoed.bin")
    _, status = curl("-H", "Expect: 100-continue", "--data-binary", "@" + upload, "-o", echoed, BASE + "/echo")
    check("100-continue upload", status == "200" and filecmp.cmp(upload, echoed, shallow=False))
    _, status = curl("-H", "Transfer-Encoding: chunked", "--data-binary", "@" + upload, "-o", echoed,
                     BASE + "/echo")
    check("chunked upload", status == "200" and filecmp.cmp(upload, echoed, shallow=False))

    # Keep-alive: HTTP/1.1 stays; HTTP/1.0 stays only when asked; close closes.
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
    for _ in range(2):
        conn.request("GET", "/hello")
        response = conn.getresponse()
        check("1.1 keep-alive", response.read() == b"hello" and response.getheader("Connection") == "keep-alive")
    conn.close()
    response, _ = request("GET", "/hello", headers={"Connection": "close"})
    check("1.1 close", response.getheader("Connection") == "close")
    response, _ = request("GET", "/hello", version=10)
    check("1.0 closes", response.getheader("Connection") == "close")
    response, _ = request("GET", "/hello", headers={"Connection": "keep-alive"}, version=10)
    check("1.0 keep-alive", response.getheader("Connection") == "keep-alive")
    body, _ = curl("-s", "-i", "--http1.0", BASE + "/hello")
    check("curl 1.0", b"Connection: close" in body, body)

    # Pipelining: three requests in one send, answered in order.
    with socket.create_connection(("127.0.0.1", PORT), timeout=30) as sock:
        sock.sendall(b"GET /hello HTTP/1.1\r\nHost: h\r\n\r\n"
                     b"DELETE /p HTTP/1.1\r\nHost: h\r\n\r\n"
                     b"GET /hello HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")
        received = b""
        while True:
            data = sock.recv(65536)
            if not data:
                break
            received += data
    check("pipelining", received.count(b"HTTP/1.1 200 OK") == 3 and
          received.index(b"\r\n\r\nhello") < received.index(b"DELETE /p") < received.rindex(b"hello"), received)

    # Basic credentials and the challenge.
    check("Basic", curl("-u", "user:pass", BASE + "/auth") == (b"welcome", "200"))
    body, status = curl("-i", BASE + "/auth")
    check("401", status == "401" and b'WWW-Authenticate: Basic realm="area"' in body, body)

    # Cookies and sessions.
    jar = os.path.join(tmp, "jar")
    check("session 1", curl("-c", jar, "-b", jar, BASE + "/session") == (b"1", "200"))
    check("session 2", curl("-c", jar, "-b", jar, BASE + "/session") == (b"2", "200"))

    # A large file byte for byte; If-Modified-Since.
    downloaded = os.path.join(tmp, "big.bin")
    response, _ = request("HEAD", "/file")
    _, status = curl("-o", downloaded, BASE + "/file")
    check("large file", status == "200" and filecmp.cmp(BIG_FILE, downloaded, shallow=False))
    response, data = request("GET", "/file", headers={"If-Modified-Since": response.getheader("Last-Modified")})
    check("304", response.status == 304 and data == b"", response.status)

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
