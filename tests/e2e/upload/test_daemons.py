"""vaultkeep's upload under Wine against ProFTPD 1.3.8 (mod_tls) and pure-ftpd 1.0.50, beside the
vsftpd suites: plain FTP and FTPS over IPv4 (127.0.0.35 and 127.0.0.34, port 21) and IPv6
([::1]:2135 and [::1]:2134), ProFTPD's refusal of a data connection that does not resume the
TLS session, and a ProFTPD that speaks TLS 1.3 only."""
import random
import re
from pathlib import Path

import pytest

from support import ftpdaemons
from support.appbed import bed_fixtures, log_events
from support.ftpdaemons import ProFtpd, PureFtpd
from support.vsftpdserver import FtpUser, ServerCertificate

PASSWORD = "D4emon-s3cret"
DAEMONS = {
    "proftpd": (ProFtpd, "vkpro", "127.0.0.35", 2135),
    "pure-ftpd": (PureFtpd, "vkpure", "127.0.0.34", 2134),
}

suite_bed, bed = bed_fixtures("upload-daemons")


@pytest.fixture(params=sorted(DAEMONS))
def daemon(request):
    kind, name, address, v6_port = DAEMONS[request.param]
    why = ftpdaemons.unavailable(ftpdaemons.PROFTPD if kind is ProFtpd else ftpdaemons.PURE_FTPD)
    if why:
        pytest.skip(why)
    with FtpUser(name, PASSWORD) as user, ServerCertificate(address) as certificate:
        yield kind, user, certificate, address, v6_port


def run(bed, app, ftp, user, *args):
    (app / "ftp.pw").write_text(PASSWORD + "\n")
    code = bed.run_vaultkeep(app, "/N", "/Q", "/LOG=run.log", "/FILES=list.txt", "/ZIP=backup.zip", f"/FTP={ftp}",
                             f"/UN={user.name}", "/PW=@ftp.pw", "/DIR=backups", *args, log=app / "run.log")
    events = log_events(app / "run.log")
    return code, events


def files_under(root):
    return sorted(str(p.relative_to(root)) for p in Path(root).rglob("*") if p.is_file())


@pytest.mark.parametrize("tls", [False, True], ids=["plain", "ftps"])
@pytest.mark.parametrize("ipv6", [False, True], ids=["ipv4", "ipv6"])
def test_uploads_reach_the_daemon_over_either_address_family(bed, daemon, tls, ipv6):
    kind, user, certificate, address, v6_port = daemon
    listen, port = ("::1", v6_port) if ipv6 else (address, 21)
    ftp = f"[::1]:{v6_port}" if ipv6 else address
    app = bed.app_dir("daemon-reach")
    (app / "data.bin").write_bytes(random.Random(5).randbytes(300_000))
    (app / "list.txt").write_text("data.bin\r\n")
    user.put("backups/backup.zip", b"previous copy")
    settings = {"reuse_required": False} if kind is ProFtpd else {}
    with kind(listen, port, user, certificate, **settings):
        code, events = run(bed, app, ftp, user, *(["/FTPS", f"/FTPSPIN={certificate.fingerprint}"] if tls else []))
    assert code == 0, events
    assert (user.home / "backups" / "backup.zip").read_bytes() == (app / "backup.zip").read_bytes()
    assert files_under(user.home) == ["backups/backup.zip"]


def proftpd_run(bed, app_name, previous=None, **settings):
    """One FTPS run against a ProFTPD of `settings`: (exit code, log events, the user's home,
    the archive sent)."""
    _, name, address, _ = DAEMONS["proftpd"]
    why = ftpdaemons.unavailable(ftpdaemons.PROFTPD)
    if why:
        pytest.skip(why)
    app = bed.app_dir(app_name)
    (app / "a.txt").write_bytes(b"to proftpd\r\n" * 1000)
    (app / "list.txt").write_text("a.txt\r\n")
    with FtpUser(name, PASSWORD) as user, ServerCertificate(address) as certificate:
        if previous is not None:
            user.put("backups/backup.zip", previous)
        with ProFtpd(address, 21, user, certificate, **settings):
            code, events = run(bed, app, address, user, "/FTPS", f"/FTPSPIN={certificate.fingerprint}")
        stored = {f: (user.home / f).read_bytes() for f in files_under(user.home)}
    failure = next((e for e in events if e.startswith(f"Upload to {address} failed: ")), None)
    return code, events, failure, stored, (app / "backup.zip").read_bytes()


def test_proftpd_refusing_a_data_connection_without_session_reuse_says_which_setting_allows_it(bed):
    code, events, failure, stored, archive = proftpd_run(bed, "daemon-reuse", b"previous copy", reuse_required=True)
    if code == 0:   # a system whose TLS resumes the session (Windows' Schannel)
        assert stored == {"backups/backup.zip": archive}
        return
    assert code == 3, events
    assert failure.startswith("Upload to 127.0.0.35 failed: 425 "), failure
    assert "TLSOptions NoSessionReuseRequired" in failure, failure
    assert stored == {"backups/backup.zip": b"previous copy"}, events


def test_a_tls13_only_proftpd_is_reached_or_the_failure_names_the_versions_offered(bed):
    code, events, failure, stored, archive = proftpd_run(bed, "daemon-tls13", reuse_required=False,
                                                         protocols="TLSv1.3")
    if code == 0:
        assert stored == {"backups/backup.zip": archive}
        return
    assert code == 3, events
    assert re.search(r"; offered TLS 1\.2(, TLS 1\.[01])*; the system's TLS has no TLS 1\.3$", failure), failure
    assert stored == {}
