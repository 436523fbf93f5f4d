"""The DNS row end to end: dig through the real kestrix against dnsmasq answering a test zone on 127.0.0.2,
many clients at once, an upstream that forges an answer from the wrong port, queries that are dropped
(class CH, offline without the offline flag), and the echo answer when no DNS server is set.
Everything stays on 127.0.0.0/8; every dig is bounded (+time, +tries)."""

from __future__ import annotations

import os
import re
import shutil
import socket
import struct
import subprocess
import threading
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

import kx_registry
from conftest import Home, free_udp_port, kestrix_binary, wait_until

UPSTREAM = "127.0.0.2"
FORGER = "127.0.0.3"
CLIENTS = ["127.0.0.5", "127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9"]
HOSTS = 50  # host-N.test -> 10.0.N/256.N%256

pytestmark = pytest.mark.skipif(not (shutil.which("dig") and shutil.which("dnsmasq")),
                                reason="dig and dnsmasq are needed (dnsutils, dnsmasq)")


# -- the directory: every LAN address with every right ----------------------------------------------------
def write_directory(home: Home) -> None:
    tool = Path(os.environ.get("KESTRIX_BIN_DIR") or Path(kestrix_binary()).parent) / "kestrix-directory-fixture"
    if not tool.exists():
        pytest.fail(f"the directory's fixture tool {tool} is not built")
    spec = "corporate Office 0x3FFF\ngroup Lan Office 0x3FFF 127.0.0.0 127.0.0.255\n"
    home.path.mkdir(parents=True, exist_ok=True)
    run = subprocess.run([str(tool), str(home.path)], input=spec, text=True, capture_output=True, timeout=60)
    if run.returncode != 0:
        pytest.fail(f"the directory's fixture tool failed:\n{run.stderr}")


# -- dnsmasq with the test zone -------------------------------------------------------------------------
class Dnsmasq:
    def __init__(self, tmp: Path):
        self.port = free_udp_port()
        self.log = tmp / "dnsmasq.log"
        args = ["dnsmasq", "-k", "--conf-file=/dev/null", f"--port={self.port}", f"--listen-address={UPSTREAM}",
                "--bind-interfaces", "--no-resolv", "--no-hosts", "--pid-file=", "--local=/test/",
                "--host-record=example.test,10.1.2.3", "--host-record=v6.test,fd00::6",
                "--mx-host=example.test,mail.example.test,10", "--host-record=mail.example.test,10.1.2.25",
                "--cname=alias.test,chain.test", "--cname=chain.test,example.test",
                "--log-queries", f"--log-facility={self.log}", "--cache-size=0"]
        if os.geteuid() == 0:
            args.append("--user=nobody")
        args += [f"--host-record=host-{i}.test,{host_address(i)}" for i in range(HOSTS)]
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        if not wait_until(lambda: self.proc.poll() is not None or answers(UPSTREAM, self.port), 10):
            self.stop()
            pytest.fail("dnsmasq did not come up")
        if self.proc.poll() is not None:
            pytest.fail(f"dnsmasq ended: {self.proc.stderr.read().decode(errors='replace')}")

    def queries(self) -> str:
        try:
            return self.log.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def stop(self) -> None:
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def host_address(i: int) -> str:
    return f"10.0.{i // 256}.{i % 256 + 1}"


def raw_query(qid: int, name: str, qtype: int = 1, qclass: int = 1) -> bytes:
    q = struct.pack(">HHHHHH", qid, 0x0100, 1, 0, 0, 0)
    for label in name.split("."):
        q += bytes([len(label)]) + label.encode()
    return q + b"\0" + struct.pack(">HH", qtype, qclass)


def answers(host: str, port: int, timeout: float = 0.5) -> bool:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(timeout)
        try:
            s.sendto(raw_query(7, "example.test"), (host, port))
            data, _ = s.recvfrom(4096)
            return data[:2] == b"\0\x07"
        except OSError:
            return False


@pytest.fixture
def dnsmasq(tmp_path):
    d = Dnsmasq(tmp_path)
    yield d
    d.stop()


# -- dig --------------------------------------------------------------------------------------------------
class Dig:
    def __init__(self, out: str, rc: int):
        self.out = out
        self.rc = rc
        m = re.search(r"status: (\w+)", out)
        self.status = m.group(1) if m else None
        m = re.search(r"flags: ([a-z ]+);", out)
        self.flags = set(m.group(1).split()) if m else set()
        section = out.split(";; ANSWER SECTION:", 1)
        self.answer = []
        if len(section) == 2:
            for line in section[1].strip().splitlines():
                if not line.strip():
                    break
                self.answer.append(line.split())

    def values(self, rtype: str) -> list[str]:
        return [" ".join(f[4:]) for f in self.answer if len(f) > 4 and f[3] == rtype]


def dig(port: int, name: str, rtype: str = "A", source: str | None = None, qclass: str = "IN",
        wait: int = 2) -> Dig:
    args = ["dig", "@127.0.0.1", "-p", str(port), f"+time={wait}", "+tries=1", "-c", qclass, "-t", rtype, name]
    if source:
        args[1:1] = ["-b", source]
    run = subprocess.run(args, capture_output=True, text=True, timeout=wait + 10)
    return Dig(run.stdout, run.returncode)


def dns_registry(home: Home, port: int, upstream_port: int, server: str = UPSTREAM, flags: int = 0x4):
    reg = home.registry({"dns": port}, upstream={"dns": upstream_port})
    reg.set(kx_registry.PRODUCT_KEY, "DNS server", server)
    reg.set(kx_registry.PRODUCT_KEY, "Flags", kx_registry.u16(flags))
    return reg


def start(kestrix, home: Home, port: int, upstream_port: int, **kw):
    write_directory(home)
    return kestrix(rows={"dns": port}, registry=dns_registry(home, port, upstream_port, **kw))


# -- tests ------------------------------------------------------------------------------------------------
def test_zone_through_the_relay(kestrix, home, free_port, dnsmasq):
    port = free_port()
    server = start(kestrix, home, port, dnsmasq.port)

    a = dig(port, "example.test")
    assert a.status == "NOERROR" and a.values("A") == ["10.1.2.3"], a.out
    aaaa = dig(port, "v6.test", "AAAA")
    assert aaaa.status == "NOERROR" and aaaa.values("AAAA") == ["fd00::6"], aaaa.out
    mx = dig(port, "example.test", "MX")
    assert mx.values("MX") == ["10 mail.example.test."], mx.out
    chain = dig(port, "alias.test")
    assert chain.values("CNAME") == ["chain.test.", "example.test."], chain.out
    assert chain.values("A") == ["10.1.2.3"], chain.out
    nx = dig(port, "nope.test")
    assert nx.status == "NXDOMAIN" and not nx.answer, nx.out

    # One traffic line per answer: the first A record, or the error's name.
    assert server.wait_log(r"Web,[^,\r\n]*,53,dns,example\.test,10\.1\.2\.3", regex=True), server.home.log()
    assert server.wait_log(r"Web,[^,\r\n]*,53,dns,alias\.test,10\.1\.2\.3", regex=True), server.home.log()
    assert server.wait_log(r"Web,[^,\r\n]*,53,dns,example\.test,No address record", regex=True)
    assert server.wait_log(r"Sys,[^,\r\n]*,53,dns,nope\.test,Name error", regex=True), server.home.log()


def test_many_clients_at_once_each_get_their_own_answer(kestrix, home, free_port, dnsmasq):
    port = free_port()
    start(kestrix, home, port, dnsmasq.port)

    def ask(i: int):
        return i, dig(port, f"host-{i}.test", source=CLIENTS[i % len(CLIENTS)], wait=5)

    with ThreadPoolExecutor(max_workers=HOSTS) as pool:
        results = list(pool.map(ask, range(HOSTS)))
    for i, d in results:
        assert d.status == "NOERROR", f"host-{i}: {d.out}"
        assert d.values("A") == [host_address(i)], f"host-{i}: {d.out}"

    # The same id from two clients at once (raw sockets): each still gets its own answer.
    socks = []
    try:
        for i, src in enumerate(CLIENTS[:2]):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((src, 0))
            s.settimeout(5)
            s.sendto(raw_query(0x4242, f"host-{i}.test"), ("127.0.0.1", port))
            socks.append(s)
        for i, s in enumerate(socks):
            data, _ = s.recvfrom(4096)
            assert data[:2] == b"\x42\x42"
            assert data[-4:] == socket.inet_aton(host_address(i))
    finally:
        for s in socks:
            s.close()


class ForgingUpstream:
    """A name server that first answers from another port (forged address 6.6.6.6), then from its own port
    (10.9.8.7), both for the same id and question."""

    def __init__(self, forge_only: bool = False):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((FORGER, 0))
        self.port = self.sock.getsockname()[1]
        self.other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.other.bind((FORGER, 0))
        self.forge_only = forge_only
        self.queries = 0
        self.sock.settimeout(0.2)
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    @staticmethod
    def answer(query: bytes, address: str) -> bytes:
        qid, _, _, _, _, _ = struct.unpack(">HHHHHH", query[:12])
        end = query.index(b"\0", 12) + 5
        head = struct.pack(">HHHHHH", qid, 0x8180, 1, 1, 0, 0)
        record = b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + socket.inet_aton(address)
        return head + query[12:end] + record

    def serve(self):
        while self.running:
            try:
                query, client = self.sock.recvfrom(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            self.queries += 1
            self.other.sendto(self.answer(query, "6.6.6.6"), client)
            if not self.forge_only:
                self.sock.sendto(self.answer(query, "10.9.8.7"), client)

    def close(self):
        self.running = False
        self.thread.join(5)
        self.sock.close()
        self.other.close()


def test_answer_from_the_wrong_port_is_ignored(kestrix, home, free_port):
    forger = ForgingUpstream()
    try:
        port = free_port()
        start(kestrix, home, port, forger.port, server=FORGER)
        d = dig(port, "forged.test")
        assert d.values("A") == ["10.9.8.7"], d.out
    finally:
        forger.close()

    forger = ForgingUpstream(forge_only=True)
    try:
        home2 = Home(home.path.parent / "home2")
        port2 = free_port()
        write_directory(home2)
        home2.write_registry(dns_registry(home2, port2, forger.port, server=FORGER))
        from conftest import KestrixServer
        server2 = KestrixServer(home2)
        try:
            server2.wait_started(udp=[port2])
            d = dig(port2, "forged.test", wait=2)
            assert forger.queries == 1
            assert d.status is None and not d.answer, d.out
        finally:
            server2.stop()
            server2.check_clean_exit()
    finally:
        forger.close()


def test_class_ch_is_dropped(kestrix, home, free_port, dnsmasq):
    port = free_port()
    start(kestrix, home, port, dnsmasq.port)
    ch = dig(port, "version.bind", "TXT", qclass="CH", wait=1)
    assert ch.status is None and not ch.answer, ch.out
    # The server never saw it; an IN query right after goes through.
    assert dig(port, "example.test").values("A") == ["10.1.2.3"]
    assert "version.bind" not in dnsmasq.queries()


def test_offline_without_the_flag_drops(kestrix, home, free_port, dnsmasq):
    port = free_port()
    # Dial on demand, no connection, no "DNS while offline": nothing is relayed and nothing is dialled.
    server = start(kestrix, home, port, dnsmasq.port, flags=0x1)
    d = dig(port, "host-1.test", wait=1)
    assert d.status is None and not d.answer, d.out
    assert "host-1.test" not in dnsmasq.queries()
    assert ",53,dns," not in server.home.log()


def test_no_dns_server_answers_server_failure(kestrix, home, free_port):
    port = free_port()
    server = start(kestrix, home, port, 53, server="")
    d = dig(port, "anything.test")
    assert d.status == "SERVFAIL", d.out
    assert {"qr", "ra"} <= d.flags, d.out
    assert server.wait_log(r"Sys,[^,\r\n]*,53,dns,anything\.test,", regex=True), server.home.log()


def test_malformed_datagrams_leave_the_relay_working(kestrix, home, free_port, dnsmasq):
    port = free_port()
    start(kestrix, home, port, dnsmasq.port)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(0.3)
        label63 = b"\x3f" + b"a" * 63
        for junk in [b"", b"\0" * 5, raw_query(1, "x.test")[:20], b"\0\1\1\0\0\1\0\0\0\0\0\0\xc0\x0c\0\1\0\1",
                     b"\0\1\1\0\0\1\0\0\0\0\0\0" + label63 * 5 + b"\0\0\1\0\1", bytes(range(256)) * 2]:
            s.sendto(junk, ("127.0.0.1", port))
        with pytest.raises(socket.timeout):
            s.recvfrom(4096)
    assert dig(port, "example.test").values("A") == ["10.1.2.3"]
