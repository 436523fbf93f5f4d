#!/usr/bin/env python3
"""Mail benchmarks: Kestrix against Postfix (SMTP ingest) and Dovecot (POP3 retrieval) on this machine.

  SMTP: smtp-source (Debian's postfix package) sends N messages of 4 KB with 1 and with 16 sessions to
        one local user; the clock stops when every message is on disk (Kestrix: its message files;
        Postfix: the files in the user's Maildir, delivered by virtual(8)). Both sync what they store.
  POP3: the same 1,000 messages of 4 KB wait in one user's maildrop; each session logs in, RETRs every
        message and quits; sessions run one after another.

Prints messages/s and sessions/s for both and the ratios (Kestrix / peer). Not run by CI. Needs root
(both peers start their own daemons on loopback high ports) and the packages postfix and dovecot-pop3d.

    bench/mail/bench_mail.py --kestrix build/bin/kestrix [--messages 2000] [--pop3-sessions 20]
"""

from __future__ import annotations

import argparse
import os
import pwd
import random
import shutil
import signal
import smtplib
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
import kx_registry  # noqa: E402

LOOPBACK = "127.0.0.1"
DOMAIN = "kestrix.lan"
USER, PASSWORD = "bench", "bench-pw"
MESSAGE_SIZE = 4096


# -- helpers --------------------------------------------------------------------------------------------
def free_port() -> int:
    with socket.socket() as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout: float, what: str):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    raise SystemExit(f"timed out waiting for {what}")


def listening(port: int) -> bool:
    try:
        with socket.create_connection((LOOPBACK, port), 1):
            return True
    except OSError:
        return False


def count_files(root: Path, pattern: str) -> int:
    return sum(1 for _ in root.rglob(pattern)) if root.exists() else 0


def make_messages(n: int) -> list[bytes]:
    """n distinct messages of MESSAGE_SIZE bytes with CR LF lines (some start with a dot)."""
    rng = random.Random(1)
    out = []
    for i in range(n):
        head = f"From: sender@{DOMAIN}\r\nTo: {USER}@{DOMAIN}\r\nSubject: bench {i}\r\n\r\n".encode()
        body = bytearray()
        while len(head) + len(body) < MESSAGE_SIZE - 80:
            line = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz .") for _ in range(70)).encode()
            body += line + b"\r\n"
        msg = head + bytes(body)
        msg += b"x" * (MESSAGE_SIZE - 2 - len(msg)) + b"\r\n"
        out.append(msg)
    return out


# -- servers ----------------------------------------------------------------------------------------------
class Kestrix:
    name = "Kestrix"

    def __init__(self, binary: str, work: Path):
        self.binary = binary
        self.home = work / "kestrix-home"
        self.home.mkdir()
        self.smtp_port, self.pop3_port = free_port(), free_port()
        self.proc: subprocess.Popen | None = None

    def start(self) -> None:
        tool = Path(self.binary).parent / "kestrix-directory-fixture"
        spec = f"corporate Office 0x3FFF\nuser {USER} Office 0x3FFF {LOOPBACK}\nmail {USER} {USER} {PASSWORD}\n"
        subprocess.run([str(tool), str(self.home)], input=spec, text=True, check=True)
        reg = kx_registry.high_port_registry({"smtp": self.smtp_port, "pop3": self.pop3_port})
        reg.save(self.home / "Kestrix.reg")
        self.proc = subprocess.Popen([self.binary, "--headless", "--home", str(self.home), "--bind", LOOPBACK],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: listening(self.smtp_port) and listening(self.pop3_port), 30, "Kestrix")

    def stop(self) -> None:
        if self.proc:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(60)

    def stored(self) -> int:
        return count_files(self.home / "MailBox", "*.MSG")

    def fill_maildrop(self, messages: list[bytes]) -> None:
        with smtplib.SMTP(LOOPBACK, self.smtp_port, timeout=60) as smtp:
            for m in messages:
                smtp.sendmail(f"sender@{DOMAIN}", [f"{USER}@{DOMAIN}"], m)


class Postfix:
    name = "Postfix"

    def __init__(self, work: Path):
        self.dir = work / "postfix"
        self.dir.mkdir()
        self.port = free_port()
        self.vmail = work / "vmail"
        self.vmail.mkdir()
        (work / "postfix-spool").mkdir()
        (work / "postfix-data").mkdir()
        postfix_user = pwd.getpwnam("postfix")
        os.chown(work / "postfix-data", postfix_user.pw_uid, postfix_user.pw_gid)
        nobody = pwd.getpwnam("nobody")
        os.chown(self.vmail, nobody.pw_uid, nobody.pw_gid)
        main = {
            "compatibility_level": "3.6",
            "queue_directory": str(work / "postfix-spool"),
            "data_directory": str(work / "postfix-data"),
            "mail_owner": "postfix",
            "myhostname": "bench.localdomain",
            "mydestination": "",
            "inet_interfaces": LOOPBACK,
            "inet_protocols": "ipv4",
            "mynetworks": "127.0.0.0/8",
            "alias_maps": "",
            "alias_database": "",
            "smtputf8_enable": "no",
            "biff": "no",
            "maillog_file": str(work / "postfix.log"),
            "maillog_file_prefixes": str(work),
            "virtual_mailbox_domains": DOMAIN,
            "virtual_mailbox_base": str(self.vmail),
            "virtual_mailbox_maps": f"static:{USER}/",
            "virtual_uid_maps": f"static:{nobody.pw_uid}",
            "virtual_gid_maps": f"static:{nobody.pw_gid}",
            "virtual_minimum_uid": "1",
        }
        (self.dir / "main.cf").write_text("".join(f"{k} = {v}\n" for k, v in main.items()))
        master = Path("/etc/postfix/master.cf").read_text().splitlines()
        lines = []
        for line in master:
            if line.startswith("smtp ") and " inet " in line:
                line = f"{LOOPBACK}:{self.port} inet n - n - - smtpd"
            lines.append(line)
        (self.dir / "master.cf").write_text("\n".join(lines) + "\n")
        subprocess.run(["postconf", "-c", str(self.dir), "-F", "*/*/chroot = n"], check=True)

    def start(self) -> None:
        subprocess.run(["postfix", "-c", str(self.dir), "check"], check=False)
        subprocess.run(["postfix", "-c", str(self.dir), "start"], check=True)
        wait_until(lambda: listening(self.port), 30, "Postfix")

    def stop(self) -> None:
        subprocess.run(["postfix", "-c", str(self.dir), "stop"], check=False)

    @property
    def smtp_port(self) -> int:
        return self.port

    def stored(self) -> int:
        return count_files(self.vmail / USER / "new", "*")


class Dovecot:
    name = "Dovecot"

    def __init__(self, work: Path):
        self.dir = work / "dovecot"
        self.dir.mkdir()
        self.pop3_port = free_port()
        nobody = pwd.getpwnam("nobody")
        self.maildir = self.dir / "mail" / USER
        (self.dir / "passwd").write_text(f"{USER}:{{PLAIN}}{PASSWORD}::::::\n")
        conf = f"""
base_dir = {self.dir}/run
state_dir = {self.dir}/state
log_path = {self.dir}/dovecot.log
protocols = pop3
listen = {LOOPBACK}
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
mail_location = maildir:{self.dir}/mail/%u
mail_fsync = always
first_valid_uid = 1
default_login_user = dovenull
default_internal_user = dovecot
pop3_uidl_format = %08Xu%08Xv
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {self.dir}/passwd
}}
userdb {{
  driver = static
  args = uid={nobody.pw_uid} gid={nobody.pw_gid} home={self.dir}/home/%u
}}
service pop3-login {{
  inet_listener pop3 {{
    port = {self.pop3_port}
  }}
}}
"""
        (self.dir / "dovecot.conf").write_text(conf)
        self.proc: subprocess.Popen | None = None

    def fill_maildrop(self, messages: list[bytes]) -> None:
        nobody = pwd.getpwnam("nobody")
        for sub in ("new", "cur", "tmp"):
            (self.maildir / sub).mkdir(parents=True, exist_ok=True)
        for i, m in enumerate(messages):
            (self.maildir / "cur" / f"{1700000000 + i}.M{i}P1.bench:2,").write_bytes(m)
        for path in [self.dir / "mail", self.dir / "home", *self.dir.joinpath("mail").rglob("*")]:
            path.mkdir(exist_ok=True) if not path.exists() else None
            os.chown(path, nobody.pw_uid, nobody.pw_gid)

    def start(self) -> None:
        self.proc = subprocess.Popen(["dovecot", "-F", "-c", str(self.dir / "dovecot.conf")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: listening(self.pop3_port), 30, "Dovecot")

    def stop(self) -> None:
        if self.proc:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(30)


# -- measurements -------------------------------------------------------------------------------------------
def smtp_ingest(server, sessions: int, messages: int) -> float:
    """messages/s from the first connection until every message is on disk."""
    before = server.stored()
    start = time.monotonic()
    subprocess.run(["smtp-source", "-s", str(sessions), "-m", str(messages), "-l", str(MESSAGE_SIZE),
                    "-f", f"sender@{DOMAIN}", "-t", f"{USER}@{DOMAIN}", f"{LOOPBACK}:{server.smtp_port}"],
                   check=True)
    wait_until(lambda: server.stored() - before >= messages, 600, f"{server.name} to store {messages} messages")
    return messages / (time.monotonic() - start)


def pop3_session(port: int, expected: int) -> int:
    """One session: log in, RETR every message, QUIT. Returns the bytes received."""
    with socket.create_connection((LOOPBACK, port), 60) as s:
        f = s.makefile("rb")
        f.readline()
        s.sendall(f"USER {USER}\r\n".encode())
        f.readline()
        s.sendall(f"PASS {PASSWORD}\r\n".encode())
        if not f.readline().startswith(b"+OK"):
            raise SystemExit("POP3 login failed")
        s.sendall(b"STAT\r\n")
        count = int(f.readline().split()[1])
        if count != expected:
            raise SystemExit(f"maildrop holds {count} messages, not {expected}")
        total = 0
        for n in range(1, count + 1):
            s.sendall(f"RETR {n}\r\n".encode())
            if not f.readline().startswith(b"+OK"):
                raise SystemExit(f"RETR {n} failed")
            while True:
                line = f.readline()
                if line == b".\r\n":
                    break
                total += len(line)
        s.sendall(b"QUIT\r\n")
        f.readline()
        return total


def pop3_rate(port: int, sessions: int, expected: int) -> float:
    pop3_session(port, expected)  # warm: the first login also gathers the maildrop
    start = time.monotonic()
    for _ in range(sessions):
        pop3_session(port, expected)
    return sessions / (time.monotonic() - start)


def report(title: str, unit: str, ours: float, peer: float, peer_name: str) -> None:
    print(f"{title:<34} Kestrix {ours:9.1f} {unit}   {peer_name} {peer:9.1f} {unit}   ratio {ours / peer:5.2f}")


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kestrix", default=str(REPO / "build" / "bin" / "kestrix"))
    ap.add_argument("--messages", type=int, default=2000, help="SMTP messages per run")
    ap.add_argument("--pop3-messages", type=int, default=1000)
    ap.add_argument("--pop3-sessions", type=int, default=20)
    args = ap.parse_args()
    for tool in ("smtp-source", "postfix", "dovecot"):
        if not shutil.which(tool):
            raise SystemExit(f"{tool} is missing (apt-get install postfix dovecot-pop3d)")
    work = Path(tempfile.mkdtemp(prefix="kx-bench-mail-"))
    os.chmod(work, 0o755)
    servers = []
    try:
        kestrix = Kestrix(args.kestrix, work)
        postfix = Postfix(work)
        dovecot = Dovecot(work)
        for s in (kestrix, postfix):
            s.start()
            servers.append(s)
        for sessions in (1, 16):
            ours = smtp_ingest(kestrix, sessions, args.messages)
            peer = smtp_ingest(postfix, sessions, args.messages)
            report(f"SMTP ingest, {sessions:2d} session(s), 4 KB", "msg/s", ours, peer, "Postfix")
        postfix.stop()
        servers.remove(postfix)

        # POP3: a fresh Kestrix home so the maildrop holds exactly the benchmark's messages.
        kestrix.stop()
        servers.remove(kestrix)
        shutil.rmtree(kestrix.home)
        kestrix = Kestrix(args.kestrix, work)
        kestrix.start()
        servers.append(kestrix)
        messages = make_messages(args.pop3_messages)
        kestrix.fill_maildrop(messages)
        dovecot.fill_maildrop(messages)
        dovecot.start()
        servers.append(dovecot)
        ours = pop3_rate(kestrix.pop3_port, args.pop3_sessions, len(messages))
        peer = pop3_rate(dovecot.pop3_port, args.pop3_sessions, len(messages))
        report(f"POP3 RETR of {len(messages)} x 4 KB", "sess/s", ours, peer, "Dovecot")
    finally:
        for s in servers:
            s.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
