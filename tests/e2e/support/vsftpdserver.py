"""vsftpd, as sites run it, on a loopback address, port 21, for the upload tests.

Each instance is Debian's daemon started in the foreground with a configuration of its own,
serving a local test user that `FtpUser` makes (root only: useradd and chpasswd). With
`log_ftp_protocol` every command and reply goes to a log file that tests read.

    with FtpUser("vkbackup", "s3cret") as user:
        with Vsftpd("127.0.0.21", user, port_enable="NO") as server:   # settings override the defaults
            ...
            server.commands()       # ["USER vkbackup", "PASS <password>", "PWD", ...]
            server.session_of("STOR ")  # the pid of the session process that stored

FTP over TLS: `ServerCertificate` makes a self-signed certificate with Debian's `openssl`, and
`Vsftpd(..., tls=certificate)` serves with it (`ssl_enable`, logins and data connections forced
into TLS, the TLS session of the control connection required on data connections):

    with ServerCertificate("127.0.0.40") as cert:
        cert.fingerprint        # "AB:CD:...", SHA-256 of the certificate, as administrators pin it

`file_size_limit=` starts the daemon with that RLIMIT_FSIZE (SIGXFSZ ignored), so a store that
grows past it fails as on a full disk: "451 Failure writing to local file."
"""
import hashlib
import os
import re
import ssl
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

VSFTPD = "/usr/sbin/vsftpd"


def unavailable(program=VSFTPD, how="installs"):
    """Why no `program` (vsftpd unless told) can be started here, or None."""
    if not os.access(program, os.X_OK):
        return f"{Path(program).name} is not there ({program}; scripts/setup {how} it)"
    if os.geteuid() != 0:
        return "making the FTP test user needs root (useradd, chpasswd)"
    return None


class FtpUser:
    """A local account for FTP logins, with a fresh empty home; removed again at the end."""

    def __init__(self, name, password):
        self.name = name
        self.password = password
        self.root = None
        self.home = None

    def __enter__(self):
        self.root = Path(tempfile.mkdtemp(prefix="vsftpd-"))
        self.root.chmod(0o755)     # the user must reach its home below it
        skel = self.root / "skel"
        skel.mkdir()
        self.home = self.root / "home"
        if subprocess.run(["id", "-u", self.name], capture_output=True).returncode == 0:
            # Left behind by a run that was killed: made again from scratch.
            subprocess.run(["userdel", self.name], check=True, capture_output=True)
        subprocess.run(["useradd", "--create-home", "--home-dir", str(self.home), "--skel", str(skel),
                        "--shell", "/bin/sh", self.name], check=True, capture_output=True)
        subprocess.run(["chpasswd"], input=f"{self.name}:{self.password}\n", text=True, check=True,
                       capture_output=True)
        info = Path("/etc/passwd").read_text().splitlines()
        fields = next(line.split(":") for line in info if line.startswith(self.name + ":"))
        self.uid, self.gid = int(fields[2]), int(fields[3])
        return self

    def __exit__(self, *exc):
        gone = subprocess.run(["userdel", self.name], capture_output=True, text=True)
        shutil.rmtree(self.root, ignore_errors=True)
        assert gone.returncode == 0, f"the FTP test user {self.name} stays: {gone.stderr.strip()}"

    def clear_home(self):
        for entry in self.home.iterdir():
            if entry.is_dir() and not entry.is_symlink():
                shutil.rmtree(entry)
            else:
                entry.unlink()

    def put(self, rel, data):
        """A file in the home as the user's own earlier upload left it (directories made)."""
        path = self.home / rel
        for parent in reversed(path.relative_to(self.home).parents):
            made = self.home / parent
            if not made.exists():
                made.mkdir()
                os.chown(made, self.uid, self.gid)
        path.write_bytes(data)
        os.chown(path, self.uid, self.gid)
        return path


class ServerCertificate:
    """A self-signed certificate and its key for `address` (its CN and IP subject name), made by
    Debian's `openssl` in a directory of its own."""

    def __init__(self, address):
        self.address = address

    def __enter__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="vsftpd-cert-"))
        self.cert, self.key = self.dir / "cert.pem", self.dir / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(self.key),
                        "-out", str(self.cert), "-days", "7", "-subj", f"/CN={self.address}",
                        "-addext", f"subjectAltName=IP:{self.address}"], check=True, capture_output=True)
        self.key.chmod(0o600)
        der = ssl.PEM_cert_to_DER_cert(self.cert.read_text())
        self.fingerprint = ":".join(f"{b:02X}" for b in hashlib.sha256(der).digest())
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.dir, ignore_errors=True)


def tls_settings(certificate):
    """vsftpd's settings for FTP over TLS with `certificate`, every default that matters spelled
    out: no login and no data connection in the clear, and a data connection must resume the
    control connection's TLS session."""
    return {
        "ssl_enable": "YES",
        "rsa_cert_file": str(certificate.cert),
        "rsa_private_key_file": str(certificate.key),
        "force_local_logins_ssl": "YES",
        "force_local_data_ssl": "YES",
        "require_ssl_reuse": "YES",
        # vsftpd 3.0.3's own default (DES-CBC3-SHA) is refused by OpenSSL 3.
        "ssl_ciphers": "HIGH",
    }


class Vsftpd:
    def __init__(self, address, user, file_size_limit=None, tls=None, port=21, **settings):
        self.address = address
        self.port = port
        self.user = user
        self.file_size_limit = file_size_limit
        if tls is not None:
            settings = {**tls_settings(tls), **settings}
        self.settings = settings
        self.dir = None
        self.process = None

    def config(self):
        empty = self.dir / "empty"
        conf = {
            "background": "NO",
            "listen_port": str(self.port),
            "anonymous_enable": "NO",
            "local_enable": "YES",
            "write_enable": "YES",
            "local_umask": "022",
            "pasv_enable": "YES",
            "port_enable": "YES",
            "pasv_min_port": "30210",
            "pasv_max_port": "30239",
            "seccomp_sandbox": "NO",
            "secure_chroot_dir": str(empty),
            "pam_service_name": "vsftpd",
            "check_shell": "NO",
            "xferlog_enable": "YES",
            "xferlog_std_format": "NO",
            "log_ftp_protocol": "YES",
            "vsftpd_log_file": str(self.log),
        }
        # An IPv6 address is served by the IPv6 listener alone.
        if ":" in self.address:
            conf.update({"listen": "NO", "listen_ipv6": "YES", "listen_address6": self.address})
        else:
            conf.update({"listen": "YES", "listen_ipv6": "NO", "listen_address": self.address})
        conf.update({k: str(v) for k, v in self.settings.items()})
        return "".join(f"{k}={v}\n" for k, v in conf.items())

    def __enter__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="vsftpd-run-"))
        (self.dir / "empty").mkdir(mode=0o755)
        self.log = self.dir / "vsftpd.log"
        self.log.write_text("")
        conf = self.dir / "vsftpd.conf"
        conf.write_text(self.config())
        conf.chmod(0o600)
        limit = self.file_size_limit

        def limits():
            if limit is not None:
                # A write past the limit then fails with EFBIG instead of ending the process.
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        # vsftpd writes why it stops ("500 OOPS: ...") to descriptor 0, as to an inetd client:
        # 0, 1 and 2 all go to one pipe read when it did not start.
        out, into = os.pipe()
        try:
            self.process = subprocess.Popen([VSFTPD, str(conf)], stdin=into, stdout=into, stderr=into,
                                            start_new_session=True, preexec_fn=limits)
        finally:
            os.close(into)
        self.output = os.fdopen(out, "rb")
        if self._wait_for_greeting() is None:
            self.stop()
            said = self.output.read().decode(errors="replace").strip()
            self.output.close()
            shutil.rmtree(self.dir, ignore_errors=True)
            raise VsftpdDidNotStart(f"vsftpd on {self.address} port {self.port} did not answer: {said or 'no output'}")
        return self

    def _wait_for_greeting(self, seconds=15):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if self.process.poll() is not None:
                return None
            try:
                with socket.create_connection((self.address, self.port), timeout=2) as s:
                    line = s.makefile("rb").readline()
                    s.sendall(b"QUIT\r\n")
                if line.startswith(b"220"):
                    return line
            except OSError:
                pass
            time.sleep(0.05)
        return None

    def __exit__(self, *exc):
        self.stop()
        self.output.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def processes(self):
        """The listener and every session process it forked, by pid (a session process makes
        itself a session leader, so it is not in the listener's process group)."""
        children = {}
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit():
                try:
                    stat = (entry / "stat").read_text()
                except OSError:
                    continue
                fields = stat[stat.rindex(")") + 2:].split()
                if fields[0] != "Z":
                    children.setdefault(int(fields[1]), []).append(int(entry.name))
        found, todo = [], [self.process.pid]
        while todo:
            pid = todo.pop()
            found.append(pid)
            todo.extend(children.get(pid, []))
        return found

    def stop(self):
        if not self.process or self.process.returncode is not None:
            return
        if self.process.poll() is not None:
            return
        pids = self.processes()

        def signal_all(group, sig):
            for pid in group:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass

        # Sessions first, so that the listener is still there to collect them; a stopped
        # session takes SIGTERM only once continued.
        signal_all(pids, signal.SIGCONT)
        signal_all(pids[1:], signal.SIGTERM)
        end = time.monotonic() + 5
        while time.monotonic() < end and any(pid in pids for pid in self.processes()[1:]):
            time.sleep(0.05)
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        for pid in pids[1:]:
            try:
                if Path(f"/proc/{pid}/cmdline").read_bytes().startswith(VSFTPD.encode()):
                    os.kill(pid, signal.SIGKILL)
            except (OSError, ProcessLookupError):
                pass

    # --- what the server saw -------------------------------------------------------------
    LINE = re.compile(r'^.* \[pid (\d+)\] (?:\[[^\]]*\] )?FTP (command|response): Client "[^"]*", "(.*)"$')

    def protocol(self):
        """[(pid, "command" or "response", text)] in log order."""
        out = []
        for line in self.log.read_text(errors="replace").splitlines():
            m = self.LINE.match(line)
            if m:
                out.append((int(m.group(1)), m.group(2), m.group(3)))
        return out

    def commands(self):
        return [text for _, kind, text in self.protocol() if kind == "command"]

    def reply_to(self, prefix):
        """The final reply (not a 1xx one) to the first command starting with `prefix`."""
        seen = False
        for _, kind, text in self.protocol():
            if kind == "command" and text.startswith(prefix):
                seen = True
            elif seen and kind == "response" and not text.startswith("1"):
                return text
        return None

    def session_of(self, prefix):
        """The pid of the session process that received the first command starting with `prefix`."""
        return next((pid for pid, kind, text in self.protocol() if kind == "command" and text.startswith(prefix)),
                    None)

    def wait_for(self, predicate, timeout=60):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if predicate(self):
                return True
            time.sleep(0.05)
        return False


class VsftpdDidNotStart(RuntimeError):
    pass


def user_fixtures(name, password):
    """A test module's fixtures: `ftp_user`, the local FTP account for the module, and `user`,
    the same account with an empty home for one test. Use as
    `ftp_user, user = user_fixtures(...)`."""
    import pytest

    @pytest.fixture(scope="module")
    def ftp_user():
        with FtpUser(name, password) as account:
            yield account

    @pytest.fixture
    def user(ftp_user):
        ftp_user.clear_home()
        yield ftp_user
        ftp_user.clear_home()

    return ftp_user, user
