"""The cache index survives a kill -9 in the middle of storing a page: after the restart the index loads,
the entry whose page was incomplete is gone (and its file with it), complete pages are still served from
disk, and no page is ever served truncated."""

from __future__ import annotations

import signal
import subprocess

from conftest import KestrixServer, wait_until
from test_cache_web import ORIGIN_HOST, cache_registry, fetch, index_records, origin  # noqa: F401


def test_index_survives_a_kill_during_a_store(home, free_port, origin):
    port = free_port()
    home.write_registry(cache_registry(home, port))
    # The index is saved every 200 ms here, as the five-minute step would save it.
    env = {"KESTRIX_CACHE_TICK_MS": "200"}
    first = KestrixServer(home, env=env).wait_started([port])
    first.proxy = f"http://127.0.0.1:{port}"
    curl = None
    try:
        assert fetch(first, origin.url("/whole.html"))[0] == 200
        # The slow page: its head and half its body arrive, then the origin holds the rest.
        origin.slow_hold = True
        curl = subprocess.Popen(["curl", "-sS", "--max-time", "60", "-x", first.proxy, "-o", "/dev/null",
                                 origin.url("/slow")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        assert origin.slow_started.wait(20)

        def saved_half():
            records = {line: (exp, got) for _, line, exp, got in index_records(home)}
            exp, got = records.get("GET /slow", (0, 0))
            return "GET /whole.html" in records and 0 < got < exp

        assert wait_until(saved_half, 20), index_records(home)
        first.stop(signal.SIGKILL)
        assert first.returncode == -signal.SIGKILL
    finally:
        if first.returncode is None:
            first.stop(signal.SIGKILL)
        origin.slow_hold = False
        origin.release_slow.set()
        if curl:
            curl.wait(30)
    # The half-written page file is there (the whole page's file is a few hundred bytes).
    half_files = [p for p in (home.path / "Cache").glob("I*.tmp") if 1000 < p.stat().st_size < origin.slow_size]
    assert len(half_files) == 1

    second = KestrixServer(home).wait_started([port])
    second.proxy = first.proxy
    try:
        # Loaded: the whole page only; the half page's file was purged at the start.
        assert [line for _, line, _, _ in index_records(home)] == ["GET /whole.html"]
        assert not half_files[0].exists()
        assert fetch(second, origin.url("/whole.html"))[2] == b"page /whole.html from the origin\n"
        assert origin.count("/whole.html") == 1
        # The slow page comes whole from the origin, then whole from disk.
        expected = bytes(range(256)) * (origin.slow_size // 256)
        for _ in range(2):
            status, headers, body = fetch(second, origin.url("/slow"))
            assert status == 200 and body == expected
        assert origin.count("/slow") == 2
        assert second.wait_log(f"Disk,127.0.0.1,{origin.port},http,{ORIGIN_HOST},GET /slow ")
    finally:
        second.stop()
    second.check_clean_exit()
