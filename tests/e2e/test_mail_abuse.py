"""The SMTP and POP3 servers against hostile and careless clients: smuggling payloads, over-long lines, an
over-size message, ten thousand recipients, binary garbage, a client gone mid-DATA, the seventeenth
session and a client that says nothing. Each gets its answer, nothing is lost or invented, and the server
goes on serving the others."""

from __future__ import annotations

import socket
import time

import pytest

from conftest import LOOPBACK, wait_until
from test_mail_delivery import (DOMAIN, IO_TIMEOUT, USERS, MailServer, mail, pop3_login,  # noqa: F401
                                raw_retr, smtp_client)

ANNA = USERS["anna"][0]


class Line:
    """A raw SMTP client: exact bytes out, reply lines in."""

    def __init__(self, m: MailServer, source: str = ANNA, port: int | None = None):
        self.sock = socket.create_connection((LOOPBACK, port or m.smtp_port), IO_TIMEOUT, source_address=(source, 0))
        self.f = self.sock.makefile("rb")

    def send(self, data: bytes) -> None:
        self.sock.sendall(data)

    def reply(self) -> bytes:
        line = self.f.readline()
        assert line, "connection closed"
        return line

    def replies(self, n: int) -> list[bytes]:
        return [self.reply() for _ in range(n)]

    def close(self) -> None:
        self.f.close()
        self.sock.close()


def open_transaction(m: MailServer, rcpt: str = f"bob@{DOMAIN}") -> Line:
    c = Line(m)
    assert c.reply().startswith(b"220 ")
    c.send(b"HELO pc\r\nMAIL FROM:<anna@kestrix.lan>\r\nRCPT TO:<" + rcpt.encode() + b">\r\nDATA\r\n")
    assert c.replies(4)[-1].startswith(b"354 ")
    return c


SMUGGLED = b"MAIL FROM:<evil@kestrix.lan>\r\nRCPT TO:<carl@kestrix.lan>\r\nDATA\r\nforged\r\n"


@pytest.mark.parametrize("payload", [
    b"a\n.\r\n" + SMUGGLED,
    b"a\r.\n" + SMUGGLED,
    b"a\n.\n" + SMUGGLED,
    b"x" * 4095 + b".\r\n" + SMUGGLED,
    b"x" * 4093 + b"\r\n" + b"y" * 4095 + b".\r\n" + SMUGGLED,
], ids=["lf-dot-crlf", "cr-dot-lf", "lf-dot-lf", "4095-then-dot", "crlf-4095-then-dot"])
def test_smuggling_payloads_stay_inside_one_message(mail, payload):
    m = mail()
    c = open_transaction(m)
    c.send(b"Subject: smuggle\r\n\r\n" + payload + b"\r\n.\r\nQUIT\r\n")
    assert c.reply() == b"250 OK\r\n"
    assert c.reply().startswith(b"221 ")
    c.close()
    pop = pop3_login(m, "bob")
    assert pop.stat()[0] == 1
    pop.quit()
    assert raw_retr(m, "bob", 1) == b"Subject: smuggle\r\n\r\n" + payload + b"\r\n"
    pop = pop3_login(m, "carl")
    assert pop.stat()[0] == 0, "the smuggled message was delivered"
    pop.quit()


def test_hostile_commands_each_get_their_answer(mail):
    m = mail()
    c = Line(m)
    c.reply()
    # A 100 KB command line is one error, never run in pieces.
    c.send(b"NOOP " + b"x" * (100 * 1024) + b"QUIT\r\n")
    assert c.reply() == b"500 Syntax error, command line too long\r\n"
    # Binary garbage: every line gets its 500, the session lives on.
    garbage = bytes((i * 131 + 7) & 0xFF for i in range(4000)).replace(b"\n", b"")
    c.send(garbage + b"\r\n\x00\x00\xff\r\n")
    assert c.replies(2) == [b"500 Syntax error, command unrecognized\r\n"] * 2
    c.send(b"HELO pc\r\n")
    assert c.reply().startswith(b"250 ")
    # Ten thousand recipients: the first thousand are taken, the rest get 452.
    c.send(b"MAIL FROM:<anna@kestrix.lan>\r\n")
    assert c.reply() == b"250 OK\r\n"
    got = []
    for _ in range(20):  # in batches, so neither side's buffers fill while the other waits
        c.send(b"RCPT TO:<bob@kestrix.lan>\r\n" * 500)
        got += c.replies(500)
    assert got.count(b"250 OK\r\n") == 1000
    assert got.count(b"452 Too many recipients\r\n") == 9000
    c.send(b"DATA\r\none copy\r\n.\r\n")
    assert c.replies(2)[1] == b"250 OK\r\n"
    c.send(b"QUIT\r\n")
    c.reply()
    c.close()
    pop = pop3_login(m, "bob")
    assert pop.stat()[0] == 1
    pop.quit()


def test_an_over_size_message_is_refused_after_its_data(mail):
    m = mail()
    c = open_transaction(m)
    line = b"z" * 998 + b"\r\n"
    chunk = line * 1024  # 1 MB
    for _ in range(33):
        c.send(chunk)
    c.send(b".\r\n")
    assert c.reply() == b"552 Requested mail action aborted: exceeded storage allocation\r\n"
    # The session goes on: a normal message right after is stored.
    c.send(b"MAIL FROM:<anna@kestrix.lan>\r\nRCPT TO:<bob@kestrix.lan>\r\nDATA\r\nsmall\r\n.\r\n")
    assert c.replies(4)[-1] == b"250 OK\r\n"
    c.close()
    pop = pop3_login(m, "bob")
    assert pop.stat()[0] == 1
    pop.quit()


def test_a_client_gone_mid_data_stores_nothing(mail):
    m = mail()
    c = open_transaction(m)
    c.send(b"Subject: half\r\n\r\n" + b"partial\r\n" * 1000 + b"no line end")
    c.sock.shutdown(socket.SHUT_RDWR)
    c.close()
    other = open_transaction(m, f"anna@{DOMAIN}")
    other.send(b"complete\r\n.\r\n")
    assert other.reply() == b"250 OK\r\n"
    other.close()
    pop = pop3_login(m, "bob")
    assert pop.stat()[0] == 0
    pop.quit()
    pop = pop3_login(m, "anna")
    assert pop.stat()[0] == 1
    pop.quit()


def test_the_seventeenth_session_is_closed_without_a_word(mail):
    m = mail()
    held = [Line(m) for _ in range(16)]
    for c in held:
        assert c.reply().startswith(b"220 ")
    extra = socket.create_connection((LOOPBACK, m.smtp_port), IO_TIMEOUT, source_address=(ANNA, 0))
    assert extra.recv(100) == b""  # closed, no greeting
    extra.close()
    # POP3 has its own sixteen.
    pop = pop3_login(m, "anna")
    pop.quit()
    # Once one ends, the next connection is served.
    held[0].send(b"QUIT\r\n")
    assert held[0].reply().startswith(b"221 ")
    held[0].close()

    def served() -> bool:
        c = socket.create_connection((LOOPBACK, m.smtp_port), IO_TIMEOUT, source_address=(ANNA, 0))
        try:
            return c.recv(100).startswith(b"220 ")
        finally:
            c.close()

    assert wait_until(served, 10)
    for c in held[1:]:
        c.close()


def test_a_silent_client_is_dropped_after_the_idle_time(mail):
    m = mail(env={"KESTRIX_MAIL_IDLE_MS": "1500"})
    for port in (m.smtp_port, m.pop3_port):
        c = Line(m, port=port)
        c.reply()
        start = time.monotonic()
        assert c.f.readline() == b""  # closed without any reply
        assert 1.0 <= time.monotonic() - start < 20
        c.close()
