"""The user directory decides who may use which service: a data file written through the directory's own
item store (the fixture tool beside the program) holds a group with HTTP rights for 127.0.0.0/24, a user
at 127.0.0.5 with every right and an outsiders' entry (the range holding 0.0.0.0) with HTTP rights. The real
server loads it at start and every listener asks it about each client.

Tests that need their own users write them first:
    from test_directory_rights import write_directory
    write_directory(home.path, "corporate Office 0x3FFF\nuser anna Office 0x3FFF 127.0.0.2\n")
"""

from __future__ import annotations

import http.server
import os
import re
import shutil
import socket
import struct
import subprocess
import threading
from pathlib import Path

import pytest

from conftest import wait_until
import kx_registry

BODY = b"directory says yes\n"


def fixture_tool() -> str:
    bin_dir = os.environ.get("KESTRIX_BIN_DIR")
    if not bin_dir and os.environ.get("KESTRIX_BIN"):
        bin_dir = str(Path(os.environ["KESTRIX_BIN"]).parent)
    tool = Path(bin_dir or ".") / "kestrix-directory-fixture"
    if not tool.exists():
        pytest.fail(f"{tool} not built")
    return str(tool)


def write_directory(home: Path, spec: str) -> None:
    """home/Kestrix.dat from a fixture spec (see directory/tools/directory_fixture.cpp for its lines)."""
    home.mkdir(parents=True, exist_ok=True)
    subprocess.run([fixture_tool(), str(home)], input=spec.encode(), check=True, timeout=30)


# A corporate entry whose range holds every address, with every right: every client is admitted.
ADMIT_ALL = "corporate Office - 0x3FFF 0.0.0.0 255.255.255.255\n"


class Upstream(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802
        self.send_response(200)
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)

    def log_message(self, *args):
        pass


@pytest.fixture
def upstream():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Upstream)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield server.server_address[1]
    server.shutdown()
    server.server_close()


def curl_through_proxy(source: str, proxy_port: int, url: str) -> tuple[int, bytes]:
    curl = shutil.which("curl")
    assert curl, "curl is needed"
    out = subprocess.run([curl, "-s", "--max-time", "15", "--interface", source, "-x", f"http://127.0.0.1:{proxy_port}",
                          "-o", "-", "-w", "\n%{http_code}", url], capture_output=True, timeout=30)
    body, _, code = out.stdout.rpartition(b"\n")
    return int(code or b"0"), body


def socks4_from(source: str, socks_port: int, target_port: int) -> bytes:
    """Connects from source, sends a SOCKS4 CONNECT to 127.0.0.1:target_port; what came back ("" = closed)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.settimeout(10)
        s.bind((source, 0))
        s.connect(("127.0.0.1", socks_port))
        s.sendall(struct.pack(">BBH4s", 4, 1, target_port, socket.inet_aton("127.0.0.1")) + b"user\0")
        try:
            return s.recv(8)
        except (ConnectionResetError, socket.timeout):
            return b""


def assert_proxied(server, source: str, proxy_port: int, url: str) -> None:
    """The directory admits source to the HTTP row and the page comes through the proxy."""
    code, body = curl_through_proxy(source, proxy_port, url)
    assert (code, body) == (200, BODY), server.home.log()
    assert not re.search(refusal(source, proxy_port, "http"), server.home.log())


def assert_socks_admitted(server, source: str, socks_port: int, target_port: int) -> None:
    """The SOCKS row grants source's request (SOCKS4 reply 90)."""
    reply = socks4_from(source, socks_port, target_port)
    assert reply[:2] == b"\x00\x5a", (reply, server.home.log())


def refusal(client: str, port: int, sign: str) -> str:
    """The listener's log line for a client the directory gives no right to the row."""
    return rf"Sock,{re.escape(client)},{port},{sign},[^\r\n]*refused"


SPEC = """\
corporate Office - 0x0
group LAN Office 0x1 127.0.0.0 127.0.0.255
user anna LAN 0x3FFF 127.0.0.5
group Outsiders Office 0x1 0.0.0.0 0.0.0.0
"""


def test_rights_follow_the_directory(kestrix, home, free_port, upstream):
    http_port, socks_port = free_port(), free_port()
    reg = home.registry({"http": http_port, "socks": socks_port})
    reg.set(kx_registry.PRODUCT_KEY, "intranet_first", kx_registry.u32(0x7F000000))
    reg.set(kx_registry.PRODUCT_KEY, "intranet_last", kx_registry.u32(0x7F0000FF))
    write_directory(home.path, SPEC)
    data_file = (home.path / "Kestrix.dat").read_bytes()
    server = kestrix(rows={"http": http_port, "socks": socks_port}, registry=reg)
    url = f"http://127.0.0.1:{upstream}/page"

    # The user with every right, and a member of the group with HTTP rights, go through the proxy.
    assert_proxied(server, "127.0.0.5", http_port, url)
    assert_proxied(server, "127.0.0.7", http_port, url)

    # The user may use SOCKS; the group member may not, and the refusal is logged.
    assert_socks_admitted(server, "127.0.0.5", socks_port, upstream)
    assert socks4_from("127.0.0.7", socks_port, upstream) == b""
    assert server.wait_log(refusal("127.0.0.7", socks_port, "socks"), regex=True), home.log()
    assert not re.search(refusal("127.0.0.5", socks_port, "socks"), home.log())

    # Outside the LAN range and inside no entry's range: the outsiders' entry answers (HTTP only).
    assert_proxied(server, "127.0.1.9", http_port, url)
    assert socks4_from("127.0.1.9", socks_port, upstream) == b""
    assert server.wait_log(refusal("127.0.1.9", socks_port, "socks"), regex=True), home.log()
    assert not re.search(refusal("127.0.1.9", http_port, "http"), home.log())

    # Nothing changed the directory: the data file is left as it was.
    server.stop()
    assert (home.path / "Kestrix.dat").read_bytes() == data_file


def test_damaged_data_file_is_refused_whole_and_kept(kestrix, home, free_port, upstream):
    http_port = free_port()
    write_directory(home.path, SPEC)
    whole = (home.path / "Kestrix.dat").read_bytes()
    damaged = whole[: len(whole) - 300]
    (home.path / "Kestrix.dat").write_bytes(damaged)
    (home.path / "MailBox" / "00000001").mkdir(parents=True)
    server = kestrix(rows={"http": http_port})
    code, _ = curl_through_proxy("127.0.0.5", http_port, f"http://127.0.0.1:{upstream}/")
    assert code != 200  # no partial directory answers
    server.stop()
    # The mailbox folder the damaged file named survives (no clean after a failed load), and the damaged
    # file is still there: nothing was saved over it.
    assert (home.path / "MailBox" / "00000001").is_dir()
    assert (home.path / "Kestrix.dat").read_bytes() == damaged


def test_a_corporate_range_over_every_address_admits_every_client(kestrix, home, free_port, upstream):
    socks_port = free_port()
    write_directory(home.path, ADMIT_ALL)
    server = kestrix(rows={"socks": socks_port})
    for source in ("127.0.0.1", "127.0.3.4"):
        assert_socks_admitted(server, source, socks_port, upstream)
