"""vaultkeep's upload over TLS (/FTPS) under Wine against vsftpd with ssl_enable (127.0.0.40:21,
a local test user of this suite's own, `vkftps`): no login and no data in the clear (the daemon
refuses both otherwise), data connections that must resume the control connection's TLS session
(vsftpd's require_ssl_reuse), the certificate pinned or refused before the login, a server
without TLS refused, and a stalled transfer ended by /TIMEOUT. Passwords from files (/PW=@file,
/ZIPPW=@file) are used throughout."""
import contextlib
import os
import random
import re
import signal
import subprocess
import time
import zipfile
import zlib
from pathlib import Path

import pytest

from support.vsftpdserver import ServerCertificate, Vsftpd, VsftpdDidNotStart, unavailable, user_fixtures

from support.appbed import bed_fixtures, log_events, read_lock

ADDRESS = "127.0.0.40"
USER, PASSWORD = "vkftps", "Tls-s3cret"
PREVIOUS = random.Random(40).randbytes(50_000)
TEMPORARY = re.compile(r"backup\.zip\.~vk[0-9A-F]{8}\.tmp")
PASSIVE_PORTS = {"pasv_min_port": "30400", "pasv_max_port": "30439"}

if unavailable():
    pytest.skip(unavailable(), allow_module_level=True)

suite_bed, bed = bed_fixtures("upload-ftps")


ftp_user, user = user_fixtures(USER, PASSWORD)


@pytest.fixture(scope="module")
def certificate():
    with ServerCertificate(ADDRESS) as cert:
        yield cert


@pytest.fixture
def served():
    """Starts this test's own vsftpd (`served(user, **settings)`), stopped after the test."""
    with contextlib.ExitStack() as stack:
        def start(user, address=ADDRESS, **settings):
            try:
                return stack.enter_context(Vsftpd(address, user, **{**PASSIVE_PORTS, **settings}))
            except VsftpdDidNotStart as e:
                pytest.skip(f"vsftpd cannot run here: {e}")
        yield start


def app_with(bed, name, files):
    app = bed.app_dir(name)
    for rel, data in files.items():
        (app / rel).write_bytes(data)
    (app / "list.txt").write_text("".join(f"{rel}\r\n" for rel in files))
    # The password in a file, as a scheduled task keeps it; a line break after it, as editors
    # leave one.
    (app / "ftp.pw").write_bytes(PASSWORD.encode() + b"\r\n")
    return app


def run_args(*args, ftp=ADDRESS):
    return ("/N", "/Q", "/INI=app.ini", "/LOG=run.log", "/FILES=list.txt", "/ZIP=backup.zip",
            f"/FTP={ftp}", f"/UN={USER}", "/PW=@ftp.pw", "/FTPS", *args)


def quiet_run(bed, app, *args, timeout=240, ftp=ADDRESS):
    return bed.run_vaultkeep(app, *run_args(*args, ftp=ftp), log=app / "run.log", timeout=timeout), ended_run(app)


def ended_run(app, secrets=(PASSWORD,), locked=True):
    """The log's texts of a run that has ended, which lifted the launch lock (or, refused at
    start, never wrote it) and logged no password whatever its outcome."""
    events = log_events(app / "run.log")
    assert read_lock(app / "app.ini") == ("0" if locked else None)
    for secret in secrets:
        assert not any(secret in e for e in events), events
    return events


def files_under(root):
    return sorted(str(p.relative_to(root)) for p in Path(root).rglob("*") if p.is_file())


def upload_failure(events):
    failures = [e for e in events if e.startswith(f"Upload to {ADDRESS} failed: ")]
    assert len(failures) == 1, events
    return failures[0][len(f"Upload to {ADDRESS} failed: "):]


def session_commands(server):
    """The commands of vaultkeep's sessions: those of the fixture's probe for the greeting (a
    session of one QUIT) left out."""
    sessions = {}
    for pid, kind, text in server.protocol():
        if kind == "command":
            sessions.setdefault(pid, []).append(text)
    return [c for commands in sessions.values() if commands != ["QUIT"] for c in commands]


def login_over_tls(commands):
    """TLS came first, then the data protection, then the login: nothing before AUTH TLS."""
    assert commands[:3] == ["AUTH TLS", "PBSZ 0", "PROT P"], commands
    assert commands[3] == f"USER {USER}" and commands[4].startswith("PASS "), commands


@pytest.mark.parametrize("case, pin, directory", [
    ("pin as openssl prints it", lambda fp: fp, "backups"),
    ("pin in lower case without colons", lambda fp: fp.replace(":", "").lower(), "nightly/db"),
])
def test_upload_over_tls_lands_whole(bed, user, served, certificate, case, pin, directory):
    # A temporary file a killed run left two hours ago goes; the previous copy is replaced.
    user.put(f"{directory}/backup.zip", PREVIOUS)
    stale = user.put(f"{directory}/backup.zip.~vk0BADF00D.tmp", b"left by a killed run")
    os.utime(stale, (time.time() - 7200, time.time() - 7200))
    server = served(user, tls=certificate, require_ssl_reuse="NO")
    app = app_with(bed, "ftps-main", {"a.txt": b"over TLS\r\n" * 5000,
                                      "b.bin": random.Random(41).randbytes(300_000)})
    code, events = quiet_run(bed, app, f"/DIR={directory}", f"/FTPSPIN={pin(certificate.fingerprint)}")
    commands = session_commands(server)
    assert code == 0, events
    archive = (app / "backup.zip").read_bytes()
    assert f"Uploaded to {ADDRESS}: {user.home}/{directory}/backup.zip, {len(archive)} bytes" in events, events
    assert (user.home / directory / "backup.zip").read_bytes() == archive
    assert files_under(user.home) == [f"{directory}/backup.zip"]
    assert ("Removed a temporary file an earlier run left on the server: backup.zip.~vk0BADF00D.tmp"
            in events), events
    # The daemon takes a login only over TLS (force_local_logins_ssl) and data connections only
    # over TLS (force_local_data_ssl): the 230 and the 226s are its word that both held.
    login_over_tls(commands)
    assert server.reply_to("PASS ").startswith("230"), server.protocol()
    assert server.reply_to("STOR ").startswith("226"), server.protocol()
    assert server.reply_to("LIST").startswith("226"), server.protocol()
    stores = [c[5:] for c in commands if c.startswith("STOR ")]
    assert len(stores) == 1 and TEMPORARY.fullmatch(stores[0]), commands
    assert commands.index(f"RNFR {stores[0]}") < commands.index("RNTO backup.zip")
    assert not any(c.startswith(("PORT", "EPRT")) for c in commands), commands
    assert commands[-1] == "QUIT"


def test_upload_over_tls_to_an_ipv6_address_and_port(bed, user, served, certificate):
    server = served(user, address="::1", port=2140, tls=certificate, require_ssl_reuse="NO")
    app = app_with(bed, "ftps-v6", {"a.txt": b"over TLS and IPv6\r\n" * 2000})
    code, events = quiet_run(bed, app, "/DIR=backups", f"/FTPSPIN={certificate.fingerprint}", ftp="[::1]:2140")
    commands = session_commands(server)
    assert code == 0, events
    archive = (app / "backup.zip").read_bytes()
    assert f"Uploaded to [::1]:2140: {user.home}/backups/backup.zip, {len(archive)} bytes" in events, events
    assert (user.home / "backups" / "backup.zip").read_bytes() == archive
    login_over_tls(commands)
    assert "EPSV" in commands and "PASV" not in commands, commands


def test_a_data_connection_that_does_not_resume_the_session(bed, user, served, certificate):
    # vsftpd's default: a data connection must resume the control connection's TLS session.
    # The data connections use the control connection's credentials and target name, which is
    # what makes Windows' Schannel resume; Wine's Schannel (on GnuTLS) resumes no session, and
    # the daemon then refuses the store. Either way the outcome is clear: the archive in place,
    # or the daemon's refusal as the failure, the temporary file gone and the previous copy kept.
    user.put("backups/backup.zip", PREVIOUS)
    server = served(user, tls=certificate)
    app = app_with(bed, "ftps-reuse", {"a.txt": b"resumed or refused\r\n" * 20000})
    code, events = quiet_run(bed, app, "/DIR=backups", f"/FTPSPIN={certificate.fingerprint}")
    commands = session_commands(server)
    login_over_tls(commands)
    archive = (app / "backup.zip").read_bytes()
    if code == 0:
        assert (user.home / "backups" / "backup.zip").read_bytes() == archive
        return
    assert code == 3, events
    refusal = "522 SSL connection failed: session reuse required"
    assert server.reply_to("STOR ") == refusal, server.protocol()
    # The failure names the server setting that lets a data connection go without resuming.
    assert upload_failure(events).startswith(refusal + " (the server may require the TLS session resumed; ")
    assert "require_ssl_reuse=NO" in upload_failure(events)
    # vsftpd ends the session with its refusal, after it made the file: a new session removes it.
    temporary = [c[5:] for c in commands if c.startswith("STOR ")][0]
    assert f"Removed the temporary file from the server: {temporary}" in events, events
    assert server.session_of(f"DELE {temporary}") != server.session_of("STOR ")
    assert not any(c.startswith("RNFR ") for c in commands), commands
    assert (user.home / "backups" / "backup.zip").read_bytes() == PREVIOUS
    assert files_under(user.home) == ["backups/backup.zip"]


def test_keep_deletes_old_generations_over_tls(bed, user, served, certificate):
    old = ["backup-20200101-010101.zip", "backup-20200102-010101.zip"]
    for name in old:
        user.put(f"kept/{name}", PREVIOUS)
    user.put("kept/other.zip", PREVIOUS)
    server = served(user, tls=certificate, require_ssl_reuse="NO")
    app = app_with(bed, "ftps-keep", {"a.txt": b"generations\r\n" * 100})
    code, events = quiet_run(bed, app, "/DIR=kept", "/KEEP=2", f"/FTPSPIN={certificate.fingerprint}")
    assert code == 0, events
    new = [n for n in os.listdir(user.home / "kept") if n not in old + ["other.zip"]]
    assert len(new) == 1 and re.fullmatch(r"backup-\d{8}-\d{6}\.zip", new[0]), new
    assert sorted(os.listdir(user.home / "kept")) == sorted([old[1], "other.zip", new[0]])
    assert f"Deleted an old archive from {ADDRESS}: {user.home}/kept/{old[0]}" in events, events
    assert f"DELE {old[0]}" in session_commands(server)


@pytest.mark.parametrize("case, tls, pin, reason", [
    ("self-signed, no pin", True, None, "untrusted root"),
    ("self-signed, another certificate pinned", True, "AB:" * 31 + "CD",
     "not the pinned certificate, and untrusted root"),
])
def test_a_certificate_neither_pinned_nor_trusted_is_refused_before_the_login(bed, user, served, certificate,
                                                                              case, tls, pin, reason):
    user.put("backups/backup.zip", PREVIOUS)
    server = served(user, tls=certificate)
    app = app_with(bed, "ftps-refused", {"a.txt": b"never sent\r\n"})
    code, events = quiet_run(bed, app, "/DIR=backups", *([f"/FTPSPIN={pin}"] if pin else []))
    assert code == 3, events
    assert upload_failure(events) == (f"The certificate of {ADDRESS} was refused ({reason}); "
                                      f"SHA-256 fingerprint {certificate.fingerprint}")
    # The handshake took place, and nothing was sent after it: no user name, no password.
    assert session_commands(server) == ["AUTH TLS"], session_commands(server)
    assert (user.home / "backups" / "backup.zip").read_bytes() == PREVIOUS
    assert files_under(user.home) == ["backups/backup.zip"]


def test_a_server_without_tls_is_refused_and_never_sees_the_login(bed, user, served, certificate):
    server = served(user, ssl_enable="NO")
    app = app_with(bed, "ftps-plain", {"a.txt": b"never sent\r\n"})
    code, events = quiet_run(bed, app, "/DIR=backups", f"/FTPSPIN={certificate.fingerprint}")
    assert code == 3, events
    failure = upload_failure(events)
    assert failure.startswith("The server does not offer TLS (AUTH TLS: 5"), failure
    assert failure.endswith("); nothing more was sent"), failure
    assert session_commands(server) == ["AUTH TLS"], session_commands(server)
    assert files_under(user.home) == []


def test_a_stalled_tls_transfer_ends_the_run_after_the_timeout(bed, user, served, certificate):
    # The session process that serves the store is stopped mid-store: nothing more is read from
    # the data connection, which stays open. A new TLS session then removes the temporary file.
    user.put("backups/backup.zip", PREVIOUS)
    server = served(user, tls=certificate, require_ssl_reuse="NO", local_max_rate=2_000_000)
    app = app_with(bed, "ftps-stall", {"data.bin": random.Random(43).randbytes(12 * 1024 * 1024)})
    proc = bed.start_vaultkeep(app, *run_args("/DIR=backups", "/TIMEOUT=5",
                                              f"/FTPSPIN={certificate.fingerprint}"))

    def partial(s):
        stores = [c[5:] for c in session_commands(s) if c.startswith("STOR ")]
        return stores and (user.home / "backups" / stores[0]).exists() and \
            (user.home / "backups" / stores[0]).stat().st_size >= 256 * 1024

    stopped = None
    try:
        assert server.wait_for(partial, timeout=180), session_commands(server)
        stopped = server.session_of("STOR ")
        os.kill(stopped, signal.SIGSTOP)
        temporary = [c[5:] for c in session_commands(server) if c.startswith("STOR ")][0]
        try:
            code = proc.wait(timeout=60)   # a bound against hanging, not a measure
        except subprocess.TimeoutExpired:
            pytest.fail("the run did not end within 60 s of the stop (/TIMEOUT=5)")
    finally:
        if stopped:
            os.kill(stopped, signal.SIGCONT)
    assert code == 3, (app / "run.log").read_text()
    events = ended_run(app)
    assert upload_failure(events) == "The server did not answer for 5 seconds"
    assert f"Removed the temporary file from the server: {temporary}" in events, events
    assert server.session_of(f"DELE {temporary}") != stopped
    assert (user.home / "backups" / "backup.zip").read_bytes() == PREVIOUS
    assert files_under(user.home) == ["backups/backup.zip"]


# --- passwords from files, without a server ----------------------------------------------------

@pytest.mark.parametrize("case, value, file, password", [
    ("first line of a file", "@zip.pw", b"Zip-secret\r\nsecond line\r\n", "Zip-secret"),
    ("a file without a line break", "@zip.pw", b"Zip-secret", "Zip-secret"),
    ("@@ is a literal @", "@@Zip-secret", None, "@Zip-secret"),
])
def test_zip_password_from_a_file_or_escaped(bed, case, value, file, password):
    app = app_with(bed, "ftps-zippw", {"a.txt": b"encrypted\r\n" * 100})
    if file is not None:
        (app / "zip.pw").write_bytes(file)
    code = bed.run_vaultkeep(app, "/N", "/Q", "/INI=app.ini", "/LOG=run.log", "/FILES=list.txt",
                             "/ZIP=backup.zip", f"/ZIPPW={value}", log=app / "run.log", timeout=120)
    assert code == 0, (app / "run.log").read_text()
    ended_run(app, secrets=(password,))
    with zipfile.ZipFile(app / "backup.zip") as z:
        assert z.read("a.txt", pwd=password.encode()) == b"encrypted\r\n" * 100
        # The raw value is not the password. ZipCrypto checks a password against one byte of
        # the entry's random header, so one wrong password in 256 passes that check and fails
        # later, in inflate or on the CRC: either way it never reads the file.
        with pytest.raises((RuntimeError, zlib.error, zipfile.BadZipFile)):
            z.read("a.txt", pwd=value.encode())


@pytest.mark.parametrize("case, switch, file, why", [
    ("missing file", "/ZIPPW=@nothere.pw", None, "nothere.pw was not found"),
    ("empty first line", "/ZIPPW=@zip.pw", b"\r\nZip-secret\r\n", "zip.pw: its first line is empty"),
    ("empty file, FTP password", "/PW=@zip.pw", b"", "zip.pw: its first line is empty"),
])
def test_an_unusable_password_file_ends_the_run_at_start(bed, case, switch, file, why):
    app = app_with(bed, "ftps-badpw", {"a.txt": b"not archived\r\n"})
    if file is not None:
        (app / "zip.pw").write_bytes(file)
    key = switch[1:switch.index("=")]
    code = bed.run_vaultkeep(app, "/N", "/Q", "/INI=app.ini", "/LOG=run.log", "/FILES=list.txt",
                             "/ZIP=backup.zip", f"/FTP={ADDRESS}", f"/UN={USER}", switch, log=app / "run.log",
                             timeout=120)
    assert code == 1
    events = ended_run(app, secrets=("Zip-secret",), locked=False)   # refused before the lock
    assert (f"The password file of the {key} switch cannot be used: {why}. Backup Terminated." in events), events
    assert events[-1] == "exit code 1"
    assert not (app / "backup.zip").exists()
