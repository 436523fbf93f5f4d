"""Shared fixtures for the end-to-end tests: a temporary home with a registry file of high ports, the real
`kestrix --headless --home TMP --bind 127.0.0.1` started from $KESTRIX_BIN, readiness by deadline, the log,
and an orderly stop that must end with exit code 0 and a clean sanitizer report.

Typical use:

    def test_something(kestrix, free_port):
        http = free_port()
        server = kestrix(rows={"http": http})     # registry written, server started, rows listening
        ... talk to 127.0.0.1:http ...
        assert server.wait_log("Web,127.0.0.1")
        # the fixture stops the server with SIGTERM at the end and checks exit 0

Other test files import the helpers too: `from conftest import KestrixServer, wait_until, free_tcp_port`.
"""

from __future__ import annotations

import os
import re
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path
from typing import Callable, Iterable

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kx_registry  # noqa: E402

LOOPBACK = "127.0.0.1"
START_DEADLINE = 30.0   # seconds for a server to come up (sanitizer builds start slowly)
STOP_DEADLINE = 30.0
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "ERROR: ThreadSanitizer", "WARNING: ThreadSanitizer")


# -- waiting ------------------------------------------------------------------------------------------
def wait_until(predicate: Callable[[], object], timeout: float = 10.0, interval: float = 0.02):
    """Polls predicate until it returns a true value or the deadline passes; returns that value or None."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


# -- ports --------------------------------------------------------------------------------------------
def free_tcp_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


def free_udp_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


def free_port_both() -> int:
    """A port free for TCP and for UDP at once (rows of either kind may take it)."""
    for _ in range(50):
        port = free_tcp_port()
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.bind((LOOPBACK, port))
            return port
        except OSError:
            continue
    raise RuntimeError("no port free for both TCP and UDP")


def _proc_net(kind: str) -> list[tuple[str, int, str]]:
    """(local address, port, state) of every IPv4 socket of kind "tcp" or "udp" on the machine."""
    out = []
    try:
        lines = Path(f"/proc/net/{kind}").read_text().splitlines()[1:]
    except OSError:
        return out
    for line in lines:
        parts = line.split()
        if len(parts) < 4:
            continue
        addr, port = parts[1].split(":")
        ip = socket.inet_ntoa(bytes.fromhex(addr)[::-1])
        out.append((ip, int(port, 16), parts[3]))
    return out


def tcp_listening(port: int, address: str = LOOPBACK) -> bool:
    """A socket listens on address:port (0.0.0.0 counts for any address), without connecting to it."""
    return any(p == port and st == "0A" and ip in (address, "0.0.0.0") for ip, p, st in _proc_net("tcp"))


def udp_bound(port: int, address: str = LOOPBACK) -> bool:
    return any(p == port and ip in (address, "0.0.0.0") for ip, p, _ in _proc_net("udp"))


# -- the home and its registry ---------------------------------------------------------------------------
class Home:
    """A temporary home: its folder, registry file and log file."""

    def __init__(self, path: Path):
        self.path = Path(path)
        self.path.mkdir(parents=True, exist_ok=True)
        self.registry_path = self.path / "Kestrix.reg"
        self.log_path = self.path / "kestrix.log"

    def registry(self, rows: dict[str, int] | None = None, upstream: dict[str, int] | None = None,
                 upstream_host: dict[str, str] | None = None) -> kx_registry.Registry:
        """A registry with every listener row written: the rows named (by sign) listen on their port,
        all others are off; the log goes to <home>/kestrix.log."""
        reg = kx_registry.high_port_registry(rows or {}, upstream, upstream_host)
        reg.set(kx_registry.PRODUCT_KEY, "Path log file", str(self.log_path))
        return reg

    def write_registry(self, reg: kx_registry.Registry) -> None:
        reg.save(self.registry_path)

    def read_registry(self, strict: bool = True) -> kx_registry.Registry:
        """strict=False skips lines that do not read (a hand-edited file keeps them)."""
        return kx_registry.Registry.load(self.registry_path, strict)

    def log(self) -> str:
        try:
            return self.log_path.read_bytes().decode("latin-1")
        except FileNotFoundError:
            return ""


# -- the server -----------------------------------------------------------------------------------------
def kestrix_binary() -> str:
    path = os.environ.get("KESTRIX_BIN")
    if not path:
        top = Path(__file__).resolve().parents[2]
        for build in ("build-asan", "build", "build-engine-core"):
            candidate = top / build / "bin" / "kestrix"
            if candidate.exists():
                path = str(candidate)
                break
    if not path or not Path(path).exists():
        pytest.fail("KESTRIX_BIN is not set and no built kestrix was found")
    return path


class KestrixServer:
    """One running `kestrix --headless --home HOME --bind 127.0.0.1`."""

    def __init__(self, home: Home, extra_args: Iterable[str] = (), env: dict[str, str] | None = None):
        self.home = home
        self.stderr_path = home.path.parent / (home.path.name + ".stderr")
        self.args = [kestrix_binary(), "--headless", "--home", str(home.path), "--bind", LOOPBACK, *extra_args]
        run_env = dict(os.environ)
        run_env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
        run_env.setdefault("TZ", "UTC")
        run_env.update(env or {})
        self._stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(self.args, stdin=subprocess.DEVNULL, stdout=self._stderr, stderr=self._stderr,
                                     env=run_env)
        self.returncode: int | None = None

    # readiness
    def wait_started(self, tcp: Iterable[int] = (), udp: Iterable[int] = (), timeout: float = START_DEADLINE):
        """Waits until the log header is written (every listener has been started by then) and the given
        ports are bound. Fails the test when the server died or the deadline passed."""
        tcp, udp = list(tcp), list(udp)

        def ready():
            if self.proc.poll() is not None:
                pytest.fail(f"kestrix ended early with {self.proc.returncode}:\n{self.stderr()}")
            return ("log-file" in self.home.log() and all(tcp_listening(p) for p in tcp)
                    and all(udp_bound(p) for p in udp))

        if not wait_until(ready, timeout):
            pytest.fail(f"kestrix not ready within {timeout}s (tcp {tcp}, udp {udp}):\n{self.stderr()}\n"
                        f"log:\n{self.home.log()}")
        return self

    def wait_log(self, pattern: str, timeout: float = 10.0, regex: bool = False):
        """The log text once it holds pattern (a plain text, or a regular expression), else None."""
        if regex:
            rx = re.compile(pattern)
            return wait_until(lambda: rx.search(self.home.log()), timeout)
        return wait_until(lambda: pattern in self.home.log() and self.home.log(), timeout)

    def stderr(self) -> str:
        if not self._stderr.closed:
            self._stderr.flush()
        try:
            return self.stderr_path.read_bytes().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    # stop
    def stop(self, sig: int = signal.SIGTERM, timeout: float = STOP_DEADLINE) -> int:
        if self.returncode is None:
            if self.proc.poll() is None:
                self.proc.send_signal(sig)
            try:
                self.returncode = self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                self._stderr.close()
                pytest.fail(f"kestrix did not stop within {timeout}s of signal {sig}:\n{self.stderr()}")
            self._stderr.close()
        return self.returncode

    def check_clean_exit(self) -> None:
        err = self.stderr()
        assert self.returncode == 0, f"kestrix exited with {self.returncode}:\n{err}"
        marks = [m for m in SANITIZER_MARKS if m in err]
        assert not marks, f"sanitizer report:\n{err}"


@pytest.fixture
def free_port() -> Callable[[], int]:
    """A function giving a fresh port free for TCP and UDP on 127.0.0.1."""
    return free_port_both


@pytest.fixture
def home(tmp_path) -> Home:
    return Home(tmp_path / "home")


@pytest.fixture
def kestrix(home):
    """Starts servers on the test's home; each is stopped with SIGTERM at the end and must exit 0 cleanly.

    kestrix(rows={"http": port, "dns": port2}, registry=None, wait=True) -> KestrixServer
    With registry None the home's registry of those rows is written first; pass a kx_registry.Registry
    to write that one instead, or registry=False to leave the home's file as it is.
    """
    servers: list[KestrixServer] = []

    def start(rows: dict[str, int] | None = None, registry=None, wait: bool = True,
              extra_args: Iterable[str] = (), env: dict[str, str] | None = None) -> KestrixServer:
        if registry is None:
            home.write_registry(home.registry(rows))
        elif registry is not False:
            home.write_registry(registry)
        server = KestrixServer(home, extra_args, env)
        servers.append(server)
        if wait:
            tcp = [p for sign, p in (rows or {}).items() if not _is_udp_row(sign)]
            udp = [p for sign, p in (rows or {}).items() if _is_udp_row(sign)]
            server.wait_started(tcp, udp)
        return server

    yield start
    for server in servers:
        server.stop()
    for server in servers:
        server.check_clean_exit()


def _is_udp_row(sign: str) -> bool:
    return any(r[0] == sign and r[3] & 0x10000 for r in kx_registry.DEFAULT_ROWS)
