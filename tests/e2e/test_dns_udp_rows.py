"""A UDP row other than DNS end to end: the "icq" row with a fixed relay host relays each datagram to that
host and what the host sends back to the client that sent last; datagrams from anyone else are dropped."""

from __future__ import annotations

import socket
import threading

import pytest

import kx_registry

from conftest import free_udp_port
from test_dns_relay import write_directory

UPSTREAM = "127.0.0.2"


class EchoServer:
    """Answers each datagram with "echo:" + the datagram, and also sends "stray" from another port first."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((UPSTREAM, 0))
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.stray = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.stray.bind((UPSTREAM, 0))
        self.seen: list[tuple[bytes, tuple[str, int]]] = []
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while self.running:
            try:
                data, peer = self.sock.recvfrom(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            self.seen.append((data, peer))
            self.stray.sendto(b"stray", peer)
            self.sock.sendto(b"echo:" + data, peer)

    def close(self):
        self.running = False
        self.thread.join(5)
        self.sock.close()
        self.stray.close()


@pytest.fixture
def echo():
    e = EchoServer()
    yield e
    e.close()


def test_fixed_host_row_relays_both_ways(kestrix, home, echo):
    port = free_udp_port()
    write_directory(home)
    reg = home.registry({"icq": port}, upstream={"icq": echo.port}, upstream_host={"icq": UPSTREAM})
    reg.set(kx_registry.PRODUCT_KEY, "Flags", kx_registry.u16(0x4))  # a permanent line: nothing to dial
    kestrix(rows={"icq": port}, registry=reg)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as c:
        c.settimeout(5)
        for i in range(20):
            payload = f"datagram {i}".encode() + bytes(range(256)) * (i % 5)
            c.sendto(payload, ("127.0.0.1", port))
            data, peer = c.recvfrom(4096)
            assert peer == ("127.0.0.1", port)
            assert data == b"echo:" + payload, "the stray datagram from another port never arrives"
    # The upstream saw the datagrams unchanged, all from the relay's one socket.
    assert len(echo.seen) == 20
    assert len({peer for _, peer in echo.seen}) == 1
    assert echo.seen[3][0] == b"datagram 3" + bytes(range(256)) * 3
