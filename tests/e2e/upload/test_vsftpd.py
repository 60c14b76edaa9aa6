"""vaultkeep's upload under Wine against vsftpd, the daemon sites run (127.0.0.21:21, a local
test user, a login directory that is not "/"): the main paths and the two failures a real
daemon shows best, a store it cannot write and a session that stops."""
import contextlib
import ftplib
import os
import random
import re
import signal
import subprocess
import time
from pathlib import Path

import pytest

from support.vsftpdserver import Vsftpd, VsftpdDidNotStart, unavailable, user_fixtures

from support.appbed import bed_fixtures, log_events, read_lock

ADDRESS = "127.0.0.21"
USER, PASSWORD = "vkbackup", "s3cret"
PREVIOUS = random.Random(21).randbytes(70_000)
TEMPORARY = re.compile(r"backup\.zip\.~vk[0-9A-F]{8}\.tmp")

if unavailable():
    pytest.skip(unavailable(), allow_module_level=True)

suite_bed, bed = bed_fixtures("upload-vsftpd")


ftp_user, user = user_fixtures(USER, PASSWORD)


@pytest.fixture
def served():
    """Starts this test's own vsftpd (`served(user, **settings)`), stopped after the test; a
    sandbox where it cannot run skips the test, saying why."""
    with contextlib.ExitStack() as stack:
        def start(user, address=ADDRESS, **settings):
            try:
                return stack.enter_context(Vsftpd(address, user, **settings))
            except VsftpdDidNotStart as e:
                pytest.skip(f"vsftpd cannot run here: {e}")
        yield start




def quiet_run(bed, app, *args, timeout=240, ftp=ADDRESS):
    """A scheduled run (/Q, a log, an INI) against the daemon: (exit code, the log's texts)."""
    code = bed.run_vaultkeep(app, "/N", "/Q", "/INI=app.ini", "/LOG=run.log", "/FILES=list.txt", "/ZIP=backup.zip",
                             f"/FTP={ftp}", f"/UN={USER}", f"/PW={PASSWORD}", *args, log=app / "run.log",
                             timeout=timeout)
    return code, ended_run(app)


def ended_run(app):
    """The log's texts of a run that has ended, which lifted the launch lock and logged no
    password whatever its outcome."""
    events = log_events(app / "run.log")
    assert read_lock(app / "app.ini") == "0"
    assert not any(PASSWORD in e for e in events), events
    return events


def files_under(root):
    return sorted(str(p.relative_to(root)) for p in Path(root).rglob("*") if p.is_file())


def data_modes(commands):
    """The data connection commands in order, repeats folded: ["PORT", "EPSV"]."""
    seen = [c.split()[0] for c in commands if c.split()[0] in ("PORT", "EPRT", "PASV", "EPSV")]
    return [m for i, m in enumerate(seen) if i == 0 or seen[i - 1] != m]


def stored_and_renamed(commands):
    """The one store went to a temporary name, renamed to backup.zip; returns that name."""
    stores = [c[5:] for c in commands if c.startswith("STOR ")]
    assert len(stores) == 1 and TEMPORARY.fullmatch(stores[0]), commands
    assert commands.index(f"RNFR {stores[0]}") < commands.index("RNTO backup.zip")
    return stores[0]


def stored_and_renamed_not(commands):
    """The one store went to a temporary name and nothing was renamed; returns that name."""
    stores = [c[5:] for c in commands if c.startswith("STOR ")]
    assert len(stores) == 1 and TEMPORARY.fullmatch(stores[0]), commands
    assert not any(c.startswith(("RNFR ", "RNTO ")) for c in commands), commands
    return stores[0]


def upload_failure(events):
    failures = [e for e in events if e.startswith(f"Upload to {ADDRESS} failed: ")]
    assert len(failures) == 1, events
    return failures[0][len(f"Upload to {ADDRESS} failed: "):]


@pytest.mark.parametrize("case, directory, previous", [
    ("first upload", "backups", False),
    ("over an existing copy", "backups", True),
    ("nested DIR made level by level", "nightly/db/full", False),
])
def test_upload_lands_whole_under_its_name(bed, user, served, case, directory, previous):
    if previous:
        user.put(f"{directory}/backup.zip", PREVIOUS)
    server = served(user)
    app = bed.app_with("vs-main", {"a.txt": b"vsftpd main path\r\n" * 3000,
                                    "b.bin": random.Random(5).randbytes(100_000)})
    code, events = quiet_run(bed, app, f"/DIR={directory}")
    commands = server.commands()
    assert code == 0, events
    archive = (app / "backup.zip").read_bytes()
    # The login directory is the user's home, which PWD gives as its full path.
    remote = f"{user.home}/{directory}/backup.zip"
    assert f"Uploaded to {ADDRESS}: {remote}, {len(archive)} bytes" in events, events
    assert (user.home / directory / "backup.zip").read_bytes() == archive
    assert files_under(user.home) == [f"{directory}/backup.zip"]
    stored_and_renamed(commands)
    levels = directory.split("/")
    made = [f"MKD {user.home}/" + "/".join(levels[:i + 1]) for i in range(len(levels))]
    if previous:
        assert server.reply_to(made[-1]).startswith("550")   # there already
    else:
        assert all(m in commands for m in made), commands
    assert data_modes(commands) == ["PORT"]       # active mode stays the default
    assert commands[-1] == "QUIT"


@pytest.mark.parametrize("switches, modes", [([], ["EPRT"]), (["/PASV"], ["EPSV"])], ids=["active", "passive"])
def test_upload_to_an_ipv6_address_and_port(bed, user, served, switches, modes):
    server = served(user, address="::1", port=2141)
    app = bed.app_with("vs-v6", {"a.txt": b"vsftpd over IPv6\r\n" * 3000})
    code, events = quiet_run(bed, app, "/DIR=backups", *switches, ftp="[::1]:2141")
    assert code == 0, events
    archive = (app / "backup.zip").read_bytes()
    assert f"Uploaded to [::1]:2141: {user.home}/backups/backup.zip, {len(archive)} bytes" in events, events
    assert (user.home / "backups" / "backup.zip").read_bytes() == archive
    assert data_modes(server.commands()) == modes


@pytest.mark.parametrize("switches, settings, modes", [
    ([], {}, ["PORT"]),
    (["/PASV"], {}, ["EPSV"]),                        # passive: EPSV (RFC 2428) first
    ([], {"port_enable": "NO"}, ["PORT", "EPSV"]),   # PORT refused: once more in passive mode
])
def test_active_passive_and_the_fallback(bed, user, served, switches, settings, modes):
    server = served(user, **settings)
    app = bed.app_with("vs-mode", {"a.txt": b"which data connection\r\n" * 2000})
    code, events = quiet_run(bed, app, "/DIR=backups", *switches)
    commands = server.commands()
    assert code == 0, events
    assert data_modes(commands) == modes, commands
    if "port_enable" in settings:
        assert server.reply_to("PORT ") == "550 Permission denied."
        assert "Active mode failed (550 Permission denied.); trying passive mode" in events, events
    else:
        assert not any(e.startswith("Active mode failed") for e in events), events
    archive = (app / "backup.zip").read_bytes()
    assert f"Uploaded to {ADDRESS}: {user.home}/backups/backup.zip, {len(archive)} bytes" in events, events
    assert (user.home / "backups" / "backup.zip").read_bytes() == archive
    assert files_under(user.home) == ["backups/backup.zip"]


def test_a_store_the_disk_cannot_take_keeps_the_previous_copy(bed, user, served):
    # The daemon may write no file past 1 MB: the store of a 2 MiB archive fails part-way with
    # the reply a full disk gives, and the partial temporary file is there to be cleaned up.
    user.put("backups/backup.zip", PREVIOUS)
    server = served(user, file_size_limit=1_000_000)
    app = bed.app_with("vs-full", {"data.bin": random.Random(22).randbytes(2 * 1024 * 1024)})
    code, events = quiet_run(bed, app, "/DIR=backups")
    commands = server.commands()
    assert code == 3, events
    temporary = stored_and_renamed_not(commands)
    assert server.reply_to("STOR ") == "451 Failure writing to local file."
    # The daemon gives up the data connection with its reply: the run reports that reply, or
    # the reset its next block met when the reply came while it was still sending.
    failure = upload_failure(events)
    assert failure == "451 Failure writing to local file." or "reset" in failure.lower(), failure
    assert f"DELE {temporary}" in commands
    assert not any(e.startswith(f"Uploaded to {ADDRESS}") for e in events), events
    assert (user.home / "backups" / "backup.zip").read_bytes() == PREVIOUS
    assert files_under(user.home) == ["backups/backup.zip"]
    assert commands[-1] == "QUIT"


def test_a_stopped_session_ends_the_run_after_the_timeout(bed, user, served):
    # The session process that serves the store is stopped mid-store (as a hung daemon or a
    # stopped machine leaves it): the connection stays open and nothing more is read. The
    # daemon's listener still serves new sessions. The rate limit keeps the store going long
    # enough to stop it part-way; the archive is larger than the socket buffers can take.
    user.put("backups/backup.zip", PREVIOUS)
    server = served(user, local_max_rate=2_000_000)
    app = bed.app_with("vs-stall", {"data.bin": random.Random(23).randbytes(12 * 1024 * 1024)})

    proc = bed.start_vaultkeep(app, "/N", "/Q", "/INI=app.ini", "/LOG=run.log", "/FILES=list.txt",
                               "/ZIP=backup.zip", f"/FTP={ADDRESS}", f"/UN={USER}", f"/PW={PASSWORD}",
                               "/DIR=backups", "/TIMEOUT=5")

    def partial(s):
        stores = [c[5:] for c in s.commands() if c.startswith("STOR ")]
        return stores and (user.home / "backups" / stores[0]).exists() and \
            (user.home / "backups" / stores[0]).stat().st_size >= 256 * 1024

    stopped = None
    try:
        assert server.wait_for(partial, timeout=180), server.commands()
        stopped = server.session_of("STOR ")
        os.kill(stopped, signal.SIGSTOP)
        temporary = [c[5:] for c in server.commands() if c.startswith("STOR ")][0]
        held = (user.home / "backups" / temporary).stat().st_size
        started = time.monotonic()
        try:
            # A bound against hanging, not a measure: the time-out, one more for the look
            # from a new session, and room for a slow machine.
            code = proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            pytest.fail("the run did not end within 60 s of the stop (/TIMEOUT=5)")
        waited = time.monotonic() - started
    finally:
        if stopped:
            os.kill(stopped, signal.SIGCONT)
    archive = (app / "backup.zip").read_bytes()
    assert held < len(archive)
    assert code == 3, (app / "run.log").read_text()
    print(f"the run ended {waited:.1f} s after the session was stopped (/TIMEOUT=5)")

    events = ended_run(app)
    assert upload_failure(events) == "The server did not answer for 5 seconds"
    # The temporary file went from a new session while the stopped one still held it open.
    assert f"Removed the temporary file from the server: {temporary}" in events, events
    commands = server.commands()
    assert f"DELE {temporary}" in commands
    assert server.session_of(f"DELE {temporary}") != stopped
    # The server answers again, and a client of its own sees the previous copy alone. (Once
    # continued, the stopped session stays stuck, as seen here: its privileged half waits for it
    # to end, and it waits for a reply from that half. The fixture ends both with the daemon.)
    with ftplib.FTP(ADDRESS, USER, PASSWORD, timeout=30) as client:
        client.cwd(f"{user.home}/backups")
        assert client.nlst() == ["backup.zip"]
        client.voidcmd("TYPE I")
        assert client.size("backup.zip") == len(PREVIOUS)
    assert (user.home / "backups" / "backup.zip").read_bytes() == PREVIOUS
    assert files_under(user.home) == ["backups/backup.zip"]
