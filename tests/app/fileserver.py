"""The example file server: serves a file as the program does, refuses a
foreign Host, and ends cleanly on SIGTERM."""
import http.client
import os
import signal
import subprocess
import sys
import tempfile


def main(exe):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "page.html")
        body = os.urandom(100_000)
        with open(path, "wb") as f:
            f.write(body)
        server = subprocess.Popen([exe, "0"], stdout=subprocess.PIPE, text=True)
        try:
            line = server.stdout.readline().strip()
            assert line.startswith("listening on 127.0.0.1:"), line
            port = int(line.rsplit(":", 1)[1])
            assert port != 0, line

            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            conn.request("GET", path)
            resp = conn.getresponse()
            assert resp.status == 200, resp.status
            assert resp.read() == body
            assert resp.getheader("Content-Type").startswith("text/html"), resp.getheader("Content-Type")
            assert resp.getheader("X-Content-Type-Options") == "nosniff"

            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            conn.request("GET", path, headers={"Host": "example.com"})
            assert conn.getresponse().status == 403
        finally:
            server.send_signal(signal.SIGTERM)
            code = server.wait(timeout=20)
        assert code == 0, code
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
