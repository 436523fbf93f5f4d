"""The web cache through the real binary: curl as the proxy client against a Python origin on 127.0.0.2 that
counts what it is asked. A page fetched twice comes the second time from disk (the origin sees one request,
the traffic line says "Disk"), a conditional request is answered 304 by the cache, private pages are never
served from it, a stale page is revalidated, replies on one kept-alive connection go to their own pages,
and a restart keeps the cache."""

from __future__ import annotations

import collections
import email.utils
import http.server
import struct
import subprocess
import threading
import time
from pathlib import Path

import pytest

import kx_registry
from conftest import wait_until

ORIGIN_HOST = "127.0.0.2"
RECORD = 644


class Origin:
    """A threaded HTTP/1.1 origin. Pages have a body, a Last-Modified time and extra headers; a request with
    If-Modified-Since not older than the page gets 304. Every request is recorded with its headers."""

    def __init__(self, address: str = ORIGIN_HOST):
        self.hits: collections.Counter[str] = collections.Counter()
        self.requests: list[tuple[str, dict[str, str]]] = []
        self.pages: dict[str, tuple[bytes, float, list[tuple[str, str]]]] = {}
        self.lock = threading.Lock()
        # /slow while slow_hold is set: the head and the first half of the body, then nothing until
        # release_slow is set.
        self.slow_hold = False
        self.release_slow = threading.Event()
        self.slow_started = threading.Event()
        self.slow_size = 400_000
        origin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                with origin.lock:
                    origin.hits[self.path] += 1
                    origin.requests.append((self.requestline, {k.lower(): v for k, v in self.headers.items()}))
                if self.path == "/slow":
                    return self._slow()
                body, modified, extra = origin.page(self.path)
                since = self.headers.get("If-Modified-Since")
                if since:
                    try:
                        when = email.utils.parsedate_to_datetime(since).timestamp()
                    except (TypeError, ValueError):
                        when = None
                    if when is not None and int(modified) <= when:
                        self.send_response(304)
                        self.end_headers()
                        return
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Last-Modified", email.utils.formatdate(modified, usegmt=True))
                for name, value in extra:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(body)

            def _slow(self):
                body = bytes(range(256)) * (origin.slow_size // 256)
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if origin.slow_hold:
                    self.wfile.write(body[: len(body) // 2])
                    self.wfile.flush()
                    origin.slow_started.set()
                    origin.release_slow.wait(60)
                    self.close_connection = True
                    return
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer((address, 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def page(self, path: str) -> tuple[bytes, float, list[tuple[str, str]]]:
        with self.lock:
            return self.pages.get(path, (f"page {path} from the origin\n".encode(), 946684800.0, []))

    def set_page(self, path: str, body: bytes, modified: float = 946684800.0, extra=()):
        with self.lock:
            self.pages[path] = (body, modified, list(extra))

    def url(self, path: str) -> str:
        return f"http://{ORIGIN_HOST}:{self.port}{path}"

    def count(self, path: str) -> int:
        with self.lock:
            return self.hits[path]

    def requests_for(self, path: str) -> list[dict[str, str]]:
        with self.lock:
            return [h for line, h in self.requests if line.split(" ")[1] == path]

    def close(self):
        self.release_slow.set()
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def origin():
    o = Origin()
    yield o
    o.close()


def cache_registry(home, http_port: int, flags_cache: int = 0x5B, hours: int = 8, days: int = 2,
                   kbytes: int = 51200, flags: int | None = None, max_refresh: int = 20) -> kx_registry.Registry:
    reg = home.registry({"http": http_port})
    key = kx_registry.PRODUCT_KEY
    reg.set(key, "flags cache", kx_registry.u16(flags_cache))
    reg.set(key, "hours cache", kx_registry.u8(hours))
    reg.set(key, "max days cache", kx_registry.u8(days))
    reg.set(key, "Kbytes cache", kx_registry.u32(kbytes))
    reg.set(key, "MaxSocket AutoRefresh", kx_registry.u8(max_refresh))
    if flags is not None:
        reg.set(key, "Flags", kx_registry.u16(flags))
    return reg


def start(kestrix, home, free_port, env=None, **settings):
    port = free_port()
    server = kestrix(rows={"http": port}, registry=cache_registry(home, port, **settings), env=env)
    server.proxy = f"http://127.0.0.1:{port}"
    return server


def fetch(server, url: str, *extra: str) -> tuple[int, dict[str, str], bytes]:
    """Status, headers (lower-case names) and body of one request through the proxy."""
    r = subprocess.run(["curl", "-sS", "-i", "--max-time", "20", "-x", server.proxy, *extra, url],
                       capture_output=True, timeout=30)
    assert r.returncode == 0, r.stderr.decode()
    head, _, body = r.stdout.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, body


def index_records(home) -> list[tuple[str, str, int, int]]:
    """(host, request line, expected size, bytes written) of every record in Cache/database.db."""
    data = (home.path / "Cache" / "database.db").read_bytes()
    assert len(data) % RECORD == 0
    out = []
    for i in range(0, len(data), RECORD):
        rec = data[i:i + RECORD]
        host = rec[0:104].split(b"\0")[0].decode()
        line = rec[108:309].split(b"\0")[0].decode()
        expected, written = struct.unpack_from("<ii", rec, 636)
        out.append((host, line, expected, written))
    return out


def test_second_fetch_comes_from_disk(kestrix, home, free_port, origin):
    server = start(kestrix, home, free_port)
    url = origin.url("/page.html")
    first = fetch(server, url)
    assert first[0] == 200 and first[2] == b"page /page.html from the origin\n"
    assert server.wait_log(f"Web,127.0.0.1,{origin.port},http,{ORIGIN_HOST},GET /page.html ")
    second = fetch(server, url)
    assert second[0] == 200 and second[2] == first[2]
    assert origin.count("/page.html") == 1
    assert server.wait_log(f"Disk,127.0.0.1,{origin.port},http,{ORIGIN_HOST},GET /page.html ")
    # The stored head is the origin's, with the Date of this answer.
    assert second[1]["last-modified"] == "Sat, 01 Jan 2000 00:00:00 GMT"
    assert abs(email.utils.parsedate_to_datetime(second[1]["date"]).timestamp() - time.time()) < 60
    # The page file holds the origin's reply exactly, and the disk answers even without the origin.
    files = list((home.path / "Cache").glob("I*.tmp"))
    assert len(files) == 1 and files[0].read_bytes().startswith(b"HTTP/1.1 200 OK\r\n")
    assert files[0].read_bytes().endswith(b"\r\n\r\npage /page.html from the origin\n")
    origin.close()
    assert fetch(server, url)[2] == first[2]


def test_conditional_request_answered_not_modified(kestrix, home, free_port, origin):
    server = start(kestrix, home, free_port)
    url = origin.url("/doc.txt")
    fetch(server, url)
    status, headers, body = fetch(server, url, "-H", "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT")
    assert status == 304 and body == b""
    assert headers["server"] == "Zorn"
    # An older date than the page's gets the page, from disk as well.
    status, _, body = fetch(server, url, "-H", "If-Modified-Since: Fri, 31 Dec 1999 23:59:59 GMT")
    assert status == 200 and body == b"page /doc.txt from the origin\n"
    assert origin.count("/doc.txt") == 1


def test_private_pages_are_never_served_from_the_cache(kestrix, home, free_port, origin):
    server = start(kestrix, home, free_port)
    origin.set_page("/cookie", b"yours only", extra=[("Set-Cookie", "session=1")])
    origin.set_page("/private", b"private", extra=[("Cache-Control", "private, max-age=600")])
    origin.set_page("/nostore", b"no-store", extra=[("Cache-Control", "no-store")])
    for path in ("/cookie", "/private", "/nostore", "/query?a=1"):
        for _ in range(2):
            assert fetch(server, origin.url(path))[0] == 200
        assert origin.count(path) == 2, path
    # A request with the user's own cookie is fetched and not kept either.
    for _ in range(2):
        fetch(server, origin.url("/mine"), "-H", "Cookie: id=7")
    assert origin.count("/mine") == 2
    assert "Disk," not in home.log()
    assert list((home.path / "Cache").glob("I*.tmp")) == []


def test_stale_page_is_revalidated(kestrix, home, free_port, origin):
    # "hours cache" 0: a copy is stale a second after it was validated.
    server = start(kestrix, home, free_port, hours=0)
    url = origin.url("/news")
    fetch(server, url)
    time.sleep(1.1)  # the age the page must reach; nothing is waited for here
    status, _, body = fetch(server, url)
    assert status == 200 and body == b"page /news from the origin\n"
    assert server.wait_log(f"Update,127.0.0.1,{origin.port},http,{ORIGIN_HOST},GET /news ")
    conditional = origin.requests_for("/news")[1]
    assert conditional["if-modified-since"] == "Sat, 01 Jan 2000 00:00:00 GMT"
    # The page changed: the revalidation brings the new one, and it is kept.
    origin.set_page("/news", b"fresh news", modified=946771200.0)
    time.sleep(1.1)
    assert fetch(server, url)[2] == b"fresh news"
    files = list((home.path / "Cache").glob("I*.tmp"))
    assert len(files) == 1 and files[0].read_bytes().endswith(b"fresh news")


def test_replies_on_one_connection_go_to_their_own_pages(kestrix, home, free_port, origin):
    server = start(kestrix, home, free_port)
    origin.set_page("/one", b"first page")
    origin.set_page("/two", b"second, longer page")
    origin.set_page("/three", b"third")
    # One curl, one kept-alive connection to the proxy and through it to the origin.
    r = subprocess.run(["curl", "-sS", "--max-time", "20", "-x", server.proxy, origin.url("/one"),
                        origin.url("/two"), origin.url("/three")], capture_output=True, timeout=30)
    assert r.returncode == 0, r.stderr.decode()
    assert r.stdout == b"first pagesecond, longer pagethird"
    for path, body in (("/one", b"first page"), ("/two", b"second, longer page"), ("/three", b"third")):
        assert fetch(server, origin.url(path))[2] == body
        assert origin.count(path) == 1
    assert sorted(line for _, line, _, _ in index_records_now(server, home)) == ["GET /one", "GET /three", "GET /two"]


def index_records_now(server, home):
    """The index as a clean stop writes it."""
    server.stop()
    return index_records(home)


def test_restart_keeps_the_cache(kestrix, home, free_port, origin):
    server = start(kestrix, home, free_port)
    url = origin.url("/kept.html")
    fetch(server, url)
    assert server.stop() == 0
    records = index_records(home)
    assert [(h, line) for h, line, _, _ in records] == [(ORIGIN_HOST, "GET /kept.html")]
    assert records[0][2] == records[0][3] > 0

    again = kestrix(rows={"http": int(server.proxy.rsplit(":", 1)[1])}, registry=False)
    again.proxy = server.proxy
    assert fetch(again, url)[2] == b"page /kept.html from the origin\n"
    assert origin.count("/kept.html") == 1
    assert again.wait_log(f"Disk,127.0.0.1,{origin.port},http,{ORIGIN_HOST},GET /kept.html ")
