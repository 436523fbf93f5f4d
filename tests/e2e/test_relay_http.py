"""The relay's HTTP side through the real binary: curl as a proxy client (GET, POST, HEAD, two hosts on one
kept-alive connection, 10 MB each way) against loopback origins, CONNECT to a TLS origin with its
certificate checked, curl --socks4, and bad input that closes only its own connection."""

from __future__ import annotations

import hashlib
import os
import http.server
import socket
import ssl
import subprocess
import threading
import time
from pathlib import Path

import pytest

from conftest import wait_until

BIG = 10 * 1024 * 1024


def pattern(size: int) -> bytes:
    """Deterministic, not compressible by accident, cheap to make."""
    block = hashlib.sha256(b"kestrix").digest() * 2048  # 64 KiB
    return (block * (size // len(block) + 1))[:size]


class Origin:
    """A threaded HTTP/1.1 origin on a loopback address: keeps connections alive, records request lines."""

    def __init__(self, address: str, name: str, tls: ssl.SSLContext | None = None):
        self.name = name
        self.requests: list[str] = []
        self.big = pattern(BIG)
        origin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _reply(self, body: bytes, head_only: bool = False):
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if not head_only:
                    self.wfile.write(body)

            def _body_for(self) -> bytes:
                if self.path == "/big":
                    return origin.big
                return f"{origin.name} says {self.path}\n".encode()

            def do_GET(self):
                origin.requests.append(self.requestline)
                self._reply(self._body_for())

            def do_HEAD(self):
                origin.requests.append(self.requestline)
                self._reply(self._body_for(), head_only=True)

            def do_POST(self):
                origin.requests.append(self.requestline)
                length = int(self.headers.get("Content-Length", "0"))
                data = self.rfile.read(length)
                self._reply(f"{len(data)} {hashlib.sha256(data).hexdigest()}\n".encode())

        self.server = http.server.ThreadingHTTPServer((address, 0), Handler)
        self.server.daemon_threads = True
        if tls:
            self.server.socket = tls.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def origins():
    made: list[Origin] = []

    def make(address: str, name: str, tls=None) -> Origin:
        o = Origin(address, name, tls)
        made.append(o)
        return o

    yield make
    for o in made:
        o.close()


@pytest.fixture
def relay(kestrix, free_port):
    ports = {"http": free_port(), "https": free_port(), "socks": free_port()}
    server = kestrix(rows=ports)
    server.ports = ports
    return server


def curl(*args: str, timeout: float = 60) -> subprocess.CompletedProcess:
    return subprocess.run(["curl", "-sS", "--max-time", str(int(timeout)), *args], capture_output=True,
                          timeout=timeout + 10)


def proxy(server) -> str:
    return f"http://127.0.0.1:{server.ports['http']}"


def test_get_post_head_through_the_proxy(relay, origins, tmp_path):
    o = origins("127.0.0.2", "two")
    url = f"http://127.0.0.2:{o.port}"

    r = curl("-x", proxy(relay), f"{url}/hello")
    assert r.returncode == 0, r.stderr
    assert r.stdout == b"two says /hello\n"

    body = pattern(300 * 1024)
    (tmp_path / "body").write_bytes(body)
    r = curl("-x", proxy(relay), "--data-binary", f"@{tmp_path / 'body'}", f"{url}/form")
    assert r.returncode == 0, r.stderr
    assert r.stdout.decode() == f"{len(body)} {hashlib.sha256(body).hexdigest()}\n"

    r = curl("-x", proxy(relay), "-I", f"{url}/hello")
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith(b"HTTP/1.") and b"Content-Length: 16" in r.stdout

    # The origin saw path-form request lines, never the proxy's absolute URI.
    assert o.requests == ["GET /hello HTTP/1.1", "POST /form HTTP/1.1", "HEAD /hello HTTP/1.1"]
    assert relay.wait_log(f"Web,127.0.0.1,{o.port},http,127.0.0.2,GET /hello ")
    assert relay.wait_log(f"Web,127.0.0.1,{o.port},http,127.0.0.2,POST /form ")
    assert relay.wait_log(f"Web,127.0.0.1,{o.port},http,127.0.0.2,HEAD /hello ")


def test_two_hosts_on_one_kept_alive_connection(relay, origins):
    a = origins("127.0.0.2", "two")
    b = origins("127.0.0.3", "three")
    urls = [f"http://127.0.0.2:{a.port}/x", f"http://127.0.0.3:{b.port}/y", f"http://127.0.0.2:{a.port}/z"]
    r = curl("-v", "-x", proxy(relay), *urls)
    assert r.returncode == 0, r.stderr
    assert r.stdout == b"two says /x\nthree says /y\ntwo says /z\n"
    # One client connection carried all three; each request reached its own host.
    assert r.stderr.count(b"Connected to 127.0.0.1") == 1, r.stderr
    assert a.requests == ["GET /x HTTP/1.1", "GET /z HTTP/1.1"]
    assert b.requests == ["GET /y HTTP/1.1"]


def test_ten_megabytes_each_way(relay, origins, tmp_path):
    o = origins("127.0.0.2", "two")
    url = f"http://127.0.0.2:{o.port}"
    out = tmp_path / "down"
    r = curl("-x", proxy(relay), "-o", str(out), f"{url}/big", timeout=120)
    assert r.returncode == 0, r.stderr
    assert hashlib.sha256(out.read_bytes()).digest() == hashlib.sha256(o.big).digest()

    up = pattern(BIG)[::-1]
    (tmp_path / "up").write_bytes(up)
    r = curl("-x", proxy(relay), "-H", "Expect:", "--data-binary", f"@{tmp_path / 'up'}", f"{url}/up", timeout=120)
    assert r.returncode == 0, r.stderr
    assert r.stdout.decode() == f"{len(up)} {hashlib.sha256(up).hexdigest()}\n"


def make_certificates(folder: Path) -> tuple[Path, Path, Path]:
    """A throw-away CA and a server certificate for IP 127.0.0.2 signed by it."""
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=folder)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "1", "-subj", "/CN=Relay Test CA")
    run("req", *ec, "-keyout", "srv.key", "-out", "srv.csr", "-subj", "/CN=127.0.0.2")
    (folder / "ext").write_text("subjectAltName=IP:127.0.0.2\n")
    run("x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "srv.pem",
        "-days", "1", "-extfile", "ext")
    return folder / "ca.pem", folder / "srv.pem", folder / "srv.key"


def test_connect_tunnel_to_tls_origin(relay, origins, tmp_path):
    ca, cert, key = make_certificates(tmp_path)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    o = origins("127.0.0.2", "secure", tls=ctx)
    r = curl("-v", "--cacert", str(ca), "-x", f"http://127.0.0.1:{relay.ports['https']}",
             f"https://127.0.0.2:{o.port}/secret")
    assert r.returncode == 0, r.stderr
    assert r.stdout == b"secure says /secret\n"
    assert b"HTTP/1.0 200 OK" in r.stderr  # the relay's own answer to CONNECT
    assert b"SSL certificate verify ok" in r.stderr
    assert relay.wait_log(f"Web,127.0.0.1,{o.port},https,127.0.0.2,CONNECT")
    # A certificate the client does not trust still fails: the tunnel does not hide the server.
    r = curl("-x", f"http://127.0.0.1:{relay.ports['https']}", f"https://127.0.0.2:{o.port}/secret")
    assert r.returncode == 60, r.stderr


def test_socks4_connect(relay, origins):
    o = origins("127.0.0.2", "two")
    r = curl("--socks4", f"127.0.0.1:{relay.ports['socks']}", f"http://127.0.0.2:{o.port}/via-socks")
    assert r.returncode == 0, r.stderr
    assert r.stdout == b"two says /via-socks\n"
    assert o.requests == ["GET /via-socks HTTP/1.1"]  # no user id bytes reached the origin


def exchange(port: int, data: bytes, timeout: float = 10) -> bytes:
    """Sends data, then reads until the relay closes the connection; returns what came back."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        try:
            s.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass
        got = b""
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            got += chunk
        return got


@pytest.mark.parametrize("row,data,reason", [
    ("http", b"GARBAGE / HTTP/1.1\r\nHost: x\r\n\r\n", "request names no destination"),
    ("http", b"GET http://:80/ HTTP/1.1\r\n\r\n", "malformed request line"),
    ("http", b"GET http://127.0.0.2:99999/ HTTP/1.1\r\n\r\n", "malformed request line"),
    ("http", b"GET http://127.0.0.2/" + b"a" * 5000, "request line too long"),
    ("http", b"GET http://127.0.0.2/ HTTP/1.1\r\n" + b"X-Fill: " + b"b" * 70000, "request headers too long"),
    ("http", b"POST http://127.0.0.2/ HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", "bad Content-Length"),
    ("https", b"CONNECT 127.0.0.2 HTTP/1.1\r\n\r\n", "malformed CONNECT request"),
    ("socks", b"\x04\x01\x00", "short SOCKS request"),
])
def test_bad_input_closes_only_that_connection(relay, origins, row, data, reason):
    got = exchange(relay.ports[row], data)
    if row == "socks":
        assert got == b"\x00\x5a" + relay.ports["socks"].to_bytes(2, "big") + bytes([127, 0, 0, 1])
    else:
        assert got == b""
    assert relay.wait_log(f",{relay.ports[row]},{row},") and relay.wait_log(reason), relay.home.log()
    # The server goes on.
    o = origins("127.0.0.2", "two")
    r = curl("-x", proxy(relay), f"http://127.0.0.2:{o.port}/after")
    assert r.returncode == 0 and r.stdout == b"two says /after\n", r.stderr


def test_request_to_the_relay_itself_is_refused(relay):
    # A tunnel to the relay's own row would feed on itself: refused after the early CONNECT answer.
    port = relay.ports["https"]
    got = exchange(port, f"CONNECT 127.0.0.1:{port} HTTP/1.1\r\n\r\n".encode())
    assert got == b"HTTP/1.0 200 OK \r\n\r\n"
    assert relay.wait_log(f"Sys,127.0.0.1,{port},https,,request addressed to this server itself")


def test_origin_form_request_goes_to_the_local_server(relay):
    # Origin-form requests are the local web server's; with no such page in its folder it answers 404.
    got = exchange(relay.ports["http"], b"GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n")
    assert got.startswith(b"HTTP/1.0 404 Not Found\r\n")
    assert relay.wait_log(f"Disk,127.0.0.1,{relay.ports['http']},http,Tavlin-Share,GET /index.html ")


def test_absolute_uri_without_path_gets_root(relay, origins):
    o = origins("127.0.0.2", "two")
    got = exchange(relay.ports["http"],
                   f"GET http://127.0.0.2:{o.port} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
    assert got.startswith(b"HTTP/1.1 200") and got.endswith(b"two says /\n")
    assert o.requests == ["GET / HTTP/1.1"]


def test_request_split_across_receives(relay, origins):
    o = origins("127.0.0.2", "two")
    parts = [b"GE", b"T http://127.0.0.2:", f"{o.port}/split HTTP/1.1\r\nHost: x\r\n".encode(),
             b"Connection: close\r\n", b"\r\n"]
    with socket.create_connection(("127.0.0.1", relay.ports["http"]), timeout=10) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for part in parts:
            s.sendall(part)
            time.sleep(0.05)  # separate segments, so the relay sees the request in pieces
        got = b""
        while chunk := s.recv(65536):
            got += chunk
    assert got.endswith(b"two says /split\n")
    assert o.requests == ["GET /split HTTP/1.1"]


def test_slow_connect_does_not_hold_up_the_row(relay, origins):
    # An upstream whose accept queue is full: a connect to it hangs until the relay's bound.
    hole = socket.socket()
    hole.bind(("127.0.0.2", 0))
    hole.listen(0)
    fillers = []
    for _ in range(4):
        f = socket.socket()
        f.setblocking(False)
        f.connect_ex(hole.getsockname())
        fillers.append(f)
    try:
        stuck = socket.create_connection(("127.0.0.1", relay.ports["socks"]), timeout=10)
        ip = socket.inet_aton("127.0.0.2")
        stuck.sendall(b"\x04\x01" + hole.getsockname()[1].to_bytes(2, "big") + ip + b"\x00")
        # Meanwhile the same row serves others at once.
        o = origins("127.0.0.2", "two")
        t0 = time.monotonic()
        r = curl("--socks4", f"127.0.0.1:{relay.ports['socks']}", f"http://127.0.0.2:{o.port}/meanwhile", timeout=10)
        assert r.returncode == 0 and r.stdout == b"two says /meanwhile\n", r.stderr
        assert time.monotonic() - t0 < 5
        stuck.close()
    finally:
        hole.close()
        for f in fillers:
            f.close()


def listening_ports_of(pid: int) -> set[int]:
    """Ports on 127.0.0.1 that the process listens on (sockets matched by inode)."""
    inodes = set()
    for fd in Path(f"/proc/{pid}/fd").iterdir():
        try:
            target = os.readlink(fd)
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    ports = set()
    for line in Path("/proc/net/tcp").read_text().splitlines()[1:]:
        parts = line.split()
        if parts[3] == "0A" and parts[9] in inodes and parts[1].startswith("0100007F:"):
            ports.add(int(parts[1].split(":")[1], 16))
    return ports


def test_socks4_bind_relays_the_incoming_connection(relay):
    # The client waits on its own port; the relay listens for the remote side and connects it through.
    client_listener = socket.socket()
    client_listener.bind(("127.0.0.1", 0))
    client_listener.listen(1)
    client_listener.settimeout(10)
    wait_port = client_listener.getsockname()[1]
    before = listening_ports_of(relay.proc.pid)
    with socket.create_connection(("127.0.0.1", relay.ports["socks"]), timeout=10) as s:
        assert len(s.recv(8)) == 8
        s.sendall(b"\x04\x02" + wait_port.to_bytes(2, "big") + socket.inet_aton("127.0.0.2") + b"\x00")
        opened = wait_until(lambda: listening_ports_of(relay.proc.pid) - before, 10)
        assert opened and len(opened) == 1
        remote = socket.create_connection(("127.0.0.1", opened.pop()), timeout=10)
        inbound, _ = client_listener.accept()
        remote.sendall(b"from the remote side")
        assert inbound.recv(100) == b"from the remote side"
        inbound.sendall(b"and back")
        assert remote.recv(100) == b"and back"
        inbound.close()
        remote.close()
    client_listener.close()
