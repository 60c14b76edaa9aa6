"""What the server holds after every fault of an upload, over plain FTP (active mode) and FTP
over TLS (passive), against the scripted pyftpdlib server on 127.0.0.33:21: a server killed
mid-transfer, the reply to each command of the upload lost (the command carried out, then the
session ends) or the session ended as the command arrives, a server that will not rename onto
an existing file, a store kept short or long and still answered 226, a full disk. After each,
the server's directory holds a whole copy under the final name (the new one or the previous
one, as the exit code says), or the log names where the whole copy is. Also /KEEP over FTPS
against a server that lists in the MS-DOS form, the server reached at any address and port, a
TLS 1.3-only server, and a certificate that names the IP address connected to."""
import random
import subprocess
import re
import time
from pathlib import Path

import pytest

from support.appbed import bed_fixtures, log_events
from support.ftpserver import FtpServer
from support.vsftpdserver import ServerCertificate

ADDRESS = "127.0.0.33"
LOGIN = ["/UN=backup", "/PW=s3cret"]
PREVIOUS = random.Random(33).randbytes(70_000)
TEMPORARY = re.compile(r"backup\.zip\.~vk[0-9A-F]{8}\.tmp")

suite_bed, bed = bed_fixtures("upload-faults")


@pytest.fixture(scope="module")
def certificate():
    with ServerCertificate(ADDRESS) as cert:
        yield cert


def files_under(root):
    return sorted(str(p.relative_to(root)) for p in Path(root).rglob("*") if p.is_file())


def quiet_run(bed, app, *args, timeout=240, address=ADDRESS):
    code = bed.run_vaultkeep(app, "/N", "/Q", "/LOG=run.log", "/FILES=list.txt", "/ZIP=backup.zip",
                             f"/FTP={address}", *LOGIN, *args, log=app / "run.log", timeout=timeout)
    events = log_events(app / "run.log")
    return code, events


def tls_args(kind, certificate):
    return ["/FTPS", f"/FTPSPIN={certificate.fingerprint}"] if kind == "ftps" else []


def home_with_previous(tmp_path):
    home = tmp_path / "home"
    (home / "backups").mkdir(parents=True)
    (home / "backups" / "backup.zip").write_bytes(PREVIOUS)
    return home


# fault, exit code, what is under the final name afterwards ("new" or "previous"), and a log
# line that must be there (a prefix), where one must.
FAULTS = [
    # Lost replies: the command was carried out, then the session ended without its reply.
    ("lost:CWD", 3, "previous", None),
    ("lost:STOR", 3, "previous", None),
    ("lost:226", 3, "previous", "Removed the temporary file from the server: backup.zip.~vk"),
    ("lost:SIZE", 3, "previous", "Removed the temporary file from the server: backup.zip.~vk"),
    ("lost:RNFR", 3, "previous", "Removed the temporary file from the server: backup.zip.~vk"),
    ("lost:RNTO", 0, "new", "The server did not confirm the rename ("),
    ("dropped:RNTO", 3, "previous", "Removed the temporary file from the server: backup.zip.~vk"),
    # A server that will not rename onto an existing file: the previous copy goes aside first.
    ("no-rename-over", 0, "new", None),
    ("no-rename-over,lost:RNTO#2", 3, "previous", "The previous copy was put back in place: //backups/backup.zip"),
    ("no-rename-over,dropped:RNTO#2", 3, "previous", "Removed the temporary file from the server: backup.zip.~vk"),
    ("no-rename-over,lost:RNTO#3", 0, "new", "The server did not confirm the rename ("),
    ("no-rename-over,dropped:RNTO#3", 3, "previous", "The previous copy was put back in place: //backups/backup.zip"),
    ("no-rename-over,lost:DELE", 0, "new", None),
    # The stored size is checked before the rename: SIZE, else the listing.
    ("short", 3, "previous", "Removed the temporary file from the server: backup.zip.~vk"),
    ("long", 3, "previous", "Removed the temporary file from the server: backup.zip.~vk"),
    ("short,no-size", 3, "previous", "Removed the temporary file from the server: backup.zip.~vk"),
    ("short,no-size,ms-dos", 3, "previous", "Removed the temporary file from the server: backup.zip.~vk"),
    # A full disk, and a data connection cut part-way: the server still answers.
    ("552", 3, "previous", None),
    ("cut:200000", 3, "previous", None),
]


@pytest.mark.parametrize("kind", ["plain", "ftps"])
@pytest.mark.parametrize("fault, code, under_name, logged", FAULTS, ids=[f[0] for f in FAULTS])
def test_every_fault_leaves_a_whole_copy_under_the_final_name(bed, tmp_path, certificate, kind, fault, code,
                                                               under_name, logged):
    home = home_with_previous(tmp_path)
    app = bed.app_dir("faults")
    (app / "data.bin").write_bytes(random.Random(fault).randbytes(600_000))
    (app / "list.txt").write_text("data.bin\r\n")
    tls = (certificate.cert, certificate.key) if kind == "ftps" else None
    with FtpServer(ADDRESS, home, fault=fault, tls=tls) as server:
        got, events = quiet_run(bed, app, "/DIR=backups", *tls_args(kind, certificate))
        commands = server.commands()
    assert got == code, events
    expected = (app / "backup.zip").read_bytes() if under_name == "new" else PREVIOUS
    assert (home / "backups" / "backup.zip").read_bytes() == expected
    assert files_under(home) == ["backups/backup.zip"], events
    if logged:
        assert any(e.startswith(logged) for e in events), events
    failures = [e for e in events if e.startswith(f"Upload to {ADDRESS} failed: ")]
    assert len(failures) == (1 if code == 3 else 0), events
    if fault.startswith("short") or fault == "long":
        sent = len((app / "backup.zip").read_bytes())
        kept = sent // 2 if fault.startswith("short") else sent + 100
        assert failures[0].endswith(f"The server stored {kept} bytes of the {sent} sent to "
                                    f"{failures[0].split(' sent to ')[1]}"), failures
        assert "RNTO backup.zip" not in commands
    if kind == "ftps":
        assert commands[0] == "AUTH TLS", commands


@pytest.mark.parametrize("kind", ["plain", "ftps"])
def test_a_server_killed_mid_transfer_keeps_the_previous_copy_and_the_log_says_what_may_be_left(
        bed, tmp_path, certificate, kind):
    home = home_with_previous(tmp_path)
    app = bed.app_dir("faults-kill")
    (app / "data.bin").write_bytes(random.Random(7).randbytes(3 * 1024 * 1024))
    (app / "list.txt").write_text("data.bin\r\n")
    tls = (certificate.cert, certificate.key) if kind == "ftps" else None
    with FtpServer(ADDRESS, home, read_limit=256 * 1024, tls=tls) as server:
        proc = bed.start_vaultkeep(app, "/N", "/Q", "/LOG=run.log", "/FILES=list.txt", "/ZIP=backup.zip",
                                   f"/FTP={ADDRESS}", *LOGIN, "/DIR=backups", *tls_args(kind, certificate))
        assert server.wait_for(lambda s: any(c.startswith("STOR ") for c in s.commands()), timeout=180)
        time.sleep(1)
        server.kill()
        code = proc.wait(timeout=240)
    events = log_events(app / "run.log")
    assert code == 3, events
    assert (home / "backups" / "backup.zip").read_bytes() == PREVIOUS
    left = [f for f in files_under(home) if f != "backups/backup.zip"]
    assert len(left) <= 1 and all(TEMPORARY.fullmatch(Path(f).name) for f in left), left
    for name in left:
        assert any(e.startswith(f"The temporary file //backups/{Path(name).name} may be left on the server (")
                   for e in events), events


GENERATION = re.compile(r"backup-\d{8}-\d{6}\.zip")


def test_keep_over_ftps_against_an_ms_dos_listing_keeps_exactly_the_two_newest(bed, tmp_path, certificate):
    home = tmp_path / "home"
    (home / "backups").mkdir(parents=True)
    old = ["backup-20200101-000000.zip", "backup-20200102-000000.zip"]
    for name in old:
        (home / "backups" / name).write_bytes(name.encode())
    # A temporary file a killed run left two hours ago goes once the new copy is in place.
    stale = home / "backups" / "backup-20200101-000000.zip.~vk0000ABCD.tmp"
    stale.write_bytes(b"half")
    two_hours_ago = time.time() - 2 * 3600
    import os
    os.utime(stale, (two_hours_ago, two_hours_ago))
    app = bed.app_dir("faults-keep")
    (app / "a.txt").write_bytes(b"kept\r\n" * 100)
    (app / "list.txt").write_text("a.txt\r\n")
    with FtpServer(ADDRESS, home, fault="ms-dos", tls=(certificate.cert, certificate.key)) as server:
        code, events = quiet_run(bed, app, "/DIR=backups", "/KEEP=2", *tls_args("ftps", certificate))
        commands = server.commands()
    assert code == 0, events
    assert "MLSD" not in commands and "LIST" in commands
    new = [p.name for p in app.iterdir() if GENERATION.fullmatch(p.name)]
    assert len(new) == 1
    assert sorted(p.name for p in (home / "backups").iterdir()) == sorted([old[1], new[0]])
    assert (home / "backups" / new[0]).read_bytes() == (app / new[0]).read_bytes()
    assert f"Deleted an old archive from {ADDRESS}: //backups/{old[0]}" in events, events
    assert f"Removed a temporary file an earlier run left on the server: {stale.name}" in events, events


DUAL_STACK = "vk-dualstack.test"


def run_with_hosts(bed, app, hosts, *args, timeout=240):
    """A quiet run whose process sees `hosts` as /etc/hosts (a private mount namespace), so that
    a name can resolve to an IPv6 and an IPv4 address without touching the machine's file."""
    hosts_file = app / "hosts"
    hosts_file.write_text(hosts)
    command = [bed.env["WINE"], str(app / "vaultkeep.exe"), "/N", "/Q", "/LOG=run.log", "/FILES=list.txt",
               "/ZIP=backup.zip", *LOGIN, *args]

    def start():
        proc = subprocess.Popen(["unshare", "-m", "sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"',
                                 str(hosts_file), *command], env=bed.env, cwd=app,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        bed.started.append(proc)
        return proc

    code = bed.run_vaultkeep(app, log=app / "run.log", timeout=timeout, start=start)
    events = log_events(app / "run.log")
    return code, events


# The FTP switch's value, where the server listens, and the data connection's commands seen.
REACH = [
    ("[::1]:2121", "::1", {"plain": "EPRT", "ftps": "EPSV"}),
    (f"{ADDRESS}:2121", ADDRESS, {"plain": "PORT", "ftps": "EPSV"}),
    (f"{DUAL_STACK}:2121", ADDRESS, {"plain": "PORT", "ftps": "EPSV"}),   # ::1 first, nothing there
]


@pytest.mark.parametrize("kind", ["plain", "ftps"])
@pytest.mark.parametrize("ftp, listen, mode", REACH, ids=[r[0] for r in REACH])
def test_any_address_and_port(bed, tmp_path, certificate, kind, ftp, listen, mode):
    app = bed.app_dir("reach")
    (app / "a.txt").write_bytes(b"reached\r\n" * 500)
    (app / "list.txt").write_text("a.txt\r\n")
    tls = (certificate.cert, certificate.key) if kind == "ftps" else None
    with FtpServer(listen, tmp_path / "home", tls=tls, port=2121) as server:
        args = [f"/FTP={ftp}", "/DIR=backups", *tls_args(kind, certificate)]
        if ftp.startswith(DUAL_STACK):
            code, events = run_with_hosts(bed, app, f"::1 {DUAL_STACK}\n{ADDRESS} {DUAL_STACK}\n", *args)
        else:
            code, events = quiet_run(bed, app, *args[1:], address=ftp)
        commands = server.commands()
    assert code == 0, events
    assert (tmp_path / "home" / "backups" / "backup.zip").read_bytes() == (app / "backup.zip").read_bytes()
    assert any(c.startswith(mode[kind]) for c in commands), commands
    assert f"Uploaded to {ftp}: //backups/backup.zip, {len((app / 'backup.zip').read_bytes())} bytes" in events, events


def test_an_unusable_ftp_value_ends_the_run_at_start_saying_why(bed):
    app = bed.app_dir("reach-bad")
    (app / "a.txt").write_bytes(b"x")
    (app / "list.txt").write_text("a.txt\r\n")
    code, events = quiet_run(bed, app, address="host:99999")
    # Refused when the run is planned, before anything is touched: no archive is made.
    assert code == 1
    assert ("The FTP server host:99999 cannot be used: the port must be a number from 1 to 65535. "
            "Backup Terminated.") in events, events
    assert not (app / "backup.zip").exists()


def test_a_tls13_only_server_is_reached_or_the_failure_names_the_versions_offered(bed, tmp_path, certificate):
    app = bed.app_dir("tls13")
    (app / "a.txt").write_bytes(b"thirteen\r\n" * 100)
    (app / "list.txt").write_text("a.txt\r\n")
    with FtpServer(ADDRESS, tmp_path / "home", fault="tls1.3-only", tls=(certificate.cert, certificate.key)) as server:
        code, events = quiet_run(bed, app, "/DIR=backups", *tls_args("ftps", certificate))
        commands = server.commands()
    failures = [e for e in events if e.startswith(f"Upload to {ADDRESS} failed: ")]
    if code == 0:
        assert (tmp_path / "home" / "backups" / "backup.zip").read_bytes() == (app / "backup.zip").read_bytes()
        return
    # The system's TLS has no 1.3: the failure says what it offered, and no login was sent.
    assert code == 3, events
    assert len(failures) == 1 and "The TLS handshake with" in failures[0], events
    assert re.search(r"; offered TLS 1\.2(, TLS 1\.[01])*; the system's TLS has no TLS 1\.3$", failures[0]), failures
    assert not any(c.startswith("USER") for c in commands), commands


def signed_certificates(directory, address, san_ip):
    """A root of our own and a server certificate it signed whose only name is the IP
    address `san_ip` (the subject's CN names no host): (root PEM, certificate PEM, key PEM)."""
    d = Path(directory)
    run = lambda *a: subprocess.run(["openssl", *a], check=True, capture_output=True, cwd=d)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key", "-out", "root.pem", "-days", "2",
        "-subj", "/CN=Tessel test root", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
        "-subj", "/CN=not-a-host-name")
    (d / "ext.cnf").write_text(f"subjectAltName=IP:{san_ip}\nextendedKeyUsage=serverAuth\n"
                               "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "root.pem", "-CAkey", "root.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf")
    return d / "root.pem", d / "server.pem", d / "server.key"


def run_trusting(bed, app, root, *args, timeout=240):
    """A quiet run whose process trusts `root` as the system's only root (its own copy of the
    system's certificate bundle, in a private mount namespace)."""
    command = [bed.env["WINE"], str(app / "vaultkeep.exe"), "/N", "/Q", "/LOG=run.log", "/FILES=list.txt",
               "/ZIP=backup.zip", *LOGIN, *args]

    def start():
        proc = subprocess.Popen(["unshare", "-m", "sh", "-c",
                                 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"', str(root),
                                 *command],
                                env=bed.env, cwd=app, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        bed.started.append(proc)
        return proc

    code = bed.run_vaultkeep(app, log=app / "run.log", timeout=timeout, start=start)
    events = log_events(app / "run.log")
    return code, events


@pytest.mark.parametrize("san_ip, code", [(ADDRESS, 0), ("127.0.0.99", 3)], ids=["that address", "another"])
def test_a_certificate_naming_the_ip_address_connected_to_is_accepted(bed, tmp_path, san_ip, code):
    root, cert, key = signed_certificates(tmp_path, ADDRESS, san_ip)
    app = bed.app_dir("ip-san")
    (app / "a.txt").write_bytes(b"by address\r\n" * 100)
    (app / "list.txt").write_text("a.txt\r\n")
    with FtpServer(ADDRESS, tmp_path / "home", tls=(cert, key)) as server:
        got, events = run_trusting(bed, app, root, f"/FTP={ADDRESS}", "/DIR=backups", "/FTPS")
        commands = server.commands()
    assert got == code, events
    if code == 0:
        assert (tmp_path / "home" / "backups" / "backup.zip").read_bytes() == (app / "backup.zip").read_bytes()
    else:
        failure = next(e for e in events if e.startswith(f"Upload to {ADDRESS} failed: "))
        assert failure.startswith(f"Upload to {ADDRESS} failed: The certificate of {ADDRESS} was refused "
                                  "(issued for another host name)"), failure
        assert not any(c.startswith("USER") for c in commands), commands
