"""The text-protocol rows through the real binary: ftplib in active mode with "user@host" listing, fetching
and storing files byte-exact against a loopback FTP server (the relay rewrites PORT and relays the data
connection), poplib with "user#host" against a loopback POP3 server, and smtplib and a news client through
the SMTP and NNTP rows to their configured servers."""

from __future__ import annotations

import ftplib
import hashlib
import io
import poplib
import smtplib
import socket
import socketserver
import threading
import warnings

import pytest

import kx_registry
from conftest import wait_until

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)  # the FTP server library's own imports
    pyftpdlib = pytest.importorskip("pyftpdlib")
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import ThreadedFTPServer


def blob(size: int, seed: bytes) -> bytes:
    block = hashlib.sha512(seed).digest() * 1024
    return (block * (size // len(block) + 1))[:size]


# One origin for the module: a second threaded server of the FTP library in one process drops its
# first sessions while the previous server's threads wind down.
@pytest.fixture(scope="module")
def ftp_origin(tmp_path_factory):
    root = tmp_path_factory.mktemp("ftproot")
    (root / "small.txt").write_bytes(b"hello over ftp\r\n")
    (root / "big.bin").write_bytes(blob(3 * 1024 * 1024 + 17, b"ftp"))
    auth = DummyAuthorizer()
    auth.add_user("anna", "secret", str(root), perm="elradfmw")

    class Handler(FTPHandler):
        # A greeting of several "220-" lines: only the whole of it may be dropped, and nothing after it.
        banner = "Loopback test server\n" + "x" * 80 + "\nready"
        permit_privileged_ports = False

    Handler.authorizer = auth
    server = ThreadedFTPServer(("127.0.0.2", 0), Handler)
    server.root = root
    server.port = server.socket.getsockname()[1]
    t = threading.Thread(target=server.serve_forever, kwargs={"timeout": 0.2}, daemon=True)
    t.start()
    yield server
    server.close_all()


def test_ftp_active_mode_user_at_host(kestrix, home, free_port, ftp_origin):
    port = free_port()
    reg = home.registry({"ftp": port}, upstream={"ftp": ftp_origin.port})
    server = kestrix(rows={"ftp": port}, registry=reg)
    root = ftp_origin.root
    for _ in range(3):  # several sessions: the greeting handling must hold however the bytes arrive
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", port, timeout=30)
        assert ftp.getwelcome() == "220 Tavlin-Share - Vasker FTP server ready."
        ftp.login("anna@127.0.0.2", "secret")
        ftp.set_pasv(False)
        names = ftp.nlst()
        assert sorted(names) == ["big.bin", "small.txt"]
        lines: list[str] = []
        ftp.retrlines("LIST", lines.append)
        assert any("big.bin" in line for line in lines)
        got = bytearray()
        ftp.retrbinary("RETR big.bin", got.extend)
        assert hashlib.sha256(got).digest() == hashlib.sha256((root / "big.bin").read_bytes()).digest()
        small = bytearray()
        ftp.retrbinary("RETR small.txt", small.extend)
        assert bytes(small) == b"hello over ftp\r\n"
        ftp.quit()

    upload = blob(2 * 1024 * 1024 + 3, b"up")
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=30)
    ftp.login("anna@127.0.0.2", "secret")
    ftp.set_pasv(False)
    ftp.storbinary("STOR up.bin", io.BytesIO(upload))
    ftp.quit()
    assert wait_until(lambda: (root / "up.bin").exists() and (root / "up.bin").read_bytes() == upload, 10)

    assert server.wait_log(f"Web,127.0.0.1,{ftp_origin.port},ftp,127.0.0.2,USER anna")
    assert server.wait_log(f"Web,127.0.0.1,{ftp_origin.port},ftp,127.0.0.2,PASS xxxxxxx")
    assert "secret" not in server.home.log()


def read_reply(f) -> str:
    """One FTP reply, multi-line included."""
    line = f.readline().decode()
    if len(line) > 3 and line[3] == "-":
        code = line[:3]
        while True:
            more = f.readline().decode()
            line += more
            if not more or more.startswith(code + " "):
                break
    return line


def test_ftp_port_with_bad_numbers_closes(kestrix, home, free_port, ftp_origin):
    port = free_port()
    reg = home.registry({"ftp": port}, upstream={"ftp": ftp_origin.port})
    server = kestrix(rows={"ftp": port}, registry=reg)
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        f = s.makefile("rb")
        assert read_reply(f).startswith("220 Tavlin-Share")
        s.sendall(b"USER anna@127.0.0.2\r\n")
        assert read_reply(f).startswith("331")
        s.sendall(b"PASS secret\r\n")
        assert read_reply(f).startswith("230")
        s.sendall(b"PORT 127,0,0,1,300,7\r\n")
        assert f.read() == b""  # closed
    assert server.wait_log("malformed PORT command")
    # The row still serves.
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=30)
    ftp.login("anna@127.0.0.2", "secret")
    ftp.quit()


class Pop3Origin(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address):
        self.users: list[str] = []
        self.message = b"From: a@example.org\r\nSubject: hi\r\n\r\n.leading dot\r\nbody\r\n"
        super().__init__((address, 0), Pop3Handler)
        self.port = self.server_address[1]


class Pop3Handler(socketserver.StreamRequestHandler):
    def handle(self):
        srv: Pop3Origin = self.server
        self.wfile.write(b"+OK loopback POP3 ready\r\n")
        while True:
            line = self.rfile.readline()
            if not line:
                return
            cmd = line.decode().strip()
            verb = cmd.split(" ")[0].upper()
            if verb == "USER":
                srv.users.append(cmd[5:])
                self.wfile.write(b"+OK user accepted\r\n")
            elif verb == "PASS":
                self.wfile.write(b"+OK logged in\r\n")
            elif verb == "STAT":
                self.wfile.write(b"+OK 1 %d\r\n" % len(srv.message))
            elif verb == "RETR":
                stuffed = srv.message.replace(b"\r\n.", b"\r\n..")
                if stuffed.startswith(b"."):
                    stuffed = b"." + stuffed
                self.wfile.write(b"+OK message follows\r\n" + stuffed + b".\r\n")
            elif verb == "QUIT":
                self.wfile.write(b"+OK bye\r\n")
                return
            else:
                self.wfile.write(b"-ERR unknown\r\n")


@pytest.fixture
def pop3_origin():
    srv = Pop3Origin("127.0.0.2")
    t = threading.Thread(target=srv.serve_forever, daemon=True)
    t.start()
    yield srv
    srv.shutdown()
    srv.server_close()


def test_pop3_user_hash_host(kestrix, home, free_port, pop3_origin):
    port = free_port()
    reg = home.registry({"pop3": port}, upstream={"pop3": pop3_origin.port})
    server = kestrix(rows={"pop3": port}, registry=reg)
    for _ in range(3):
        pop = poplib.POP3("127.0.0.1", port, timeout=30)
        assert pop.getwelcome() == b"+OK"
        assert pop.user("anna#127.0.0.2").startswith(b"+OK user accepted")
        assert pop.pass_("secret").startswith(b"+OK logged in")
        assert pop.stat() == (1, len(pop3_origin.message))
        resp, lines, _ = pop.retr(1)
        assert b"\r\n".join(lines) + b"\r\n" == pop3_origin.message
        pop.quit()
    assert pop3_origin.users == ["anna"] * 3
    assert server.wait_log(f"Web,127.0.0.1,{pop3_origin.port},pop3,127.0.0.2,USER anna")


def test_pop3_auth_is_refused_and_the_session_goes_on(kestrix, home, free_port, pop3_origin):
    port = free_port()
    reg = home.registry({"pop3": port}, upstream={"pop3": pop3_origin.port})
    kestrix(rows={"pop3": port}, registry=reg)
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        f = s.makefile("rb")
        assert f.readline() == b"+OK\r\n"
        s.sendall(b"AUTH\r\n")
        assert f.readline() == b"-ERR\r\n"
        s.sendall(b"USER bo#127.0.0.2\r\n")
        assert f.readline() == b"+OK user accepted\r\n"
        s.sendall(b"QUIT\r\n")
        assert f.readline() == b"+OK bye\r\n"
    assert wait_until(lambda: pop3_origin.users == ["bo"], 5)


class Scripted(socketserver.ThreadingTCPServer):
    """An upstream that answers each line it reads with the next scripted bytes (sent in one write)."""
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, script: list[bytes]):
        self.script = script
        self.lines: list[bytes] = []
        super().__init__(("127.0.0.2", 0), ScriptedHandler)
        self.port = self.server_address[1]
        threading.Thread(target=self.serve_forever, daemon=True).start()


class ScriptedHandler(socketserver.StreamRequestHandler):
    def handle(self):
        for reply in self.server.script:
            line = self.rfile.readline()
            if not line:
                return
            self.server.lines.append(line)
            self.wfile.write(reply)


@pytest.mark.parametrize("row,user,script,expect", [
    # The server's greeting and its answer to the first command arrive in one piece: only the greeting goes.
    ("ftp", b"USER anna@127.0.0.2\r\n",
     [b"220-Welcome\r\n220-to the test\r\n220 ready\r\n331 need password\r\n", b"230 in\r\n", b"221 bye\r\n"],
     [b"331 need password\r\n", b"230 in\r\n", b"221 bye\r\n"]),
    ("pop3", b"USER anna#127.0.0.2\r\n",
     [b"+OK hello there\r\n+OK user ok\r\n", b"+OK pass ok\r\n", b"+OK bye\r\n"],
     [b"+OK user ok\r\n", b"+OK pass ok\r\n", b"+OK bye\r\n"]),
])
def test_greeting_dropped_exactly_once(kestrix, home, free_port, row, user, script, expect):
    up = Scripted(script)
    try:
        port = free_port()
        kestrix(rows={row: port}, registry=home.registry({row: port}, upstream={row: up.port}))
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            f = s.makefile("rb")
            assert f.readline() in (b"220 Tavlin-Share - Vasker FTP server ready.\r\n", b"+OK\r\n")
            for send, want in zip([user, b"PASS x\r\n", b"QUIT\r\n"], expect):
                s.sendall(send)
                assert f.readline() == want
        assert up.lines[0] in (b"USER anna\r\n",)
    finally:
        up.shutdown()
        up.server_close()


class SmtpOrigin(socketserver.ThreadingTCPServer):
    """Just enough SMTP to take one message."""
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self):
        self.messages: list[bytes] = []
        super().__init__(("127.0.0.2", 0), SmtpHandler)
        self.port = self.server_address[1]
        threading.Thread(target=self.serve_forever, daemon=True).start()


class SmtpHandler(socketserver.StreamRequestHandler):
    def handle(self):
        self.wfile.write(b"220 loopback ESMTP\r\n")
        while line := self.rfile.readline():
            verb = line[:4].upper()
            if verb in (b"EHLO", b"HELO"):
                self.wfile.write(b"250 loopback\r\n")
            elif verb in (b"MAIL", b"RCPT", b"RSET", b"NOOP"):
                self.wfile.write(b"250 ok\r\n")
            elif verb == b"DATA":
                self.wfile.write(b"354 go on\r\n")
                body = b""
                while (data := self.rfile.readline()) not in (b".\r\n", b""):
                    body += data
                self.server.messages.append(body)
                self.wfile.write(b"250 queued\r\n")
            elif verb == b"QUIT":
                self.wfile.write(b"221 bye\r\n")
                return
            else:
                self.wfile.write(b"502 no\r\n")


def test_smtp_row_goes_to_the_configured_server(kestrix, home, free_port):
    up = SmtpOrigin()
    try:
        port = free_port()
        reg = home.registry({"smtp": port}, upstream={"smtp": up.port})
        reg.set(kx_registry.PRODUCT_KEY, "SMTP server", "127.0.0.2")
        server = kestrix(rows={"smtp": port}, registry=reg)
        with smtplib.SMTP("127.0.0.1", port, timeout=30) as smtp:
            smtp.sendmail("a@example.org", ["b@example.org"], "Subject: relayed\r\n\r\nthrough the row\r\n")
        assert wait_until(lambda: up.messages, 10)
        assert b"through the row" in up.messages[0]
        assert server.wait_log(f"Web,127.0.0.1,{up.port},smtp,127.0.0.2,")
    finally:
        up.shutdown()
        up.server_close()


def test_nntp_row_goes_to_the_configured_server(kestrix, home, free_port):
    up = Scripted([b"211 2 1 2 local.test\r\n", b"205 bye\r\n"])
    greeting_sent = []

    class Greeting(ScriptedHandler):
        def handle(self):
            self.wfile.write(b"200 loopback news ready\r\n")
            greeting_sent.append(True)
            super().handle()

    up.RequestHandlerClass = Greeting
    try:
        port = free_port()
        reg = home.registry({"nntp": port}, upstream={"nntp": up.port})
        reg.set(kx_registry.PRODUCT_KEY, "NEWS server", "127.0.0.2")
        kestrix(rows={"nntp": port}, registry=reg)
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            f = s.makefile("rb")
            assert f.readline() == b"200 loopback news ready\r\n"  # the server's own greeting
            s.sendall(b"GROUP local.test\r\n")
            assert f.readline() == b"211 2 1 2 local.test\r\n"
            s.sendall(b"QUIT\r\n")
            assert f.readline() == b"205 bye\r\n"
        assert up.lines == [b"GROUP local.test\r\n", b"QUIT\r\n"]
    finally:
        up.shutdown()
        up.server_close()
