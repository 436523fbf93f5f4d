"""The local web server of the HTTP row through the real binary: the index page, a binary file byte for byte,
the 404 page, and every way of naming a file outside the folder "HTTPsrv" refused."""

from __future__ import annotations

import os
import re
import socket
import subprocess

import pytest

import kx_registry

NOT_FOUND_BODY = (b"<TITLE>Not Found.</TITLE><H1>Not Found.</H1> The requested object was not found on this "
                  b"server.")
DATE = rb"Date: [A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT\r\n"


@pytest.fixture
def site(home):
    folder = home.path / "HTTPsrv"
    (folder / "sub").mkdir(parents=True)
    (folder / "index.html").write_bytes(b"<html>the office's pages</html>\n")
    (folder / "sub" / "Page.html").write_bytes(b"a page below\n")
    (folder / "app.exe").write_bytes(os.urandom(300_000))
    (home.path / "secret.txt").write_bytes(b"secret outside the folder\n")
    return folder


def start(kestrix, home, free_port, web_mail: int = 1):
    port = free_port()
    reg = home.registry({"http": port})
    reg.set(kx_registry.PRODUCT_KEY, "Web Mail Client", kx_registry.u8(web_mail))
    server = kestrix(rows={"http": port}, registry=reg)
    server.port = port
    return server


def raw(port: int, request: bytes) -> bytes:
    """Everything the server sends for one request until it closes the connection."""
    with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
        s.sendall(request)
        out = b""
        while True:
            data = s.recv(65536)
            if not data:
                return out
            out += data


def test_index_binary_file_and_404(kestrix, home, free_port, site):
    server = start(kestrix, home, free_port)
    reply = raw(server.port, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    assert re.fullmatch(rb"HTTP/1\.0 200 OK\r\n" + DATE + rb"Server: TavlinShare\r\n\r\n<html>the office's pages</html>\n",
                        reply), reply

    body = (site / "app.exe").read_bytes()
    r = subprocess.run(["curl", "-sS", "-D", "-", "--max-time", "20", f"http://127.0.0.1:{server.port}/app.exe?v=2"],
                       capture_output=True, timeout=30)
    assert r.returncode == 0, r.stderr
    head, _, got = r.stdout.partition(b"\r\n\r\n")
    assert got == body
    assert re.fullmatch(rb"HTTP/1\.0 200 OK\r\n" + DATE + rb"Server: TavlinShare\r\nContent-Type: "
                        rb"application/octet-stream\r\nContent-Length: 300000", head), head

    # Names are found without case, as on the system the pages were written for.
    assert raw(server.port, b"GET /SUB/page.HTML HTTP/1.0\r\n\r\n").endswith(
        b"Content-Length: 13\r\n\r\na page below\n")

    reply = raw(server.port, b"GET /missing.html HTTP/1.1\r\n\r\n")
    assert re.fullmatch(rb"HTTP/1\.0 404 Not Found\r\n" + DATE + rb"Server: TavlinShare\r\nContent-type: "
                        rb"text/html\r\n\r\n" + re.escape(NOT_FOUND_BODY), reply), reply
    assert server.wait_log(f"Disk,127.0.0.1,{server.port},http,Tavlin-Share,GET /app.exe?v=2 ")
    assert server.wait_log(f"Disk,127.0.0.1,{server.port},http,Tavlin-Share,GET /missing.html ")


def test_nothing_outside_the_folder_is_served(kestrix, home, free_port, site):
    server = start(kestrix, home, free_port)
    os.symlink(home.path / "secret.txt", site / "link.txt")
    secret = str(home.path / "secret.txt")
    attempts = [
        "/../secret.txt",
        "/sub/../../secret.txt",
        "/%2e%2e/secret.txt",
        "/%2E%2E/%2e%2e/secret.txt",
        "/sub/%2e%2e%2f%2e%2e%2fsecret.txt",
        "/..\\secret.txt",
        "..\\secret.txt",
        "../secret.txt",
        "C:\\secret.txt",
        secret,
        "/" + secret,
        "/link.txt",
    ]
    for path in attempts:
        reply = raw(server.port, f"GET {path} HTTP/1.0\r\n\r\n".encode())
        assert b"secret outside" not in reply, path
        if path.startswith("/"):
            assert reply.startswith(b"HTTP/1.0 404 Not Found\r\n"), (path, reply)
        else:
            # Not addressed to this server at all: the proxy refuses it and closes.
            assert reply == b"", (path, reply)
    r = subprocess.run(["curl", "-sS", "--path-as-is", "--max-time", "20",
                        f"http://127.0.0.1:{server.port}/sub/../../secret.txt"], capture_output=True, timeout=30)
    assert r.stdout.endswith(NOT_FOUND_BODY)


def test_switched_off_the_server_answers_nothing(kestrix, home, free_port, site):
    server = start(kestrix, home, free_port, web_mail=0)
    assert raw(server.port, b"GET / HTTP/1.0\r\n\r\n") == b""
    assert "Tavlin-Share,GET /" not in home.log()
