"""ProFTPD and pure-ftpd beside vsftpd, each as its package ships it, for the upload tests.

Their Debian packages conflict with vsftpd's, so `scripts/setup` downloads them and unpacks them
(never installs them) into /opt/tessel-ftpd: pure-ftpd into pure-ftpd/, ProFTPD with its TLS
module and the libraries the machine lacks into proftpd/. Each instance runs in the foreground
on an address and port of its own with a configuration of its own, serving a local test user
that `FtpUser` (vsftpdserver.py) makes, with TLS on a certificate of `ServerCertificate`'s:

    with FtpUser("vkpro", "s3cret") as user, ServerCertificate("127.0.0.35") as cert:
        with ProFtpd("127.0.0.35", 21, user, cert, reuse_required=False) as server:
            ...
"""
import os
import shutil
import socket
import subprocess
import tempfile
import time
from pathlib import Path

from . import vsftpdserver

ROOT = Path(os.environ.get("TESSEL_FTPD_ROOT", "/opt/tessel-ftpd"))
PURE_FTPD = ROOT / "pure-ftpd/usr/sbin/pure-ftpd"
PROFTPD = ROOT / "proftpd/usr/sbin/proftpd"


def unavailable(program):
    """Why this daemon cannot be started here, or None."""
    return vsftpdserver.unavailable(program, "unpacks")


class _Daemon:
    def __init__(self, address, port, user, certificate):
        self.address, self.port, self.user, self.certificate = address, port, user, certificate
        self.dir = None
        self.process = None

    def command(self):
        raise NotImplementedError

    def environment(self):
        return dict(os.environ)

    def __enter__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="ftpd-"))
        self.output = open(self.dir / "output.log", "w")
        self.process = subprocess.Popen(self.command(), stdout=self.output, stderr=subprocess.STDOUT,
                                        env=self.environment(), cwd=self.dir)
        family = socket.AF_INET6 if ":" in self.address else socket.AF_INET
        deadline = time.monotonic() + 20
        while True:
            if self.process.poll() is not None:
                raise RuntimeError(f"{self.command()[0]} ended at start: {(self.dir / 'output.log').read_text()}")
            try:
                with socket.socket(family, socket.SOCK_STREAM) as probe:
                    probe.settimeout(1)
                    probe.connect((self.address, self.port))
                    probe.recv(100)   # the greeting: the daemon is serving
                    break
            except OSError:
                if time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError(f"{self.command()[0]} does not answer on {self.address} port {self.port}")
                time.sleep(0.1)
        return self

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def __exit__(self, *exc):
        self.stop()
        self.output.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class PureFtpd(_Daemon):
    """pure-ftpd with system logins and TLS offered (`-Y 1`); it requires no TLS session reuse."""

    def command(self):
        pem = self.dir / "pure-ftpd.pem"
        pem.write_text(Path(self.certificate.key).read_text() + Path(self.certificate.cert).read_text())
        pem.chmod(0o600)
        return [str(PURE_FTPD), "-S", f"{self.address},{self.port}", "-l", "unix", "-E", "-H", "-Y", "1",
                "-2", str(pem), "-p", "30800:30839"]


class ProFtpd(_Daemon):
    """ProFTPD with mod_tls. `reuse_required`: its default, a data connection must resume the
    control connection's TLS session; `protocols`: TLSProtocol's value."""

    def __init__(self, address, port, user, certificate, reuse_required=True, protocols="TLSv1.2 TLSv1.3"):
        super().__init__(address, port, user, certificate)
        self.reuse_required = reuse_required
        self.protocols = protocols

    def environment(self):
        return {**os.environ, "LD_LIBRARY_PATH": str(ROOT / "proftpd/usr/lib/x86_64-linux-gnu")}

    def command(self):
        d = self.dir
        conf = d / "proftpd.conf"
        conf.write_text(f"""ServerType standalone
DefaultServer on
Port {self.port}
DefaultAddress {self.address}
SocketBindTight on
UseIPv6 on
User nobody
Group nogroup
RequireValidShell off
WtmpLog off
DelayTable none
ScoreboardFile {d}/proftpd.scoreboard
PidFile {d}/proftpd.pid
SystemLog {d}/proftpd.system.log
PassivePorts 30840 30879
ModulePath {ROOT}/proftpd/usr/lib/proftpd
LoadModule mod_tls.c
TLSEngine on
TLSProtocol {self.protocols}
TLSRSACertificateFile {self.certificate.cert}
TLSRSACertificateKeyFile {self.certificate.key}
TLSRequired off
{"" if self.reuse_required else "TLSOptions NoSessionReuseRequired"}
<Directory />
  AllowOverwrite on
</Directory>
""")
        return [str(PROFTPD), "-n", "-c", str(conf)]
