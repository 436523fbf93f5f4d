"""The office's mail end to end: swaks and smtplib deliver through the SMTP row, poplib and fetchmail read
it back through the POP3 row, byte for byte; the outgoing queue, the relay rules, DELE/RSET and a crash
right after "250 OK".

Users come from a data file written through the directory (its fixture tool). Each user's machine is its
own loopback address, because a POP3 login is bound to the client record of the peer address:
anna 127.0.0.2, bob 127.0.0.3, carl 127.0.0.1 (tools that cannot pick their source address, such as
fetchmail, connect from 127.0.0.1). 127.0.0.9 is a peer the directory does not know.

The other mail test files import the helpers from here.
"""

from __future__ import annotations

import email.encoders
import email.mime.application
import email.mime.multipart
import email.mime.text
import email.policy
import os
import poplib
import random
import signal
import smtplib
import socket
import subprocess
import time
from pathlib import Path

import pytest

from conftest import LOOPBACK, Home, KestrixServer, free_tcp_port, kestrix_binary, wait_until

DOMAIN = "kestrix.lan"
USERS = {
    # name: (machine address, mail password)
    "anna": ("127.0.0.2", "anna-pw"),
    "bob": ("127.0.0.3", "bob-pw"),
    "carl": ("127.0.0.1", "carl-pw"),
}
UNKNOWN_PEER = "127.0.0.9"
IO_TIMEOUT = 30.0


# -- the server -----------------------------------------------------------------------------------------
def write_directory(home: Home) -> None:
    """Kestrix.dat with the three users, every right, mail enabled, through the directory's fixture tool."""
    tool = Path(os.environ.get("KESTRIX_BIN_DIR") or Path(kestrix_binary()).parent) / "kestrix-directory-fixture"
    assert tool.exists(), f"the directory's fixture tool {tool} is not built"
    spec = ["corporate Office 0x3FFF"]
    for name, (address, password) in USERS.items():
        spec.append(f"user {name} Office 0x3FFF {address}")
        spec.append(f"mail {name} {name} {password}")
    home.path.mkdir(parents=True, exist_ok=True)

    def write(lines: list[str]) -> subprocess.CompletedProcess:
        return subprocess.run([str(tool), str(home.path)], input="\n".join(lines) + "\n", text=True,
                              capture_output=True, timeout=60)

    run = write(spec)
    assert run.returncode == 0, f"the directory's fixture tool could not write the users:\n{run.stderr}"


class MailServer:
    """kestrix with an SMTP and a POP3 row on free ports, over a home with the test users."""

    def __init__(self, home: Home, env: dict[str, str] | None = None):
        self.home = home
        self.smtp_port = free_tcp_port()
        self.pop3_port = free_tcp_port()
        self.env = env or {}
        write_directory(home)
        home.write_registry(home.registry({"smtp": self.smtp_port, "pop3": self.pop3_port}))
        self.server: KestrixServer | None = None

    def start(self) -> "MailServer":
        self.server = KestrixServer(self.home, env=self.env)
        self.server.wait_started([self.smtp_port, self.pop3_port])
        # The directory is loaded once a known client gets its own greeting.
        assert wait_until(lambda: _greets(self.pop3_port, USERS["carl"][0]), 30), \
            "no POP3 greeting for a directory user: does the program load the directory's data file?"
        return self

    def stop(self) -> None:
        if self.server:
            self.server.stop()
            self.server.check_clean_exit()
            self.server = None

    def kill(self) -> None:
        """SIGKILL: no orderly exit, nothing flushed by the program."""
        assert self.server
        self.server.proc.send_signal(signal.SIGKILL)
        self.server.proc.wait(30)
        self.server.returncode = self.server.proc.returncode
        self.server._stderr.close()
        self.server = None

    def mailbox_root(self) -> Path:
        return self.home.path / "MailBox"

    def queued_files(self) -> list[bytes]:
        queue = self.mailbox_root() / "FFFFFFF0"
        return [p.read_bytes() for p in sorted(queue.glob("*.MSG"))] if queue.exists() else []


def _greets(port: int, source: str) -> bool:
    try:
        with socket.create_connection((LOOPBACK, port), 5, source_address=(source, 0)) as s:
            s.settimeout(5)
            return s.recv(100).startswith(b"+OK")
    except OSError:
        return False


@pytest.fixture
def mail(home):
    servers: list[MailServer] = []

    def make(env: dict[str, str] | None = None) -> MailServer:
        m = MailServer(home, env)
        servers.append(m)
        return m.start()

    yield make
    for m in servers:
        m.stop()


# -- clients ----------------------------------------------------------------------------------------------
class SourcePOP3(poplib.POP3):
    """poplib from a chosen loopback address (the login is bound to the peer address)."""

    def __init__(self, port: int, source: str):
        self._source = source
        super().__init__(LOOPBACK, port, timeout=IO_TIMEOUT)

    def _create_socket(self, timeout):
        return socket.create_connection((self.host, self.port), timeout, source_address=(self._source, 0))


def pop3_login(m: MailServer, user: str) -> SourcePOP3:
    address, password = USERS[user]
    pop = SourcePOP3(m.pop3_port, address)
    pop.user(user)
    pop.pass_(password)
    return pop


def smtp_client(m: MailServer, source: str) -> smtplib.SMTP:
    return smtplib.SMTP(LOOPBACK, m.smtp_port, timeout=IO_TIMEOUT, source_address=(source, 0))


def raw_retr(m: MailServer, user: str, number: int) -> bytes:
    """RETR over a plain socket: the message bytes exactly as sent, transparency dots removed."""
    address, password = USERS[user]
    with socket.create_connection((LOOPBACK, m.pop3_port), IO_TIMEOUT, source_address=(address, 0)) as s:
        f = s.makefile("rb")
        assert f.readline().startswith(b"+OK")
        for cmd in (f"USER {user}", f"PASS {password}"):
            s.sendall(cmd.encode() + b"\r\n")
            assert f.readline().startswith(b"+OK"), cmd
        s.sendall(f"RETR {number}\r\n".encode())
        assert f.readline().startswith(b"+OK")
        out = bytearray()
        at_line_start = True
        while True:
            line = f.readline()
            assert line, "connection closed inside RETR"
            if at_line_start and line == b".\r\n":
                break
            if at_line_start and line.startswith(b"."):
                line = line[1:]
            out += line
            at_line_start = line.endswith(b"\n")
        s.sendall(b"QUIT\r\n")
        f.readline()
        return bytes(out)


def swaks(m: MailServer, source: str, to: list[str], body: str | None = None,
          extra: list[str] | None = None) -> subprocess.CompletedProcess:
    args = ["swaks", "--server", f"{LOOPBACK}:{m.smtp_port}", "--local-interface", source, "--helo", "pc.office",
            "--from", f"sender@{DOMAIN}", "--to", ",".join(to), "--timeout", "30"]
    if body is not None:
        args += ["--body", body]
    args += extra or []
    return subprocess.run(args, capture_output=True, text=True, timeout=120)


def smtp_wire(text: bytes) -> bytes:
    """What smtplib sends (and the store keeps) for a message of CR LF lines: a final CR LF added."""
    return text if text.endswith(b"\r\n") else text + b"\r\n"


# -- tests ------------------------------------------------------------------------------------------------
def test_two_local_users_and_an_outside_address_round_trip(mail):
    m = mail()
    # swaks from anna's machine: EHLO is refused, it falls back to HELO.
    r = swaks(m, USERS["anna"][0], [f"anna@{DOMAIN}", f"bob@{DOMAIN}", "far@away.example"],
              body="Hello from swaks\n.leading dot\n..two dots\n.\nend")
    assert r.returncode == 0, r.stdout + r.stderr
    assert "500 Syntax error, command unrecognized" in r.stdout  # EHLO
    assert "250 OK" in r.stdout

    # smtplib from bob's machine: 8-bit text, dot lines, and a 5 MB attachment.
    # smtplib sends a bytes message as it is: its lines end in CR LF, as the protocol wants.
    body = ("Grüße aus dem Büro, 8 bit: \xe9\xe8\r\n"
            ".\r\n"
            "..\r\n"
            ". starts with a dot\r\n"
            "line\rwith a lone CR\r\n").encode("utf-8")
    text = (b"From: bob@kestrix.lan\r\nTo: anna@kestrix.lan\r\nSubject: eight bit\r\n\r\n" + body)
    attachment = random.Random(7).randbytes(5 * 1024 * 1024)
    big = email.mime.multipart.MIMEMultipart()
    big["From"], big["To"], big["Subject"] = f"bob@{DOMAIN}", f"anna@{DOMAIN}", "five megabytes"
    big.attach(email.mime.text.MIMEText("see attachment\n.\n"))
    part = email.mime.application.MIMEApplication(attachment, Name="blob.bin")
    big.attach(part)
    big_bytes = big.as_bytes(policy=email.policy.SMTP)
    with smtp_client(m, USERS["bob"][0]) as smtp:
        assert smtp.sendmail(f"bob@{DOMAIN}", [f"anna@{DOMAIN}", f"bob@{DOMAIN}"], text) == {}
        assert smtp.sendmail(f"bob@{DOMAIN}", [f"anna@{DOMAIN}"], big_bytes) == {}

    # anna has three messages, in order; the raw bytes are what was sent.
    pop = pop3_login(m, "anna")
    assert pop.stat()[0] == 3
    first = b"\r\n".join(pop.retr(1)[1])
    assert b"Hello from swaks\r\n.leading dot\r\n..two dots\r\n.\r\nend" in first
    assert pop.retr(2)[1] == smtp_wire(text).split(b"\r\n")[:-1]
    pop.quit()
    assert raw_retr(m, "anna", 2) == smtp_wire(text)
    got_big = raw_retr(m, "anna", 3)
    assert got_big == smtp_wire(big_bytes)
    parsed = email.message_from_bytes(got_big)
    assert parsed.get_payload()[1].get_payload(decode=True) == attachment

    # bob got his copies of the first two messages.
    pop = pop3_login(m, "bob")
    assert pop.stat()[0] == 2
    pop.quit()

    # The outside address went to the outgoing queue, once, with only that recipient left.
    queued = m.queued_files()
    assert len(queued) == 1
    assert b"<far@away.example>" in queued[0] and b"anna@kestrix.lan>" not in queued[0]


def test_fetchmail_reads_the_mail_back(mail, tmp_path):
    m = mail()
    text = b"Subject: for fetchmail\r\n\r\nfirst line\r\n.dot line\r\n\r\nlast line\r\n"
    with smtp_client(m, USERS["anna"][0]) as smtp:
        smtp.sendmail(f"anna@{DOMAIN}", [f"carl@{DOMAIN}"], text)
    out = tmp_path / "delivered"
    rc = tmp_path / "fetchmailrc"
    rc.write_text(f'poll {LOOPBACK} port {m.pop3_port} proto pop3 timeout 30\n'
                  f'  user carl password {USERS["carl"][1]} fetchall nokeep sslproto ""\n'
                  f'  mda "cat >> {out}"\n')
    rc.chmod(0o600)
    env = dict(os.environ, HOME=str(tmp_path))
    run = subprocess.run(["fetchmail", "-f", str(rc), "--nosyslog", "-N", "-v"], capture_output=True, text=True,
                         env=env, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    delivered = out.read_bytes()
    # fetchmail puts its own Received header first and hands the MDA LF line ends.
    assert delivered.endswith(text.replace(b"\r\n", b"\n"))
    # nokeep: the maildrop is empty now.
    pop = pop3_login(m, "carl")
    assert pop.stat() == (0, 0)
    pop.quit()


def test_dele_then_quit_removes_and_rset_restores(mail):
    m = mail()
    with smtp_client(m, USERS["bob"][0]) as smtp:
        for i in range(3):
            smtp.sendmail(f"bob@{DOMAIN}", [f"anna@{DOMAIN}"], f"Subject: {i}\r\n\r\nmessage {i}\r\n".encode())
    pop = pop3_login(m, "anna")
    assert pop.stat()[0] == 3
    pop.dele(2)
    assert pop.stat()[0] == 2
    with pytest.raises(poplib.error_proto, match="deleted"):
        pop.retr(2)
    pop.rset()
    assert pop.stat()[0] == 3
    pop.dele(2)
    pop.quit()

    pop = pop3_login(m, "anna")
    assert pop.stat()[0] == 2
    assert [pop.retr(n)[1][-1] for n in (1, 2)] == [b"message 0", b"message 2"]
    uids = [u.split()[1] for u in pop.uidl()[1]]
    assert len(set(uids)) == 2
    # A session that marks and then loses its connection deletes nothing.
    pop.dele(1)
    pop.sock.close()
    pop = pop3_login(m, "anna")
    assert pop.stat()[0] == 2
    pop.quit()


def test_login_is_bound_to_the_machine(mail):
    m = mail()
    pop = SourcePOP3(m.pop3_port, USERS["bob"][0])
    with pytest.raises(poplib.error_proto, match="doesn't get his mail here"):
        pop.user("anna")
    pop.user("bob")
    with pytest.raises(poplib.error_proto, match="invalid password"):
        pop.pass_("wrong")
    pop.quit()


def test_unknown_peer_cannot_relay_but_can_deliver_locally(mail):
    m = mail()
    r = swaks(m, UNKNOWN_PEER, ["victim@far.example"])
    assert r.returncode != 0
    assert "550 relaying denied" in r.stdout
    r = swaks(m, UNKNOWN_PEER, [f"anna@{DOMAIN}"], body="from outside")
    assert r.returncode == 0, r.stdout + r.stderr
    pop = pop3_login(m, "anna")
    assert pop.stat()[0] == 1
    pop.quit()
    assert m.queued_files() == []
    # Traffic lines: the unknown peer under its address, the user under its name, never a password.
    log = m.server.wait_log(f"Mail,anna,{m.pop3_port},pop3,")
    assert log and f"Mail,{UNKNOWN_PEER},{m.smtp_port},smtp," in log and "RCPT TO:<victim@far.example>" in log
    assert "PASS xxxxxxx" in log and USERS["anna"][1] not in log


def test_mail_to_a_fax_number_is_refused_clearly(mail):
    m = mail()
    with smtp_client(m, USERS["anna"][0]) as smtp:
        with pytest.raises(smtplib.SMTPRecipientsRefused) as refused:
            smtp.sendmail(f"anna@{DOMAIN}", [f"0123456@{DOMAIN}"], b"Subject: fax\r\n\r\npage\r\n")
    code, text = refused.value.recipients[f"0123456@{DOMAIN}"]
    assert code == 550 and b"fax" in text


def test_a_message_acknowledged_with_250_survives_kill_9(home):
    m = MailServer(home)
    m.start()
    text = b"Subject: durable\r\n\r\nstill here after the crash\r\n"
    smtp = smtp_client(m, USERS["anna"][0])
    smtp.helo("pc")
    smtp.mail(f"anna@{DOMAIN}")
    smtp.rcpt(f"bob@{DOMAIN}")
    code, _ = smtp.data(text)
    assert code == 250
    m.kill()  # at once after the reply: nothing may depend on an orderly exit
    smtp.close()
    m.start()
    try:
        assert raw_retr(m, "bob", 1) == text
    finally:
        m.stop()
