"""The scrambling codec between two Kestrix instances on loopback. Instance A takes the LAN client's plain
bytes on its IRC row (bit 0 of the row's flags), scrambles them and relays them to instance B, which
unscrambles them and relays them to the server; replies come back unchanged. A tap between A and B sees
only frames. 10 MB go through byte-exact; plain data sent straight to B is refused."""

from __future__ import annotations

import hashlib
import os
import socket
import struct
import threading

import pytest

import kx_registry
from conftest import Home, KestrixServer, wait_until

IRC_ROW = 10
MAGIC = struct.pack("<I", 0x7D782A5B)
BIG = 10 * 1024 * 1024


def ip(text: str) -> bytes:
    a, b, c, d = (int(x) for x in text.split("."))
    return kx_registry.u32((a << 24) | (b << 16) | (c << 8) | d)


def codec_registry(home: Home, port: int, target_host: str, target_port: int, intranet: tuple[str, str]):
    reg = kx_registry.high_port_registry({"irc": port}, {"irc": target_port}, {"irc": target_host})
    reg.set(kx_registry.PRODUCT_KEY, "Path log file", str(home.log_path))
    reg.set(f"{kx_registry.PROTOCOLS_KEY}\\Port_{IRC_ROW}", "flags", kx_registry.u16(0x3))
    reg.set(kx_registry.PRODUCT_KEY, "intranet_first", ip(intranet[0]))
    reg.set(kx_registry.PRODUCT_KEY, "intranet_last", ip(intranet[1]))
    return reg


class Server:
    """The far server on 127.0.0.2: hashes what it receives and echoes it back."""

    def __init__(self):
        self.sock = socket.create_server(("127.0.0.2", 0))
        self.port = self.sock.getsockname()[1]
        self.received: list[tuple[int, str]] = []
        self.connections = 0
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self._echo, args=(conn,), daemon=True).start()

    def _echo(self, conn: socket.socket):
        digest, total = hashlib.sha256(), 0
        with conn:
            while True:
                data = conn.recv(65536)
                if not data:
                    break
                digest.update(data)
                total += len(data)
                conn.sendall(data)
            conn.shutdown(socket.SHUT_WR)
        self.received.append((total, digest.hexdigest()))

    def close(self):
        self.sock.close()


class Tap:
    """A plain TCP forwarder between the two instances that keeps the first bytes of each direction."""

    def __init__(self, target_port: int):
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.target_port = target_port
        self.upstream_head = b""
        self.upstream_bytes = 0
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            out = socket.create_connection(("127.0.0.1", self.target_port))
            threading.Thread(target=self._pump, args=(conn, out, True), daemon=True).start()
            threading.Thread(target=self._pump, args=(out, conn, False), daemon=True).start()

    def _pump(self, src: socket.socket, dst: socket.socket, upstream: bool):
        while True:
            try:
                data = src.recv(65536)
            except OSError:
                data = b""
            if not data:
                try:
                    dst.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            if upstream:
                if len(self.upstream_head) < 1 << 20:
                    self.upstream_head += data
                self.upstream_bytes += len(data)
            dst.sendall(data)

    def close(self):
        self.sock.close()


@pytest.fixture
def pair(home, tmp_path, free_port):
    server = Server()
    port_b, port_a = free_port(), free_port()
    tap = Tap(port_b)
    # B: its clients are outside its intranet, so it only takes frames; it relays to the far server.
    home_b = Home(tmp_path / "home-b")
    home_b.write_registry(codec_registry(home_b, port_b, "127.0.0.2", server.port, ("10.9.9.9", "10.9.9.9")))
    # A: the LAN side; 127.0.0.1 is inside its intranet, so what it gets is scrambled towards B.
    home.write_registry(codec_registry(home, port_a, "127.0.0.1", tap.port, ("127.0.0.1", "127.0.0.1")))
    b = KestrixServer(home_b).wait_started([port_b])
    a = KestrixServer(home).wait_started([port_a])
    yield a, b, port_a, port_b, tap, server
    for k in (a, b):
        k.stop()
    tap.close()
    server.close()
    for k in (a, b):
        k.check_clean_exit()


def transfer(port: int, payload: bytes) -> bytes:
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        received = bytearray()
        done = threading.Event()

        def read():
            while True:
                data = s.recv(1 << 16)
                if not data:
                    break
                received.extend(data)
            done.set()

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        view = memoryview(payload)
        for i in range(0, len(payload), 1 << 16):
            s.sendall(view[i:i + (1 << 16)])
        s.shutdown(socket.SHUT_WR)
        assert done.wait(120), "the reply did not end"
        return bytes(received)


def test_ten_megabytes_through_a_scrambled_row(pair):
    a, b, port_a, port_b, tap, server = pair
    payload = os.urandom(BIG)
    echoed = transfer(port_a, payload)
    assert len(echoed) == len(payload)
    assert echoed == payload
    assert server.received == [(BIG, hashlib.sha256(payload).hexdigest())]
    # Between the instances there were only frames: the header in front of each chunk, no plain bytes.
    assert tap.upstream_head.startswith(MAGIC)
    assert payload[:64] not in tap.upstream_head
    assert tap.upstream_bytes > BIG


def test_plain_data_straight_to_the_far_side_is_refused(pair):
    a, b, port_a, port_b, tap, server = pair
    with socket.create_connection(("127.0.0.1", port_b), timeout=20) as s:
        s.sendall(b"plain text from outside the intranet\r\n")
        s.settimeout(20)
        assert s.recv(100) == b""
    assert b.wait_log("data is not scrambled for this row")
    # B may have connected on to the far server at once (its row has a fixed host): nothing reached it.
    assert wait_until(lambda: len(server.received) == server.connections, 20)
    assert all(total == 0 for total, _ in server.received)
