"""Byte relays through the real binary: the telnet gateway's host prompt, a port-forwarding row and a fixed
relay row carrying 10 MB each way byte-exact with half-closes passed on, either side closing mid-transfer
(the other side is closed and no thread is left behind), and the audio-stream row's header handling."""

from __future__ import annotations

import hashlib
import socket
import socketserver
import struct
import threading
import time
from pathlib import Path

import pytest

import kx_registry
from conftest import wait_until

BIG = 10 * 1024 * 1024


def blob(size: int) -> bytes:
    block = hashlib.sha512(b"streams").digest() * 1024
    return (block * (size // len(block) + 1))[:size]


class Upstream(socketserver.ThreadingTCPServer):
    """A loopback server whose behaviour per connection is the handler function given."""
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address: str, behave):
        self.behave = behave
        self.events: list[str] = []
        super().__init__((address, 0), _UpstreamHandler)
        self.port = self.server_address[1]
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def close(self):
        self.shutdown()
        self.server_close()


class _UpstreamHandler(socketserver.BaseRequestHandler):
    def handle(self):
        try:
            self.server.behave(self.request, self.server.events)
        except OSError as e:
            self.server.events.append(f"error {e.__class__.__name__}")


def echo(conn: socket.socket, events):
    """Echoes until the client's end of data, then closes (like `cat`)."""
    total = 0
    while True:
        data = conn.recv(65536)
        if not data:
            break
        total += len(data)
        conn.sendall(data)
    events.append(f"echoed {total}")


def endless_source(conn: socket.socket, events):
    chunk = blob(65536)
    try:
        while True:
            conn.sendall(chunk)
    except OSError:
        events.append("source stopped")


def sink_then_close(conn: socket.socket, events):
    got = 0
    while got < 1024 * 1024:
        data = conn.recv(65536)
        if not data:
            break
        got += len(data)
    events.append("sink closed")
    conn.close()


@pytest.fixture
def upstreams():
    made: list[Upstream] = []

    def make(behave, address="127.0.0.2"):
        u = Upstream(address, behave)
        made.append(u)
        return u

    yield make
    for u in made:
        u.close()


def u32(n: int) -> bytes:
    return struct.pack("<I", n)


def addr(text: str) -> int:
    return struct.unpack(">I", socket.inet_aton(text))[0]


def thread_count(pid: int) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("Threads:"):
            return int(line.split()[1])
    raise AssertionError("no thread count")


def round_trip(port: int, payload: bytes) -> bytes:
    """Sends payload while reading, then half-closes and reads to the end."""
    got = bytearray()
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        def send():
            s.sendall(payload)
            s.shutdown(socket.SHUT_WR)

        sender = threading.Thread(target=send)
        sender.start()
        while True:
            data = s.recv(262144)
            if not data:
                break
            got += data
        sender.join()
    return bytes(got)


def registry_with_generic_row(home, port: int, to_host: str, to_port: int):
    reg = home.registry({})
    kx_registry.set_protocol_row(reg, 14, "generic", port, to_port, 0x21000, 0x2, "Generic", to_host)
    return reg


def test_fixed_relay_row_ten_megabytes_each_way(kestrix, home, free_port, upstreams):
    up = upstreams(echo)
    port = free_port()
    server = kestrix(rows={"generic": port}, registry=registry_with_generic_row(home, port, "127.0.0.2", up.port))
    idle = thread_count(server.proc.pid)
    payload = blob(BIG)
    got = round_trip(port, payload)
    assert len(got) == len(payload)
    assert hashlib.sha256(got).digest() == hashlib.sha256(payload).digest()
    assert wait_until(lambda: f"echoed {BIG}" in up.events, 10)
    assert wait_until(lambda: thread_count(server.proc.pid) == idle, 10), thread_count(server.proc.pid)


def test_forwarding_row(kestrix, home, free_port, upstreams):
    up = upstreams(echo)
    port = free_port()
    reg = home.registry({"irc": port})
    reg.set(kx_registry.PRODUCT_KEY, "intranet_first", u32(addr("127.0.0.0")))
    reg.set(kx_registry.PRODUCT_KEY, "intranet_last", u32(addr("127.255.255.255")))
    key = kx_registry.FORWARD_KEY + "\\Table_0"
    reg.set(key, "lst_indi", u32(0))
    reg.set(key, "lst_port", u32(port))
    reg.set(key, "type", struct.pack("<H", 0))
    reg.set(key, "flush", bytes([1]))  # for clients inside the intranet range
    reg.set(key, "port_to", u32(up.port))
    reg.set(key, "range_first", u32(addr("127.0.0.0")))
    reg.set(key, "range_last", u32(addr("127.255.255.255")))
    reg.set(key, "range_mask", u32(0))
    reg.set(key, "send_to", "127.0.0.2")
    kestrix(rows={"irc": port}, registry=reg)
    payload = blob(BIG)[::-1]
    got = round_trip(port, payload)
    assert hashlib.sha256(got).digest() == hashlib.sha256(payload).digest()


def test_client_closing_mid_transfer_closes_the_server(kestrix, home, free_port, upstreams):
    up = upstreams(endless_source)
    port = free_port()
    server = kestrix(rows={"generic": port}, registry=registry_with_generic_row(home, port, "127.0.0.2", up.port))
    idle = thread_count(server.proc.pid)
    for _ in range(3):
        with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
            got = 0
            while got < 2 * 1024 * 1024:
                data = s.recv(65536)
                assert data
                got += len(data)
    assert wait_until(lambda: up.events.count("source stopped") == 3, 15), up.events
    assert wait_until(lambda: thread_count(server.proc.pid) == idle, 15), thread_count(server.proc.pid)


def test_server_closing_mid_transfer_closes_the_client(kestrix, home, free_port, upstreams):
    up = upstreams(sink_then_close)
    port = free_port()
    server = kestrix(rows={"generic": port}, registry=registry_with_generic_row(home, port, "127.0.0.2", up.port))
    idle = thread_count(server.proc.pid)
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        chunk = blob(65536)
        ended = False
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                s.sendall(chunk)
            except (BrokenPipeError, ConnectionResetError):
                ended = True
                break
            s.setblocking(False)
            try:
                if s.recv(1) == b"":
                    ended = True
                    break
            except BlockingIOError:
                pass
            except ConnectionResetError:
                ended = True
                break
            finally:
                s.setblocking(True)
        assert ended
    assert "sink closed" in up.events
    assert wait_until(lambda: thread_count(server.proc.pid) == idle, 15), thread_count(server.proc.pid)


def test_unreachable_destination_closes_the_client(kestrix, home, free_port):
    # Nobody listens there: the connect fails and the client is closed, nothing lingers.
    dead = free_port()
    port = free_port()
    server = kestrix(rows={"generic": port}, registry=registry_with_generic_row(home, port, "127.0.0.2", dead))
    idle = thread_count(server.proc.pid)
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.settimeout(30)
        assert s.recv(10) == b""
    assert wait_until(lambda: thread_count(server.proc.pid) == idle, 15)


def read_exact(s: socket.socket, n: int) -> bytes:
    got = b""
    while len(got) < n:
        data = s.recv(n - len(got))
        assert data, f"closed after {got!r}"
        got += data
    return got


def test_telnet_host_prompt(kestrix, home, free_port, upstreams):
    up = upstreams(echo)
    port = free_port()
    reg = home.registry({"telnet": port}, upstream={"telnet": up.port})
    server = kestrix(rows={"telnet": port}, registry=reg)
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        assert read_exact(s, 24) == b" Tavlin-Share - Vasker\r\n"
        s.sendall(b"\r")
        assert read_exact(s, 8) == b"\r\nTest> "
        for key in [b"1", b"2", b"7", b".", b"0", b".", b"0", b".", b"9", b"\b", b"2"]:
            s.sendall(key)
            assert read_exact(s, 1) == key  # each key is echoed before the next is typed
        s.sendall(b"\r")
        assert read_exact(s, 1) == b"\r"
        assert server.wait_log(f"Web,127.0.0.1,{up.port},telnet,127.0.0.2,CONNECT")
        s.sendall(b"hello\r\n")
        assert read_exact(s, 7) == b"hello\r\n"
    # A client in line mode types the whole host at once.
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        read_exact(s, 24)
        s.sendall(b"127.0.0.2\r\n")
        line = f"Web,127.0.0.1,{up.port},telnet,127.0.0.2,CONNECT"
        assert wait_until(lambda: server.home.log().count(line) == 2, 10)
        s.sendall(b"line mode\r\n")
        assert read_exact(s, 11) == b"line mode\r\n"


def pna_record(kind: int, data: bytes) -> bytes:
    return struct.pack(">HB", len(data) + 1, kind) + data


def test_audio_stream_header_and_port_rewrite(kestrix, home, free_port, upstreams):
    seen: list[bytes] = []

    def audio_server(conn, events):
        data = conn.recv(4096)
        seen.append(data)
        conn.sendall(b"ok")
        conn.recv(1)

    up = upstreams(audio_server)
    port = free_port()
    server = kestrix(rows={"real audio": port}, registry=home.registry({"real audio": port}))
    client_udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    client_udp.bind(("127.0.0.1", 0))
    client_udp.settimeout(10)
    udp_port = client_udp.getsockname()[1]
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        assert read_exact(s, 4) == b"\x00\x02\x01\x01"
        header = (pna_record(1, b"\x01") + pna_record(2, b"127.0.0.2") + pna_record(3, struct.pack(">H", up.port))
                  + pna_record(0, b""))
        ports = b"PNA\x00\x0a" + struct.pack(">HHH", 1, 2, udp_port) + struct.pack(">HH", 0, 0)
        s.sendall(header + ports)
        assert read_exact(s, 4) == b"\x00\x02\x06\x00"  # connected
        assert read_exact(s, 2) == b"ok"
        assert wait_until(lambda: seen, 10)
        relayed = seen[0]
        assert relayed[:5] == b"PNA\x00\x0a" and len(relayed) == len(ports)
        relay_port = struct.unpack(">H", relayed[9:11])[0]
        assert relay_port not in (0, udp_port)
        # The server's datagrams to the relay's port reach the client's own port.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as server_udp:
            server_udp.bind(("127.0.0.2", 0))
            server_udp.sendto(b"audio frame", ("127.0.0.1", relay_port))
            data, _ = client_udp.recvfrom(100)
            assert data == b"audio frame"
        s.sendall(b"x")
    client_udp.close()


def test_audio_stream_header_past_the_chunk_closes(kestrix, home, free_port):
    port = free_port()
    server = kestrix(rows={"real audio": port}, registry=home.registry({"real audio": port}))
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        assert read_exact(s, 4) == b"\x00\x02\x01\x01"
        s.sendall(pna_record(2, b"127.0.0.2") + b"\x00\x40\x03\x1b")  # a record of 63 bytes, 1 present
        s.settimeout(10)
        assert s.recv(100) == b""
    assert server.wait_log("malformed audio stream header")


def test_stop_with_connections_open(kestrix, home, free_port, upstreams):
    up = upstreams(echo)
    port = free_port()
    server = kestrix(rows={"generic": port}, registry=registry_with_generic_row(home, port, "127.0.0.2", up.port))
    conns = [socket.create_connection(("127.0.0.1", port), timeout=10) for _ in range(3)]
    for c in conns:
        c.sendall(b"ping\n")
        assert read_exact(c, 5) == b"ping\n"
    assert server.stop() == 0
    server.check_clean_exit()
    for c in conns:
        c.settimeout(10)
        try:
            assert c.recv(10) == b""
        except ConnectionResetError:
            pass
        c.close()
