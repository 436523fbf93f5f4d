"""The fax-client channel end to end: a fax client written here (plain sockets) asks the real kestrix for
its fax information and address book, uploads a job with a 200 KB document in uneven pieces, and finds the
job in fax.db byte for byte and the document in the fax folder; a restart keeps the job. Malformed uploads
queue nothing unsafe, write nothing outside the fax folder, and the server goes on serving."""

from __future__ import annotations

import os
import re
import socket
import struct
import subprocess
from pathlib import Path

import pytest

import kx_registry
from conftest import Home, KestrixServer, kestrix_binary, wait_until

RECORD = 3524
INFO = 776
# fax_client_info offsets
SENDER_NAME, SENDER_MAIL, RCPT_TEXT, RCPTS, ATTEMPTS, DOC_PATH, SUBJECT, COVER, TIME = (
    0, 255, 510, 765, 2465, 2475, 2730, 2985, 3250)
PRIORITY, PAGES, SIZE, RECEIVED = 3508, 3512, 3516, 3520
TEXT_FIELDS = [(SENDER_NAME, 255), (SENDER_MAIL, 255), (RCPT_TEXT, 255), (DOC_PATH, 255), (SUBJECT, 255),
               (COVER, 265), (TIME, 258)] + [(RCPTS + 170 * i + off, n) for i in range(10)
                                             for off, n in ((0, 60), (60, 60), (120, 48))]
ATTEMPT = 4
IO_TIMEOUT = 30.0


def write_directory(home: Home) -> None:
    """anna at 127.0.0.1 with every right (the fax channel's among them)."""
    tool = Path(os.environ.get("KESTRIX_BIN_DIR") or Path(kestrix_binary()).parent) / "kestrix-directory-fixture"
    if not tool.exists():
        pytest.fail(f"the directory's fixture tool {tool} is not built")
    spec = "corporate Office 0x3FFF\nuser anna Office 0x3FFF 127.0.0.1\n"
    home.path.mkdir(parents=True, exist_ok=True)
    run = subprocess.run([str(tool), str(home.path)], input=spec, text=True, capture_output=True, timeout=60)
    if run.returncode != 0:
        pytest.fail(f"the directory's fixture tool failed:\n{run.stderr}")


def put_text(rec: bytearray, offset: int, size: int, text: bytes, terminate: bool = True) -> None:
    rec[offset:offset + size] = bytes(size)
    data = text[:size - 1] if terminate else text[:size]
    rec[offset:offset + len(data)] = data


def client_record(path: str, size: int) -> bytearray:
    rec = bytearray(RECORD)
    put_text(rec, RCPT_TEXT, 255, b"Ann at ACME")
    put_text(rec, RCPTS, 60, b"Ann")
    put_text(rec, RCPTS + 60, 60, b"ACME")
    put_text(rec, RCPTS + 120, 48, b"5550100")
    put_text(rec, RCPTS + 170 + 120, 48, b"5550111")
    put_text(rec, DOC_PATH, 255, path.encode())
    put_text(rec, SUBJECT, 255, b"Quarterly figures")
    put_text(rec, SENDER_NAME, 255, b"forged name")
    struct.pack_into("<iiii", rec, PRIORITY, 1, 2, size, 0x7777)
    return rec


def document(n: int) -> bytes:
    return bytes((i * 131 + 7) % 251 for i in range(n))


class FaxServer:
    def __init__(self, home: Home, port: int):
        self.home = home
        self.port = port
        self.folder = home.path / "FAXsrv"
        self.db = self.folder / "fax.db"
        self.server: KestrixServer | None = None

    def start(self) -> "FaxServer":
        self.server = KestrixServer(self.home)
        self.server.wait_started([self.port])
        self.require_channel()
        return self

    def require_channel(self) -> None:
        """The fax row answers an information request once the directory grants the fax right; anything
        else fails the test with the server's log."""
        try:
            with self.connect() as s:
                s.sendall(b"\x01")
                if len(recv_exactly(s, INFO)) == INFO:
                    return
        except OSError:
            pass
        pytest.fail(f"no information reply from the fax row:\n{self.log()}")

    def stop(self) -> None:
        if self.server:
            self.server.stop()
            self.server.check_clean_exit()
            self.server = None

    def connect(self) -> socket.socket:
        s = socket.create_connection(("127.0.0.1", self.port), timeout=IO_TIMEOUT)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return s

    def upload(self, stream: bytes, pieces: list[int]) -> None:
        with self.connect() as s:
            at = 0
            for n in pieces + [len(stream)]:
                if at >= len(stream):
                    break
                s.sendall(stream[at:at + n])
                at += n
            s.shutdown(socket.SHUT_WR)
            # The server consumes everything and closes once we did.
            while s.recv(4096):
                pass

    def db_records(self) -> list[bytes]:
        try:
            data = self.db.read_bytes()
        except FileNotFoundError:
            return []
        assert len(data) % RECORD == 0, len(data)
        return [data[i:i + RECORD] for i in range(0, len(data), RECORD)]

    def log(self) -> str:
        return self.home.log()


@pytest.fixture
def fax(home, free_port):
    write_directory(home)
    port = free_port()
    reg = home.registry({"fax": port})
    reg.set(kx_registry.FAX_KEY, "Attempt", kx_registry.u8(ATTEMPT))
    reg.set(kx_registry.FAX_KEY, "CoverName", "CoverPage1")
    home.write_registry(reg)
    server = FaxServer(home, port)
    yield server
    server.stop()


def recv_exactly(s: socket.socket, n: int) -> bytes:
    out = b""
    while len(out) < n:
        chunk = s.recv(n - len(out))
        if not chunk:
            break
        out += chunk
    return out


def still_open(s: socket.socket) -> bool:
    s.settimeout(0.5)
    try:
        return s.recv(1) != b""
    except socket.timeout:
        return True


def test_info_reply_and_address_book(fax):
    book = b"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nORG:ACME\r\nTEL;TYPE=FAX:5550100\r\nEND:VCARD\r\n" * 300
    (fax.home.path / "KestrixWAB.wab").write_bytes(book)
    fax.start()
    with fax.connect() as s:
        s.sendall(b"\x01")
        reply = recv_exactly(s, INFO)
        assert len(reply) == INFO
        assert reply[518:518 + 254].split(b"\0", 1)[0] == b"CoverPage1"
        assert b"\0" in reply[:518]
        size = struct.unpack_from("<I", reply, 772)[0]
        assert size == len(book)
        assert recv_exactly(s, size) == book
        assert still_open(s)

    # Without the address book: size 0, no bytes, a note, the connection stays open.
    (fax.home.path / "KestrixWAB.wab").unlink()
    with fax.connect() as s:
        s.sendall(b"\x01")
        reply = recv_exactly(s, INFO)
        assert struct.unpack_from("<I", reply, 772)[0] == 0
        assert still_open(s)
    assert fax.server.wait_log(",Tavlin-Share,WAB file not found"), fax.log()


def test_upload_is_queued_saved_and_kept_over_a_restart(fax):
    fax.start()
    doc = document(200 * 1024)
    rec = client_record("C:\\Documents\\Faxes\\report.tif", len(doc))
    stream = b"\x07" + bytes(rec) + doc
    fax.upload(stream, [1, 700, 3000, 5, 4096 * 3 + 17, 1, 9000, 333, 65536])

    assert fax.server.wait_log("Fax,anna,", timeout=IO_TIMEOUT)
    assert fax.server.wait_log(",Tavlin-Share,Send FAX completed", timeout=IO_TIMEOUT), fax.log()
    assert re.search(r"Fax,anna,\d+,fax,Tavlin-Share,Send FAX started", fax.log())
    assert wait_until(lambda: len(fax.db_records()) == 1, IO_TIMEOUT), fax.db_records()
    stored = fax.db_records()[0]

    path = fax.folder / "report.tif"
    assert path.read_bytes() == doc
    expect = bytearray(rec)
    put_text(expect, DOC_PATH, 255, str(path).encode())
    put_text(expect, SENDER_NAME, 255, b"anna")
    put_text(expect, SENDER_MAIL, 255, b"anna@Tavlin-Share_FaxClient")
    expect[ATTEMPTS:ATTEMPTS + 2] = bytes([ATTEMPT, ATTEMPT])
    struct.pack_into("<i", expect, RECEIVED, len(doc))
    time_text = stored[TIME:TIME + 258].split(b"\0", 1)[0]
    assert re.fullmatch(rb"\d\d/\d\d/\d{4}, \d\d:\d\d:\d\d", time_text), time_text
    put_text(expect, TIME, 258, time_text)
    assert stored == bytes(expect)

    # A restart reloads the queue: the next save holds the first job, then the new one.
    fax.stop()
    assert fax.db_records() == [stored]
    fax.start()
    second = document(5000)
    fax.upload(b"\x02" + bytes(client_record("D:\\second.tif", len(second))) + second, [2000, 2000])
    assert wait_until(lambda: len(fax.db_records()) == 2, IO_TIMEOUT), fax.log()
    records = fax.db_records()
    assert records[0] == stored
    assert records[1][DOC_PATH:DOC_PATH + 255].split(b"\0", 1)[0] == str(fax.folder / "second.tif").encode()
    assert (fax.folder / "second.tif").read_bytes() == second


def test_malformed_uploads_queue_nothing_unsafe(fax, tmp_path):
    fax.start()
    before = {p for p in tmp_path.rglob("*")}

    # A record cut short, then the connection ends: nothing queued, nothing left.
    fax.upload(b"\x02" + bytes(client_record("short.tif", 10))[:2000], [500])
    # Every text field unterminated, the name too: no usable name, refused.
    rec = client_record("x", 4)
    for off, n in TEXT_FIELDS:
        put_text(rec, off, n, b"A" * n, terminate=False)
    fax.upload(b"\x02" + bytes(rec) + b"data", [])
    # Names that try to leave the folder or name nothing.
    for bad in ["/", "..\\..\\", "docs/..", ""]:
        fax.upload(b"\x02" + bytes(client_record(bad, 4)) + b"data", [])
    # Unterminated texts with a usable name: queued with every text ended inside its field.
    rec = client_record("../../../../outside.tif", 4)
    for off, n in TEXT_FIELDS:
        if off != DOC_PATH:
            put_text(rec, off, n, b"B" * n, terminate=False)
    fax.upload(b"\x02" + bytes(rec) + b"data", [100, 3000])

    assert fax.server.wait_log("Send FAX completed", timeout=IO_TIMEOUT), fax.log()
    assert wait_until(lambda: len(fax.db_records()) == 1, IO_TIMEOUT)
    stored = fax.db_records()[0]
    assert stored[DOC_PATH:DOC_PATH + 255].split(b"\0", 1)[0] == str(fax.folder / "outside.tif").encode()
    for off, n in TEXT_FIELDS:
        assert stored[off + n - 1] == 0, f"field at {off} not terminated"
    assert fax.log().count("Send FAX refused") == 5, fax.log()

    # Only the one document sits in the fax folder, and nothing new appeared anywhere else.
    assert sorted(p.name for p in fax.folder.iterdir()) == ["fax.db", "outside.tif"]
    after = {p for p in tmp_path.rglob("*")}
    new = {p for p in after - before if fax.folder not in p.parents and p != fax.folder}
    assert {p.name for p in new} <= {"kestrix.log", "home.stderr"}, new
    assert not (fax.home.path.parent / "outside.tif").exists()

    # The server goes on.
    with fax.connect() as s:
        s.sendall(b"\x01")
        assert len(recv_exactly(s, INFO)) == INFO
