"""The foundation: first start on a home, the registry layout it writes, TCP and UDP rows listening on
127.0.0.1, a refused client's log line, a port in use, a hand-edited registry file, one server per home,
and the orderly stop on SIGTERM and SIGINT."""

from __future__ import annotations

import re
import signal
import socket
import subprocess

import pytest

import kx_registry as kr
from conftest import (LOOPBACK, Home, KestrixServer, free_port_both, kestrix_binary, tcp_listening, udp_bound,
                      wait_until)

S, B = kr.REG_SZ, kr.REG_BINARY
# Every value of the layout with its type and width (texts: their field's size).
PRODUCT_VALUES = {
    "MaxSocket AutoRefresh": (B, 1), "Provider Name": (S, 255), "DNS server": (S, 255), "SMTP server": (S, 255),
    "NEWS server": (S, 255), "Path log file": (S, 260), "Path Log Analyzer": (S, 260),
    "Path App Satellite": (S, 260), "Timeout": (B, 4), "Flags": (B, 2), "Retry call": (B, 1),
    "intranet_first": (B, 4), "intranet_last": (B, 4), "intranet_mask": (B, 4), "flags cache": (B, 2),
    "max days cache": (B, 1), "hours cache": (B, 1), "Kbytes cache": (B, 4), "Mail command": (S, 255),
    "Web Mail Client": (B, 1), "DNS Msg": (B, 1),
}
ROW_VALUES = {"sign": (S, 255), "to_srv": (B, 4), "from_cli": (B, 4), "type": (B, 4), "flags": (B, 2),
              "descr": (S, 255), "to_srv_name": (S, 256)}
FORWARD_VALUES = {"lst_indi": (B, 4), "lst_port": (B, 4), "type": (B, 2), "flush": (B, 1), "port_to": (B, 4),
                  "range_first": (B, 4), "range_last": (B, 4), "range_mask": (B, 4), "send_to": (S, 255)}
MAIL_VALUES = {"abil": (B, 4), "timeout_conn": (B, 2), "timeout_att": (B, 2), "connectTimeout": (B, 2),
               "hostname": (S, 255), "EnableSabato": (B, 4), "EnableDomenica": (B, 4), "Alle": (S, 255),
               "Dalle": (S, 255)}
FAX_VALUES = {"ModemName": (S, 255), "ComName": (S, 255), "FileIni": (S, 255), "Alle": (S, 255),
              "Dalle": (S, 255), "StationID": (S, 21), "CoverName": (S, 255), "FactoryName": (S, 255),
              "Prefix": (S, 255), "EnableSend": (B, 4), "EnableRec": (B, 4), "TimeOutSend": (B, 2),
              "Attempt": (B, 1), "EnableCover": (B, 1)}


def layout():
    yield kr.PRODUCT_KEY, PRODUCT_VALUES
    for i in range(kr.PROTOCOL_ROWS):
        yield f"{kr.PROTOCOLS_KEY}\\Port_{i}", ROW_VALUES
    for i in range(kr.FORWARD_ROWS):
        yield f"{kr.FORWARD_KEY}\\Table_{i}", FORWARD_VALUES
    yield kr.MAIL_KEY, MAIL_VALUES
    yield kr.FAX_KEY, FAX_VALUES


def sparse_registry(home: Home, ports: dict[int, int]) -> kr.Registry:
    """Only each row's listen port and the log path: the server must write everything else."""
    reg = kr.Registry()
    reg.set(kr.PRODUCT_KEY, "Path log file", str(home.log_path))
    for row in range(kr.PROTOCOL_ROWS):
        reg.set(f"{kr.PROTOCOLS_KEY}\\Port_{row}", "from_cli", kr.u32(ports.get(row, 0)))
    return reg


def test_first_start_writes_every_value_with_its_default_and_width(kestrix, home, free_port):
    http, dns = free_port(), free_port()
    server = kestrix(registry=sparse_registry(home, {0: http, 9: dns}), wait=False)
    server.wait_started(tcp=[http], udp=[dns])
    assert server.stop() == 0

    reg = home.read_registry()
    count = 0
    for key, values in layout():
        assert reg.has_key(key), key
        stored = reg.values(key)
        for name, (type_, width) in values.items():
            assert name in stored, f"{key}\\{name} missing"
            t, data = stored[name]
            assert t == type_, f"{key}\\{name} type {t}"
            if type_ == B:
                assert len(data) == width, f"{key}\\{name} is {len(data)} bytes"
            else:
                assert data.endswith(b"\0") and len(data) <= width, f"{key}\\{name}"
            count += 1
    assert count == 21 + 20 * 7 + 30 * 9 + 9 + 14

    # The default rows, with the ports the test gave.
    for row, (sign, descr, port, type_) in enumerate(kr.DEFAULT_ROWS):
        key = f"{kr.PROTOCOLS_KEY}\\Port_{row}"
        assert reg.get_text(key, "sign") == sign
        assert reg.get_text(key, "descr") == descr
        assert reg.get_int(key, "type") == type_
        assert reg.get_int(key, "to_srv") == port
        assert reg.get_int(key, "flags") == 2
        assert reg.get_int(key, "from_cli") == {0: http, 9: dns}.get(row, 0)
    for row in range(14, 20):
        assert reg.get_text(f"{kr.PROTOCOLS_KEY}\\Port_{row}", "sign") == ""
        assert reg.get_int(f"{kr.PROTOCOLS_KEY}\\Port_{row}", "type") == 0
    for row in range(kr.FORWARD_ROWS):
        assert all(b == 0 for b in reg.get_raw(f"{kr.FORWARD_KEY}\\Table_{row}", "lst_port")[1])
    assert reg.get_int(kr.PRODUCT_KEY, "Timeout") == 5
    assert reg.get_int(kr.PRODUCT_KEY, "flags cache") == 0x5B
    assert reg.get_int(kr.PRODUCT_KEY, "Kbytes cache") == 51200
    assert reg.get_text(kr.MAIL_KEY, "Dalle") == "00:00" and reg.get_text(kr.MAIL_KEY, "Alle") == "23:59"
    assert reg.get_text(kr.FAX_KEY, "ComName") == "COM1"
    assert reg.get_text(kr.FAX_KEY, "ModemName") == "GCLASS1(SFC)"
    assert reg.get_text(kr.PRODUCT_KEY, "Mail command") == "posta mail email messaggi "
    assert (home.registry_path.stat().st_mode & 0o777) == 0o600

    # The log header, once per start.
    header = re.compile(r"\r\nTest log-file   \(\d{1,2}/\d{1,2}/\d{4}  \d\d:\d\d:\d\d\)\r\n\r\n-{78}\r\n\r\n")
    assert len(header.findall(home.log())) == 1


def test_tcp_and_udp_rows_listen_on_the_bind_address(kestrix, free_port):
    http, dns, icq = free_port(), free_port(), free_port()
    kestrix(rows={"http": http, "dns": dns, "icq": icq})
    assert tcp_listening(http, LOOPBACK)
    assert not tcp_listening(http, "0.0.0.0")  # --bind keeps it on loopback
    assert udp_bound(dns, LOOPBACK) and udp_bound(icq, LOOPBACK)
    with socket.create_connection((LOOPBACK, http), timeout=5):
        pass
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
        u.sendto(b"\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", (LOOPBACK, dns))
        # The row holds the port: nobody else can bind it.
        with pytest.raises(OSError):
            u.bind((LOOPBACK, dns))


def test_refused_client_is_logged_and_closed(kestrix, free_port):
    fax, http = free_port(), free_port()
    server = kestrix(rows={"fax": fax, "http": http})
    # Without a directory every client has rights 0x7DFF, which leave out the fax channel.
    with socket.create_connection((LOOPBACK, fax), timeout=5) as c:
        c.settimeout(5)
        try:
            assert c.recv(16) == b""
        except ConnectionResetError:
            pass
    line = f",Sock,127.0.0.1,{fax},fax,,access refused"
    log = server.wait_log(line)
    assert log, server.home.log()
    assert re.search(r"\d\d/\d\d/\d{4},\d\d:\d\d:\d\d" + re.escape(line), log)


def test_port_in_use_is_reported_and_the_other_rows_run(kestrix, home, free_port):
    taken, http = free_port(), free_port()
    blocker = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    blocker.bind((LOOPBACK, taken))
    blocker.listen(1)
    try:
        server = kestrix(rows={"https": taken, "http": http}, wait=False)
        server.wait_started(tcp=[http])
        assert server.wait_log(f"Port {taken} is already in use")
        assert f"Port {taken} is already in use" in server.stderr()
    finally:
        blocker.close()


def test_hand_edited_registry_loads_what_is_good_and_names_what_is_not(kestrix, home, free_port):
    http = free_port()
    text = home.registry({"http": http}).to_text()
    text = text.replace(f"[{kr.PRODUCT_KEY}]\n",
                        f"[{kr.PRODUCT_KEY}]\n"
                        "this line is garbage\n"
                        '"Timeout"="twenty"\n'
                        '"Kbytes cache"=hex:01,02\n'
                        '"DNS server"="10.9.8.7"\n'
                        '"Flags"=hex:zz\n', 1)
    assert "garbage" in text
    home.registry_path.write_text(text)
    home.registry_path.chmod(0o600)
    server = kestrix(rows={"http": http}, registry=False)
    log = server.wait_log("Kbytes cache")
    assert log
    assert "Software\\Vasker\\Orvane\\Timeout,not a binary value" in log
    assert "Software\\Vasker\\Orvane\\Kbytes cache,2 bytes where 4 belong" in log
    assert "this line is garbage" in log
    assert server.stop() == 0
    reg = home.read_registry(strict=False)
    assert reg.get_text(kr.PRODUCT_KEY, "DNS server") == "10.9.8.7"  # the good value is kept
    assert reg.get_int(kr.PRODUCT_KEY, "Timeout") == 5                # the bad ones hold their defaults
    assert reg.get_int(kr.PRODUCT_KEY, "Kbytes cache") == 51200
    assert reg.get_int(f"{kr.PROTOCOLS_KEY}\\Port_0", "from_cli") == http


def test_one_server_per_home(kestrix, home, free_port):
    http = free_port()
    first = kestrix(rows={"http": http})
    second = subprocess.run([kestrix_binary(), "--headless", "--home", str(home.path), "--bind", LOOPBACK],
                            capture_output=True, text=True, timeout=30)
    assert second.returncode != 0
    assert "already running" in second.stderr
    assert first.proc.poll() is None and tcp_listening(http)


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT])
def test_stop_signals_end_cleanly_and_free_the_ports(tmp_path, sig):
    home = Home(tmp_path / "home")
    http, dns = free_port_both(), free_port_both()
    home.write_registry(home.registry({"http": http, "dns": dns}))
    server = KestrixServer(home)
    server.wait_started(tcp=[http], udp=[dns])
    assert server.stop(sig) == 0
    server.check_clean_exit()
    assert wait_until(lambda: not tcp_listening(http) and not udp_bound(dns), 5)
    # A restart on the same home binds the same rows again.
    again = KestrixServer(home)
    again.wait_started(tcp=[http], udp=[dns])
    assert again.stop() == 0
    again.check_clean_exit()
    assert home.log().count("log-file") == 2


def test_bad_arguments_are_refused(tmp_path):
    for args in (["--bogus"], ["--home"], ["--bind", "not-an-address", "--home", str(tmp_path / "h")]):
        r = subprocess.run([kestrix_binary(), *args], capture_output=True, text=True, timeout=30)
        assert r.returncode == 2, args
        assert "kestrix:" in r.stderr


def directory_fixture_tool() -> str:
    import os
    from pathlib import Path
    tool = Path(os.environ.get("KESTRIX_BIN_DIR") or Path(kestrix_binary()).parent) / "kestrix-directory-fixture"
    if not tool.exists():
        pytest.fail(f"the directory's fixture tool {tool} is not built")
    return str(tool)


def test_a_home_with_a_data_file_lets_the_directory_decide(kestrix, home, free_port):
    """Without a data file every client has all rights; with one, its entries give the rights."""
    home.path.mkdir(parents=True, exist_ok=True)
    spec = "corporate Office 0x0\nuser anna Office 0x1 127.0.0.2\n"  # anna: http and https only
    subprocess.run([directory_fixture_tool(), str(home.path)], input=spec, text=True, check=True, timeout=60)
    http, fax = free_port(), free_port()
    server = kestrix(rows={"http": http, "fax": fax})

    def connect_from(source: str, port: int) -> socket.socket:
        c = socket.socket()
        c.settimeout(5)
        c.bind((source, 0))
        c.connect((LOOPBACK, port))
        return c

    # One listener thread takes a row's connections in order: once the second is judged, so is the first.
    anna = connect_from("127.0.0.2", http)  # anna may
    stranger = connect_from("127.0.0.9", http)  # unknown to the directory
    assert server.wait_log(f"Sock,127.0.0.9,{http},http,,access refused")
    assert f"Sock,127.0.0.2,{http},http,,access refused" not in home.log()
    with connect_from("127.0.0.2", fax):  # anna has no fax right
        assert server.wait_log(f"Sock,127.0.0.2,{fax},fax,,access refused")
    anna.close()
    stranger.close()
