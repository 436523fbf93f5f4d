"""Dial-up on demand with the real program: a proxied request that needs the line runs the dial program
(a scripted pppd stand-in that is busy once, then brings up a link on the loopback interface), the dial
states reach the log, the request is relayed, and the line is hung up when the program stops. Also: the
registry file is the administrator's alone after a start as root."""

from __future__ import annotations

import http.server
import os
import stat
import subprocess
import threading
from pathlib import Path

import pytest

from conftest import LOOPBACK, wait_until
import kx_registry


# Started as "<standin> call ENTRY linkname ENTRY nodetach", like pppd. Busy (pppd's exit status 8,
# the connect script failed) while the busy counter is above 0, then a link whose interface is lo.
STANDIN = r"""#!/bin/sh
dir=$(dirname "$0")
echo "$*" >> "$dir/calls"
entry=$2
busy=$(cat "$dir/busy" 2>/dev/null || echo 0)
if [ "$busy" -gt 0 ]; then
  echo $((busy - 1)) > "$dir/busy"
  exit 8
fi
printf '%s\nlo\n' $$ > "$KESTRIX_PPP_RUNDIR/ppp-$entry.pid"
exec sleep 600
"""


class Line:
    """The stand-in's folder: peers, pid files, the record of its calls."""

    def __init__(self, root: Path, busy: int):
        self.root = root
        self.peers = root / "peers"
        self.run = root / "run"
        self.peers.mkdir(parents=True)
        self.run.mkdir()
        (self.peers / "provider").write_text("/dev/ttyS0 115200\n")
        self.standin = root / "pppd-standin"
        self.standin.write_text(STANDIN)
        self.standin.chmod(0o755)
        (root / "busy").write_text(str(busy))

    def env(self) -> dict[str, str]:
        return {"KESTRIX_PPP_PEERS": str(self.peers), "KESTRIX_PPP_RUNDIR": str(self.run),
                "KESTRIX_PPP_COMMAND": f"{self.standin} call {{entry}} linkname {{entry}} nodetach",
                "KESTRIX_PPP_TIMEOUT": "20"}

    def calls(self) -> list[str]:
        try:
            return (self.root / "calls").read_text().splitlines()
        except FileNotFoundError:
            return []

    def link_pid(self) -> int | None:
        try:
            return int((self.run / "ppp-provider.pid").read_text().split()[0])
        except (FileNotFoundError, ValueError, IndexError):
            return None


def alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A zombie is no longer a link.
    try:
        return Path(f"/proc/{pid}/stat").read_text().split()[2] != "Z"
    except FileNotFoundError:
        return False


def dial_registry(home, rows: dict[str, int]) -> kx_registry.Registry:
    reg = home.registry(rows)
    reg.set(kx_registry.PRODUCT_KEY, "Flags", kx_registry.u16(0x1))   # dial when needed
    reg.set(kx_registry.PRODUCT_KEY, "Provider Name", "provider")
    reg.set(kx_registry.PRODUCT_KEY, "Retry call", kx_registry.u8(3))
    reg.set(kx_registry.PRODUCT_KEY, "Timeout", kx_registry.u32(5))
    return reg


class Upstream:
    """An HTTP origin on loopback answering every GET with a fixed body."""

    def __init__(self):
        body = b"through the dial-up line\n"

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.body = body
        self.server = http.server.ThreadingHTTPServer((LOOPBACK, 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def upstream():
    u = Upstream()
    yield u
    u.close()


def test_proxied_request_dials_logs_the_states_and_is_relayed(kestrix, home, free_port, upstream, tmp_path):
    line = Line(tmp_path / "line", busy=1)
    http_port = free_port()
    server = kestrix(rows={"http": http_port}, registry=dial_registry(home, {"http": http_port}), env=line.env())
    assert line.calls() == []  # nothing is dialled before the line is needed

    out = subprocess.run(["curl", "-s", "--max-time", "60", "-x", f"http://{LOOPBACK}:{http_port}",
                          f"http://{LOOPBACK}:{upstream.port}/page"], capture_output=True, timeout=90)
    assert out.returncode == 0, out.stderr
    assert out.stdout == upstream.body

    # Busy once, then connected: two runs of the dial program, as pppd is run.
    assert line.calls() == ["call provider linkname provider nodetach"] * 2
    log = server.wait_log("Ras,Provider: '127.0.0.1'")
    assert log, home.log()
    for text in ("Ras,Dialling the provider", "Ras,Dial-up error 676", "Ras,Opening comunication port...",
                 "Ras,Connecting device...", "Ras,Authenticated...", "Ras,Projected..."):
        assert text in log, text
    assert log.count("Ras,Dial-up error") == 1
    pid = line.link_pid()
    assert pid and alive(pid)

    # A second request finds the line up: no further dial.
    out = subprocess.run(["curl", "-s", "--max-time", "30", "-x", f"http://{LOOPBACK}:{http_port}",
                          f"http://{LOOPBACK}:{upstream.port}/again"], capture_output=True, timeout=60)
    assert out.stdout == upstream.body
    assert len(line.calls()) == 2

    # Stopping the program hangs the line up: the dial program ends.
    assert server.stop() == 0
    assert wait_until(lambda: not alive(pid), 10)
    assert "Ras,Line closed" in home.log()


def test_without_a_dial_program_the_request_fails_with_a_clear_log_line(kestrix, home, free_port, upstream,
                                                                        tmp_path):
    line = Line(tmp_path / "line", busy=0)
    env = line.env()
    env["KESTRIX_PPP_COMMAND"] = "kestrix-no-such-pppd call {entry}"
    http_port = free_port()
    server = kestrix(rows={"http": http_port}, registry=dial_registry(home, {"http": http_port}), env=env)
    subprocess.run(["curl", "-s", "--max-time", "20", "-x", f"http://{LOOPBACK}:{http_port}",
                    f"http://{LOOPBACK}:{upstream.port}/"], capture_output=True, timeout=60)
    log = server.wait_log("Ras,Dial-up error 901")
    assert log, home.log()
    assert "pppd" in log[log.index("Ras,Dial-up error 901"):].splitlines()[0]
    assert line.calls() == []


@pytest.mark.skipif(os.geteuid() != 0, reason="securing the registry file needs root")
def test_registry_file_is_private_to_the_administrator_after_start(kestrix, home, free_port):
    http_port = free_port()
    # A first run completes the file, so the second start has nothing to write back to it.
    first = kestrix(rows={"http": http_port})
    assert first.stop() == 0
    os.chown(home.registry_path, 65534, 65534)
    os.chmod(home.registry_path, 0o644)
    kestrix(rows={"http": http_port}, registry=False)
    st = home.registry_path.stat()
    assert stat.S_IMODE(st.st_mode) == 0o600
    assert st.st_uid == 0 and st.st_gid == 0
