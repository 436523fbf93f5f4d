"""The web cache's background work through the real binary, with its five-minute housekeeping run every
KESTRIX_CACHE_TICK_MS milliseconds: the refresh pass asks the origin again for a cached page (conditionally,
without Accept-Encoding) and keeps what changed; the size limit empties the cache."""

from __future__ import annotations

import time

from conftest import wait_until
from test_cache_web import ORIGIN_HOST, Origin, fetch, index_records, origin, start  # noqa: F401

TICK = {"KESTRIX_CACHE_TICK_MS": "300"}


def test_refresh_pass_renews_a_changed_page(kestrix, home, free_port, origin):
    # Permanent line (Flags 0x4): every housekeeping step asks for a refresh pass; bit 0x20 lets it run.
    server = start(kestrix, home, free_port, env=TICK, flags=0x4, flags_cache=0x63)
    url = origin.url("/popular")
    assert fetch(server, url)[2] == b"page /popular from the origin\n"
    # The refresh request: the stored line as HTTP/1.0, our headers, the page's date, no Accept-Encoding.
    assert wait_until(lambda: origin.count("/popular") >= 2, 20), "no refresh request came"
    refresh = origin.requests_for("/popular")[1]
    assert refresh["user-agent"] == "Mozilla/4.0 (compatible; Tavlin-Share)"
    assert refresh["if-modified-since"] == "Sat, 01 Jan 2000 00:00:00 GMT"
    assert refresh["host"] == ORIGIN_HOST
    assert "accept-encoding" not in refresh
    # The origin's page changes; a later pass brings the new copy, and clients get it from disk.
    origin.set_page("/popular", b"changed content", modified=946771200.0)
    assert wait_until(lambda: any(p.read_bytes().endswith(b"changed content")
                                  for p in (home.path / "Cache").glob("I*.tmp")), 20)
    before = origin.count("/popular")
    assert fetch(server, url)[2] == b"changed content"
    assert server.wait_log(f"Disk,127.0.0.1,{origin.port},http,{ORIGIN_HOST},GET /popular ")
    # Only refresh requests reach the origin from now on: each is conditional on the new date.
    assert all(h["if-modified-since"] for h in origin.requests_for("/popular")[before:])


def test_size_limit_empties_the_cache(kestrix, home, free_port, origin):
    # 8 KB at most; bit 0x08: a cache over its limit is emptied at the next save.
    server = start(kestrix, home, free_port, env=TICK, kbytes=8, flags_cache=0x5B)
    for name in ("/a", "/b"):
        origin.set_page(name, name.encode() * 3000)
    assert fetch(server, origin.url("/a"))[0] == 200
    assert fetch(server, origin.url("/a"))[0] == 200
    assert origin.count("/a") == 1
    assert wait_until(lambda: len(index_records(home)) == 1, 10)
    # 6 KB more: over the limit; the next housekeeping step empties the cache and says so.
    assert fetch(server, origin.url("/b"))[0] == 200
    assert server.wait_log("Web cache emptied: it exceeded its size limit.", 20)
    assert wait_until(lambda: index_records(home) == [] and not list((home.path / "Cache").glob("I*.tmp")), 10)
    assert fetch(server, origin.url("/a"))[2] == b"/a" * 3000
    assert origin.count("/a") == 2
