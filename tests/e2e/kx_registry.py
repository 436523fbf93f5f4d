"""Read and write Kestrix's registry file (<home>/Kestrix.reg) from end-to-end tests.

The file is the registry-export text the program keeps:

    [Software\\Vasker\\Orvane\\Protocols\\Port_0]
    "sign"="http"
    "from_cli"=hex:90,1f,00,00

Key paths and value names compare without case. A text value (REG_SZ) is stored with its terminating NUL;
numbers are REG_BINARY of their field width (u8/u16/u32 below). Typical use, before starting the program:

    reg = kx_registry.high_port_registry({"http": 18080, "smtp": 18025})
    reg.set(kx_registry.PRODUCT_KEY, "Path log file", str(home / "kestrix.log"))
    reg.save(home / "Kestrix.reg")
"""

from __future__ import annotations

import os
import struct
import sys
from pathlib import Path

REG_NONE = 0
REG_SZ = 1
REG_EXPAND_SZ = 2
REG_BINARY = 3
REG_DWORD = 4

PRODUCT_KEY = "Software\\Vasker\\Orvane"
PROTOCOLS_KEY = PRODUCT_KEY + "\\Protocols"
FORWARD_KEY = PRODUCT_KEY + "\\FwdTable"
MAIL_KEY = PRODUCT_KEY + "\\MailServer"
FAX_KEY = PRODUCT_KEY + "\\FaxServer"

HEADER = "; Kestrix registry: the machine key and its subkeys. Edit only while the program is stopped."

# The default protocol rows, in row order: sign, description, port, type.
DEFAULT_ROWS = [
    ("http", "World Wide Web protocol", 80, 0x20001),
    ("https", "Secure World Wide Web protocol", 443, 0x24000),
    ("telnet", "Telnet protocol", 23, 0x20002),
    ("pop3", "Post Office protocol", 110, 0x20004),
    ("ftp", "File Transfer protocol", 21, 0x20008),
    ("smtp", "Simple Mail Transfer protocol", 25, 0x20010),
    ("nntp", "News Network Transfer protocol", 119, 0x20020),
    ("icq", "ICQ protocol", 4000, 0x10040),
    ("socks", "Socks protocol", 1080, 0x20080),
    ("dns", "Domain Name Server protocol", 53, 0x10100),
    ("irc", "Internet Relay Chat protocol", 6667, 0x20400),
    ("real audio", "Real audio protocol", 7070, 0x20800),
    ("imap", "Imap protocol", 143, 0x22000),
    ("fax", "Fax protocol", 1971, 0x28000),
]
PROTOCOL_ROWS = 20
FORWARD_ROWS = 30


def u8(n: int) -> bytes:
    return struct.pack("<B", n)


def u16(n: int) -> bytes:
    return struct.pack("<H", n)


def u32(n: int) -> bytes:
    return struct.pack("<I", n & 0xFFFFFFFF)


def _escape(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _hex_list(data: bytes) -> str:
    return ",".join(f"{b:02x}" for b in data)


class RegistryFormatError(ValueError):
    pass


class Registry:
    """The registry's keys and values in memory, with the file's text form."""

    def __init__(self) -> None:
        # lower-case path -> [path as first spelled, {lower-case name: (name, type, bytes)}]
        self._keys: dict[str, list] = {}

    # -- keys and values --------------------------------------------------------------------
    @staticmethod
    def _norm(path: str) -> str:
        return "\\".join(p for p in path.split("\\") if p)

    def create_key(self, path: str) -> str:
        path = self._norm(path)
        parts = path.split("\\") if path else []
        for i in range(1, len(parts) + 1):
            sub = "\\".join(parts[:i])
            self._keys.setdefault(sub.lower(), [sub, {}])
        return self._keys[path.lower()][0] if path else ""

    def keys(self) -> list[str]:
        return sorted((k[0] for k in self._keys.values()), key=str.lower)

    def has_key(self, path: str) -> bool:
        return self._norm(path).lower() in self._keys

    def set_raw(self, key: str, name: str, type_: int, data: bytes) -> None:
        self.create_key(key)
        values = self._keys[self._norm(key).lower()][1]
        old = values.get(name.lower())
        values[name.lower()] = (old[0] if old else name, type_, bytes(data))

    def set(self, key: str, name: str, value: str | bytes) -> None:
        """A str becomes REG_SZ (with its NUL), bytes become REG_BINARY (use u8/u16/u32)."""
        if isinstance(value, str):
            self.set_raw(key, name, REG_SZ, value.encode("utf-8", "surrogateescape") + b"\0")
        elif isinstance(value, (bytes, bytearray)):
            self.set_raw(key, name, REG_BINARY, bytes(value))
        else:
            raise TypeError("registry values are str or bytes; numbers need their width: u8/u16/u32")

    def get_raw(self, key: str, name: str) -> tuple[int, bytes] | None:
        entry = self._keys.get(self._norm(key).lower())
        if not entry:
            return None
        v = entry[1].get(name.lower())
        return (v[1], v[2]) if v else None

    def get_text(self, key: str, name: str) -> str | None:
        v = self.get_raw(key, name)
        if v is None or v[0] != REG_SZ:
            return None
        return v[1].split(b"\0", 1)[0].decode("utf-8", "surrogateescape")

    def get_int(self, key: str, name: str) -> int | None:
        """A little-endian number of any width (REG_BINARY or REG_DWORD)."""
        v = self.get_raw(key, name)
        if v is None or v[0] not in (REG_BINARY, REG_DWORD):
            return None
        return int.from_bytes(v[1], "little")

    def values(self, key: str) -> dict[str, tuple[int, bytes]]:
        entry = self._keys.get(self._norm(key).lower())
        return {v[0]: (v[1], v[2]) for v in entry[1].values()} if entry else {}

    def delete_value(self, key: str, name: str) -> None:
        entry = self._keys.get(self._norm(key).lower())
        if entry:
            entry[1].pop(name.lower(), None)

    # -- text form ----------------------------------------------------------------------------
    def to_text(self) -> str:
        out = [HEADER]
        for path in self.keys():
            if not path:
                continue
            out.append("")
            out.append(f"[{path}]")
            for name, type_, data in self._keys[path.lower()][1].values():
                line = ("@" if name == "" else _escape(name)) + "="
                printable = all(b >= 0x20 or b == 0x09 for b in data[:-1])
                if type_ == REG_SZ and data.endswith(b"\0") and b"\0" not in data[:-1] and printable:
                    line += _escape(data[:-1].decode("utf-8", "surrogateescape"))
                elif type_ == REG_BINARY:
                    line += "hex:" + _hex_list(data)
                elif type_ == REG_DWORD and len(data) == 4:
                    line += "dword:%08x" % int.from_bytes(data, "little")
                else:
                    line += "hex(%x):" % type_ + _hex_list(data)
                out.append(line)
        return "\n".join(out) + "\n"

    def save(self, path: str | os.PathLike) -> None:
        """Writes the file atomically with mode 0600, as the program does."""
        path = Path(path)
        tmp = path.with_name("." + path.name + ".tmp")
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(self.to_text().encode("utf-8", "surrogateescape"))
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o600)
        os.replace(tmp, path)

    @classmethod
    def parse(cls, text: str, strict: bool = True) -> "Registry":
        """Reads the text form. strict: a line that does not read raises RegistryFormatError;
        otherwise such lines are skipped."""
        reg = cls()
        lines = text.lstrip("\ufeff").split("\n")
        current: str | None = None
        i = 0

        def bad(msg: str, line_no: int) -> None:
            if strict:
                raise RegistryFormatError(f"line {line_no}: {msg}: {lines[line_no - 1]!r}")

        while i < len(lines):
            line_no = i + 1
            s = lines[i].rstrip("\r").strip(" \t")
            i += 1
            if not s or s[0] in ";#":
                continue
            if s[0] == "[":
                if not s.endswith("]"):
                    bad("key line without ']'", line_no)
                    current = None
                    continue
                path = s[1:-1]
                for prefix in ("HKEY_LOCAL_MACHINE", "HKLM"):
                    if path.upper() == prefix or path.upper().startswith(prefix + "\\"):
                        path = path[len(prefix):]
                        break
                current = reg.create_key(path)
                continue
            if s[0] not in '"@':
                bad("unreadable line", line_no)
                continue
            if current is None:
                bad("value outside any key", line_no)
                continue
            name, rest = ("", s[1:]) if s[0] == "@" else _read_quoted(s)
            if name is None:
                bad("value name without closing quote", line_no)
                continue
            rest = rest.lstrip(" \t")
            if not rest.startswith("="):
                bad("no '=' after the value name", line_no)
                continue
            rest = rest[1:].lstrip(" \t")
            try:
                if rest.startswith('"'):
                    text_value, after = _read_quoted(rest)
                    if text_value is None or after.strip():
                        raise RegistryFormatError("bad text")
                    reg.set_raw(current, name, REG_SZ, text_value.encode("utf-8", "surrogateescape") + b"\0")
                elif rest.lower().startswith("hex"):
                    body = rest[3:]
                    type_ = REG_BINARY
                    if body.startswith("("):
                        close = body.index(")")
                        type_ = int(body[1:close], 16)
                        body = body[close + 1:]
                    if not body.startswith(":"):
                        raise RegistryFormatError("unknown value type")
                    listing = body[1:].rstrip()
                    while listing.endswith("\\") and i < len(lines):
                        listing = listing[:-1] + lines[i].strip()
                        i += 1
                    items = [x.strip() for x in listing.split(",")] if listing.strip() else []
                    if any(len(x) != 2 for x in items):
                        raise RegistryFormatError("bad hex byte")
                    reg.set_raw(current, name, type_, bytes(int(x, 16) for x in items))
                elif rest.lower().startswith("dword:"):
                    digits = rest[6:].strip()
                    if not 1 <= len(digits) <= 8:
                        raise RegistryFormatError("bad dword")
                    reg.set_raw(current, name, REG_DWORD, u32(int(digits, 16)))
                else:
                    raise RegistryFormatError("unknown value type")
            except (RegistryFormatError, ValueError) as e:
                bad(str(e), line_no)
        return reg

    @classmethod
    def load(cls, path: str | os.PathLike, strict: bool = True) -> "Registry":
        return cls.parse(Path(path).read_bytes().decode("utf-8", "surrogateescape"), strict)


def _read_quoted(s: str) -> tuple[str | None, str]:
    out = []
    i = 1
    while i < len(s):
        c = s[i]
        if c == "\\" and i + 1 < len(s) and s[i + 1] in '\\"':
            out.append(s[i + 1])
            i += 2
            continue
        if c == '"':
            return "".join(out), s[i + 1:]
        out.append(c)
        i += 1
    return None, ""


# -- the program's own layout ---------------------------------------------------------------------
def set_protocol_row(reg: Registry, row: int, sign: str, from_cli: int, to_srv: int | None = None,
                     type_: int | None = None, flags: int = 0x2, descr: str = "", to_srv_name: str = "") -> None:
    """Writes one listener row (Protocols\\Port_<row>) completely. from_cli 0 = row off."""
    if type_ is None:
        type_ = next((r[3] for r in DEFAULT_ROWS if r[0] == sign), 0)
    key = f"{PROTOCOLS_KEY}\\Port_{row}"
    reg.set(key, "sign", sign)
    reg.set(key, "to_srv", u32(from_cli if to_srv is None else to_srv))
    reg.set(key, "from_cli", u32(from_cli))
    reg.set(key, "type", u32(type_))
    reg.set(key, "flags", u16(flags))
    reg.set(key, "descr", descr)
    reg.set(key, "to_srv_name", to_srv_name)


def high_port_registry(ports: dict[str, int], upstream: dict[str, int] | None = None,
                       upstream_host: dict[str, str] | None = None) -> Registry:
    """A registry whose 20 listener rows are all written: the rows named in ports (by sign: "http",
    "smtp", ...) listen on the given port, every other row is off (from_cli 0), so a test never binds a
    low or shared port. upstream gives a row's relay port (default: its standard port), upstream_host
    its fixed relay host."""
    upstream = upstream or {}
    upstream_host = upstream_host or {}
    unknown = set(ports) - {r[0] for r in DEFAULT_ROWS}
    if unknown:
        raise KeyError(f"no default row for {sorted(unknown)}")
    reg = Registry()
    reg.create_key(PRODUCT_KEY)
    for row in range(PROTOCOL_ROWS):
        if row < len(DEFAULT_ROWS):
            sign, descr, port, type_ = DEFAULT_ROWS[row]
            set_protocol_row(reg, row, sign, ports.get(sign, 0), upstream.get(sign, port), type_, 0x2, descr,
                             upstream_host.get(sign, ""))
        else:
            set_protocol_row(reg, row, "", 0, 0, 0, 0, "", "")
    return reg


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print("usage: kx_registry.py FILE   (reads the file strictly and prints it back)", file=sys.stderr)
        return 2
    sys.stdout.write(Registry.load(argv[1]).to_text())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
