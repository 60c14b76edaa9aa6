"""vaultkeep's upload under Wine against a real FTP server (pyftpdlib, 127.0.0.3:21, active
mode): the stored bytes, the remote directory, and every failure as a person sees it."""
import os
import random
import re
import time
import zipfile
import zlib
from pathlib import Path

import pytest

from support import winebed

from support.appbed import PROGRESS_TITLE, bed_fixtures, ftp_server_fixture, log_events, read_lock
from support.ftpserver import FtpServer
from support import zipcheck

ADDRESS = "127.0.0.3"
SILENT = "127.0.0.9"        # nothing listens there
GENERATIONS = "127.0.0.29"  # the server of the tests of early unlocking and of kept generations
LOGIN = ["/UN=backup", "/PW=s3cret"]
PREVIOUS = random.Random(9).randbytes(70_000)


suite_bed, bed = bed_fixtures("upload")

server = ftp_server_fixture(ADDRESS)


def deflated_size(data):
    z = zlib.compressobj(6, zlib.DEFLATED, -15, 8)
    return len(z.compress(data) + z.flush())


def exact_archive_files(size):
    """One incompressible file whose archive (one deflated entry, no extra fields) is exactly
    `size` bytes: 30 + name + data + 46 + name + 22."""
    rng = random.Random(size)
    for n in range(size - 400, size - 98):
        data = rng.randbytes(n)
        rest = size - 98 - deflated_size(data)
        if rest > 0 and rest % 2 == 0 and rest // 2 <= 120:
            return {"p" * (rest // 2 - 4) + ".bin": data}
    raise AssertionError(f"no file gives an archive of {size} bytes")


def run(bed, app, *args, timeout=240):
    proc = bed.start_vaultkeep(app, "/N", "/FILES=list.txt", *args)
    try:
        return proc.wait(timeout=timeout)
    except Exception:
        seen = bed.driver("box", "vaultkeep", "1000")
        pytest.fail(f"vaultkeep did not end; box: {seen.stdout}")


def failed_run(bed, app, *args):
    """A run whose upload fails: the box it shows (and the window's status line meanwhile),
    then OK pressed; returns (box, status line, exit code)."""
    proc = bed.start_vaultkeep(app, "/N", "/FILES=list.txt", *args)
    seen = bed.box(wait_ms=180000)
    status = next(c["text"] for c in bed.window()["children"] if c["class"].lower() == "static")
    assert proc.poll() is None, "vaultkeep ended before its box was closed"
    bed.box(press="OK")
    return seen, status, proc.wait(timeout=60)


def assert_error_box(seen):
    assert seen["title"] == "vaultkeep"
    assert seen["buttons"] == ["OK", "Cancel"]
    if winebed.PAINTS:
        assert seen["icon"] == "warning"
    assert seen["owner"] == PROGRESS_TITLE
    assert seen["text"] and len(seen["text"]) <= 253


def assert_archive_intact(app):
    with zipfile.ZipFile(app / "backup.zip") as z:
        assert z.testzip() is None


def stored_through_a_temporary_name(commands, name="backup.zip"):
    """The store went to a temporary name of the archive's, renamed to `name` afterwards;
    returns the temporary name."""
    stores = [c[5:] for c in commands if c.startswith("STOR ")]
    assert len(stores) == 1, commands
    assert re.fullmatch(re.escape(name) + r"\.~vk[0-9A-F]{8}\.tmp", stores[0]), stores
    assert commands.index(f"RNFR {stores[0]}") < commands.index(f"RNTO {name}")
    return stores[0]


def files_under(root):
    return sorted(str(p.relative_to(root)) for p in Path(root).rglob("*") if p.is_file())


@pytest.mark.parametrize("kind", ["one empty file", "two blocks", "3 MiB"])
def test_stored_file_is_the_archive_byte_for_byte(bed, server, kind):
    if kind == "one empty file":
        # The smallest archive: one empty entry (a list that names only the archive itself
        # selects nothing, and the run ends at start-up).
        app = bed.app_with("up-empty", {"empty.txt": b""})
        zip_arg = "/ZIP=" + winebed.winpath(app / "backup.zip")
    elif kind == "two blocks":
        app = bed.app_with("up-64000", exact_archive_files(64000))
        zip_arg = "/ZIP=backup.zip"
    else:
        app = bed.app_with("up-3mib", {"data.bin": random.Random(3).randbytes(3 * 1024 * 1024)})
        zip_arg = "/ZIP=backup.zip"
    assert run(bed, app, zip_arg, f"/FTP={ADDRESS}", *LOGIN, "/DIR=backups") == 0
    local = (app / "backup.zip").read_bytes()
    assert len(local) == {"two blocks": 64000}.get(kind, len(local))
    stored = server.home / "backups" / "backup.zip"
    assert stored.read_bytes() == local
    commands = server.commands()
    # The login directory is "/": the remote path starts with two slashes.
    assert "MKD //backups" in commands and "CWD //backups" in commands
    assert "TYPE I" in commands
    stored_through_a_temporary_name(commands)
    assert files_under(server.home) == ["backups/backup.zip"]
    assert any(c.startswith("PORT ") for c in commands) and "PASV" not in commands
    assert "PASS ****" in commands


def test_second_run_replaces_the_stored_archive(bed, server):
    app = bed.app_with("up-twice", {"a.txt": b"first run\r\n" * 100})
    assert run(bed, app, "/ZIP=backup.zip", f"/FTP={ADDRESS}", *LOGIN, "/DIR=backups") == 0
    (app / "a.txt").write_bytes(b"second run, longer\r\n" * 500)
    assert run(bed, app, "/ZIP=backup.zip", f"/FTP={ADDRESS}", *LOGIN, "/DIR=backups") == 0
    assert (server.home / "backups" / "backup.zip").read_bytes() == (app / "backup.zip").read_bytes()
    assert server.commands().count("MKD //backups") == 2
    assert len(server.received()) == 2


@pytest.mark.parametrize("directory, lands_in", [
    ("missing/inner", "missing/inner"),   # every missing level is made in turn
    ("", ""),                             # "/" + "": the login directory itself, as asked
])
def test_directory_is_made_level_by_level(bed, server, directory, lands_in):
    app = bed.app_with("up-dir", {"a.txt": b"x" * 1000})
    assert run(bed, app, "/ZIP=backup.zip", f"/FTP={ADDRESS}", *LOGIN, f"/DIR={directory}") == 0
    assert (server.home / lands_in / "backup.zip").read_bytes() == (app / "backup.zip").read_bytes()
    assert files_under(server.home) == [str(Path(lands_in) / "backup.zip")]




def quiet_run(bed, app, *args, timeout=240, address=ADDRESS):
    """A scheduled run (/Q, a log, an INI): returns (exit code, the log's texts)."""
    code = bed.run_vaultkeep(app, "/N", "/Q", "/INI=app.ini", "/LOG=run.log", "/FILES=list.txt",
                             "/ZIP=backup.zip", f"/FTP={address}", *args, log=app / "run.log", timeout=timeout)
    events = log_events(app / "run.log")
    assert read_lock(app / "app.ini") == "0"
    return code, events


def upload_failure(events):
    failures = [e for e in events if e.startswith(f"Upload to {ADDRESS} failed: ")]
    assert len(failures) == 1, events
    return failures[0][len(f"Upload to {ADDRESS} failed: "):]


def home_with_previous(tmp_path, name="fault-home", extra=()):
    home = tmp_path / name
    (home / "backups").mkdir(parents=True)
    (home / "backups" / "backup.zip").write_bytes(PREVIOUS)
    return home


def test_a_server_that_stops_reading_ends_the_run_after_the_timeout(bed, tmp_path):
    home = home_with_previous(tmp_path, "stall-home")
    app = bed.app_with("up-stall", {"data.bin": random.Random(11).randbytes(24 * 1024 * 1024)})
    with FtpServer(ADDRESS, home, fault="stall:1000000") as server:
        code, events = quiet_run(bed, app, *LOGIN, "/DIR=backups", "/TIMEOUT=5", timeout=180)
        commands = server.commands()
        stalled = [e for e in server.events() if "stalled" in e]
    assert stalled, "the server never stopped reading"
    assert code == 3
    assert upload_failure(events) == "The server did not answer for 5 seconds"
    temporary = [c[5:] for c in commands if c.startswith("STOR ")][0]
    assert f"Removed the temporary file from the server: {temporary}" in events
    assert f"DELE {temporary}" in commands
    assert (home / "backups" / "backup.zip").read_bytes() == PREVIOUS
    assert files_under(home) == ["backups/backup.zip"]
    assert_archive_intact(app)


@pytest.mark.parametrize("switches, fault, modes", [
    (["/PASV"], None, ["EPSV"]),               # passive: EPSV (RFC 2428) first, as curl does
    ([], "no-port", ["PORT", "EPSV"]),        # refused PORT: once more in passive mode
    ([], None, ["PORT"]),                      # active stays the default
])
def test_passive_mode_by_switch_or_after_port_was_refused(bed, tmp_path, switches, fault, modes):
    app = bed.app_with("up-pasv", {"a.txt": b"passive\r\n" * 3000})
    with FtpServer(ADDRESS, tmp_path / "pasv-home", fault=fault) as server:
        code, events = quiet_run(bed, app, *LOGIN, "/DIR=backups", *switches)
        commands = server.commands()
    assert code == 0, events
    seen = [c.split()[0] for c in commands if c.split()[0] in ("PORT", "EPRT", "PASV", "EPSV")]
    assert [m for i, m in enumerate(seen) if i == 0 or seen[i - 1] != m][:2] == modes
    assert seen[-1] == modes[-1]
    if fault:
        assert any(e.startswith("Active mode failed (501 PORT not allowed; use PASV.); trying passive mode")
                   for e in events), events
    assert (tmp_path / "pasv-home" / "backups" / "backup.zip").read_bytes() == (app / "backup.zip").read_bytes()
    assert files_under(tmp_path / "pasv-home") == ["backups/backup.zip"]
    assert commands[-1] == "QUIT"


@pytest.mark.parametrize("fault, code", [
    ("rnto-lost", 0),        # renamed, then the reply was lost: the new copy is in place
    ("rnto-dropped", 3),     # the session ended before the rename: the previous copy stays
])
def test_a_rename_without_reply_is_settled_by_looking_at_the_server(bed, tmp_path, fault, code):
    home = home_with_previous(tmp_path, "rnto-home")
    app = bed.app_with("up-rnto", {"a.txt": b"renamed or not\r\n" * 4000})
    with FtpServer(ADDRESS, home, fault=fault) as server:
        got, events = quiet_run(bed, app, *LOGIN, "/DIR=backups")
        commands = server.commands()
    assert got == code, events
    expected = (app / "backup.zip").read_bytes() if code == 0 else PREVIOUS
    assert (home / "backups" / "backup.zip").read_bytes() == expected
    assert files_under(home) == ["backups/backup.zip"]
    # The second session looked at the directory before anything was decided.
    second = commands[commands.index("USER backup", 1):]
    assert commands.count("USER backup") == 2 and ("MLSD" in second or "LIST" in second)
    if code == 0:
        assert any(e.startswith(f"Uploaded to {ADDRESS}: //backups/backup.zip") for e in events), events
    else:
        failure = upload_failure(events)
        assert failure.startswith("The server did not answer the rename of backup.zip.~vk")
        # No earlier reply is quoted for a reply that never came.
        assert "226" not in failure and "350" not in failure


def test_refused_pwd_stores_below_where_the_login_left_us(bed, tmp_path):
    app = bed.app_with("up-nopwd", {"a.txt": b"no pwd\r\n" * 500})
    with FtpServer(ADDRESS, tmp_path / "nopwd-home", fault="no-pwd") as server:
        code, events = quiet_run(bed, app, *LOGIN, "/DIR=nightly/db")
        commands = server.commands()
    assert code == 0, events
    assert "MKD nightly" in commands and "MKD nightly/db" in commands and "CWD nightly/db" in commands
    assert files_under(tmp_path / "nopwd-home") == ["nightly/db/backup.zip"]
    assert (tmp_path / "nopwd-home" / "nightly" / "db" / "backup.zip").read_bytes() == \
        (app / "backup.zip").read_bytes()
    assert any(e.startswith(f"Uploaded to {ADDRESS}: nightly/db/backup.zip (below the login directory), ")
               for e in events), events


def test_a_directory_that_cannot_be_made_is_logged_with_the_reason(bed, tmp_path):
    app = bed.app_with("up-nomkd", {"a.txt": b"no mkd\r\n" * 500})
    with FtpServer(ADDRESS, tmp_path / "nomkd-home", fault="no-mkd"):
        code, events = quiet_run(bed, app, *LOGIN, "/DIR=a/b")
    assert code == 4
    reason = [e for e in events if e.startswith("The remote directory //a/b could not be made or entered")]
    assert reason and "MKD //a: 550 Create directory operation failed." in reason[0], events
    assert reason[0].endswith("the archive goes to /")
    assert files_under(tmp_path / "nomkd-home") == ["backup.zip"]


def test_old_copy_that_cannot_be_deleted_is_logged_and_stale_temporaries_go(bed, tmp_path):
    home = home_with_previous(tmp_path, "nodele-home")
    two_hours_ago = time.time() - 2 * 3600
    stale, live, foreign = (home / "backups" / n for n in (
        "backup.zip.~vk0000ABCD.tmp", "backup.zip.~vk0000BEEF.tmp", "backup.zip.~vkNOTOURS.tmp"))
    for path in (stale, live, foreign):
        path.write_bytes(b"partial")
    for path in (stale, foreign):
        os.utime(path, (two_hours_ago, two_hours_ago))
    app = bed.app_with("up-nodele", {"a.txt": b"kept aside\r\n" * 700})
    with FtpServer(ADDRESS, home, fault="no-rename-over"):
        code, events = quiet_run(bed, app, *LOGIN, "/DIR=backups")
    assert code == 0, events
    assert f"Removed a temporary file an earlier run left on the server: {stale.name}" in events
    assert not stale.exists() and live.exists() and foreign.exists()
    assert (home / "backups" / "backup.zip").read_bytes() == (app / "backup.zip").read_bytes()
    # Now a server that also refuses DELE: the copy put aside stays, and the log says so.
    live.unlink()
    foreign.unlink()
    with FtpServer(ADDRESS, home, fault="no-rename-over,no-dele"):
        code, events = quiet_run(bed, app, *LOGIN, "/DIR=backups")
    assert code == 0, events
    left = [e for e in events if e.startswith("The previous copy could not be deleted from the server: ")]
    assert left and left[0].endswith("(550 Delete operation failed.)"), events
    aside = left[0].split(": ", 1)[1].split(" (")[0]
    assert files_under(home) == sorted(["backups/backup.zip", f"backups/{aside}"])


def test_wrong_password_shows_the_servers_reply(bed, server):
    app = bed.app_with("up-login", {"a.txt": b"x" * 1000})
    seen, status, code = failed_run(bed, app, "/ZIP=backup.zip", f"/FTP={ADDRESS}", "/UN=backup", "/PW=wrong",
                                    "/DIR=backups")
    assert_error_box(seen)
    assert seen["text"].startswith("530")
    assert status == f"Connecting to {ADDRESS}"
    assert code == 3
    assert not any(server.home.rglob("*.zip"))
    assert_archive_intact(app)


def test_server_that_refuses_to_store_ends_the_upload(bed, tmp_path):
    with FtpServer(ADDRESS, tmp_path / "ro-home", writable=False) as server:
        app = bed.app_with("up-refused", {"a.txt": b"x" * 1000})
        seen, _, code = failed_run(bed, app, "/ZIP=backup.zip", f"/FTP={ADDRESS}", *LOGIN)
        assert_error_box(seen)
        assert seen["text"].startswith("550")
        assert code == 3
        assert not any(server.home.rglob("*.zip"))
        assert_archive_intact(app)


def test_nothing_listening_shows_the_systems_text(bed):
    app = bed.app_with("up-silent", {"a.txt": b"x" * 1000})
    seen, status, code = failed_run(bed, app, "/ZIP=backup.zip", f"/FTP={SILENT}", *LOGIN)
    assert_error_box(seen)
    assert status == f"Connecting to {SILENT}"
    assert code == 3
    assert_archive_intact(app)


def test_server_lost_in_the_middle_of_the_transfer(bed, tmp_path):
    app = bed.app_with("up-lost", {"data.bin": random.Random(7).randbytes(4 * 1024 * 1024)})
    previous = random.Random(8).randbytes(50_000)
    (tmp_path / "slow-home").mkdir()
    (tmp_path / "slow-home" / "backup.zip").write_bytes(previous)
    with FtpServer(ADDRESS, tmp_path / "slow-home", read_limit=256 * 1024) as server:
        proc = bed.start_vaultkeep(app, "/N", "/FILES=list.txt", "/ZIP=backup.zip", f"/FTP={ADDRESS}", *LOGIN)
        assert server.wait_for(lambda s: any(c.startswith("STOR ") for c in s.commands()), timeout=180)
        time.sleep(1)
        server.kill()
        seen = bed.box(wait_ms=180000)
        bed.box(press="OK")
        code = proc.wait(timeout=60)
    assert_error_box(seen)
    assert code == 3
    assert_archive_intact(app)
    # The server died mid-store: its partial file keeps the temporary name, the good copy stays.
    assert (server.home / "backup.zip").read_bytes() == previous


@pytest.mark.parametrize("fault, reply", [
    ("552", "552"),                 # the store's final reply, after the last block
    ("cut:320000", None),           # the data connection reset part-way
    ("no-rename", "550"),           # stored whole, but the server will not rename it
])
def test_a_failed_upload_keeps_the_previous_copy_and_leaves_nothing(bed, tmp_path, fault, reply):
    home = tmp_path / "fault-home"
    (home / "backups").mkdir(parents=True)
    (home / "backups" / "backup.zip").write_bytes(PREVIOUS)
    app = bed.app_with("up-fault", {"data.bin": random.Random(10).randbytes(2 * 1024 * 1024)})
    with FtpServer(ADDRESS, home, fault=fault) as server:
        seen, _, code = failed_run(bed, app, "/ZIP=backup.zip", f"/FTP={ADDRESS}", *LOGIN, "/DIR=backups")
        commands = server.commands()
    assert_error_box(seen)
    if reply:
        assert seen["text"].startswith(reply), seen["text"]
    assert code == 3
    assert (home / "backups" / "backup.zip").read_bytes() == PREVIOUS
    assert files_under(home) == ["backups/backup.zip"]
    temporary = [c[5:] for c in commands if c.startswith("STOR ")][0]
    assert f"DELE {temporary}" in commands
    assert_archive_intact(app)


def test_a_server_that_will_not_rename_over_a_file_gets_it_replaced_all_the_same(bed, tmp_path):
    home = tmp_path / "norename-home"
    (home / "backups").mkdir(parents=True)
    (home / "backups" / "backup.zip").write_bytes(PREVIOUS)
    app = bed.app_with("up-over", {"a.txt": b"renamed into place\r\n" * 400})
    with FtpServer(ADDRESS, home, fault="no-rename-over") as server:
        assert run(bed, app, "/ZIP=backup.zip", f"/FTP={ADDRESS}", *LOGIN, "/DIR=backups") == 0
        commands = server.commands()
    temporary = stored_through_a_temporary_name(commands)
    # The previous copy went aside, and was deleted only once the new one had its name.
    assert commands.count(f"RNFR {temporary}") == 2 and "DELE backup.zip" not in commands
    aside = commands[commands.index("RNFR backup.zip") + 1][5:]
    assert re.fullmatch(r"backup\.zip\.~vk[0-9A-F]{8}\.tmp", aside) and aside != temporary
    assert commands.index(f"DELE {aside}") > len(commands) - 1 - commands[::-1].index("RNTO backup.zip")
    assert (home / "backups" / "backup.zip").read_bytes() == (app / "backup.zip").read_bytes()
    assert files_under(home) == ["backups/backup.zip"]
    assert zipcheck.check_readers(app / "backup.zip") == {"a.txt": [b"renamed into place\r\n" * 400]}


def test_without_ftp_nothing_is_uploaded(bed, server):
    app = bed.app_with("up-none", {"a.txt": b"x" * 1000})
    assert run(bed, app, "/ZIP=backup.zip") == 0
    assert server.commands() == []
    assert_archive_intact(app)


@pytest.mark.parametrize("switches, lock_while_sending", [
    ((), "1"),                      # the lock holds until the run ends
    (("/UNLOCK=EARLY",), "0"),      # lifted once the archive is complete, before the upload
    (("/unlock=early",), "0"),
])
def test_early_unlock_lifts_the_lock_before_a_slow_upload(bed, tmp_path, switches, lock_while_sending):
    app = bed.app_with("up-unlock", {"data.bin": random.Random(29).randbytes(1_500_000)})
    home = tmp_path / "slow-home"
    # A slow link: the store takes seconds, long after the archive is complete.
    with FtpServer(GENERATIONS, home, read_limit=200_000) as server:
        proc = bed.start_vaultkeep(app, "/N", "/Q", "/INI=app.ini", "/LOG=run.log", "/FILES=list.txt",
                                   "/ZIP=backup.zip", f"/FTP={GENERATIONS}", *LOGIN, "/DIR=backups", *switches)
        assert server.wait_for(lambda s: any(c.startswith("STOR ") for c in s.commands()), timeout=120)
        lock = read_lock(app / "app.ini")
        still_sending = proc.poll() is None and not server.received()
        code = proc.wait(timeout=180)
    assert still_sending, "the upload ended before the lock was read"
    assert lock == lock_while_sending
    assert code == 0
    assert read_lock(app / "app.ini") == "0"
    assert (home / "backups" / "backup.zip").read_bytes() == (app / "backup.zip").read_bytes()
    events = log_events(app / "run.log")
    lifted = [i for i, e in enumerate(events) if e == "Launch lock lifted: the archive is complete"]
    if lock_while_sending == "0":
        uploaded = next(i for i, e in enumerate(events) if e.startswith(f"Uploaded to {GENERATIONS}: "))
        assert len(lifted) == 1 and lifted[0] < uploaded, events
    else:
        assert lifted == [], events


def test_an_unknown_unlock_value_ends_the_run_at_start(bed, tmp_path):
    app = bed.app_with("up-unlock-bad", {"a.txt": b"x" * 100})
    code = bed.run_vaultkeep(app, "/N", "/Q", "/INI=app.ini", "/LOG=run.log", "/FILES=list.txt",
                             "/ZIP=backup.zip", "/UNLOCK=LATE", log=app / "run.log", timeout=120)
    assert code == 1
    assert "The UNLOCK switch takes the value EARLY: /UNLOCK=LATE. Backup Terminated." in (app / "run.log").read_text()
    assert not (app / "backup.zip").exists()
    assert read_lock(app / "app.ini") is None   # refused when the run was planned: no lock written



def test_early_unlock_without_an_ini_lifts_nothing(bed):
    app = bed.app_with("up-unlock-noini", {"a.txt": b"x" * 100})
    code = bed.run_vaultkeep(app, "/N", "/Q", "/LOG=run.log", "/FILES=list.txt", "/ZIP=backup.zip", "/UNLOCK=EARLY",
                             log=app / "run.log", timeout=120)
    assert code == 0
    assert "Launch lock lifted" not in (app / "run.log").read_text()
    assert sorted(p.name for p in app.iterdir() if p.suffix == ".ini") == []

GENERATION = re.compile(r"backup-\d{8}-\d{6}\.zip")
# Names like a generation's but not of its pattern: never deleted, and backed up like any file.
LOOKALIKES = ["backup-20200101-00000.zip", "backup-20200101-000000.zip.old", "xbackup-20200101-000000.zip",
              "backup-20200101-000000.7z", "backup.zip"]


def generations(directory):
    return sorted(p.name for p in Path(directory).iterdir() if GENERATION.fullmatch(p.name))


def test_keep_leaves_the_newest_generations_here_and_on_the_server(bed, tmp_path):
    with FtpServer(GENERATIONS, tmp_path / "keep-home") as server:
        keep_generations(bed, server)


def last_run(events):
    """The events of the log's last run."""
    return events[max(i for i, e in enumerate(events) if " started: " in e):]


def keep_generations(bed, server):
    app = bed.app_with("up-keep", {"a.txt": b"first\r\n"})
    remote = server.home / "backups"
    remote.mkdir()
    for name in LOOKALIKES:
        (app / name).write_bytes(name.encode())
        (remote / name).write_bytes(name.encode())
    (app / "list.txt").write_text("a.txt\r\n*.zip\r\n*.old\r\n*.7z\r\n")
    # Temporary files of generations, as killed runs leave them: ours and over an hour old go,
    # here and on the server; a recent one and a look-alike stay.
    two_hours_ago = time.time() - 2 * 3600
    stale, live, foreign = ("backup-20200101-000000.zip.~vk0000ABCD.tmp", "backup-20200101-000001.zip.~vk0000BEEF.tmp",
                            "xbackup-20200101-000000.zip.~vk0000ABCD.tmp")
    for directory in (app, remote):
        for name in (stale, live, foreign):
            (directory / name).write_bytes(b"PK\x03\x04 half an archive")
        for name in (stale, foreign):
            os.utime(directory / name, (two_hours_ago, two_hours_ago))
    made = []
    for run_no in range(3):
        (app / "a.txt").write_bytes(f"run {run_no}\r\n".encode() * 100)
        code, events = quiet_run(bed, app, *LOGIN, "/DIR=backups", "/KEEP=2", address=GENERATIONS)
        events = last_run(events)
        assert code == 0, events
        new = [e for e in events if e.startswith("Archive written: ")]
        assert len(new) == 1
        made.append(re.search(r"\\(backup-\d{8}-\d{6}\.zip), ", new[0]).group(1))
        assert GENERATION.fullmatch(made[-1]), made
        if run_no == 0:
            removed = [e for e in events if e.startswith("Removed a temporary file an earlier run left")]
            assert removed[0].startswith("Removed a temporary file an earlier run left: ") and removed[0].endswith(
                "\\" + stale), events
            assert removed[1:] == [f"Removed a temporary file an earlier run left on the server: {stale}"], events
            for directory in (app, remote):
                assert not (directory / stale).exists()
                assert (directory / live).exists() and (directory / foreign).exists()
        # Each run's archive holds the look-alikes and no generation of its own.
        with zipfile.ZipFile(app / made[-1]) as z:
            # (backup.zip, the ZIP name itself, is the archive's own name: never backed up)
            assert sorted(z.namelist()) == sorted(["a.txt"] + LOOKALIKES[:-1])
            assert z.read("a.txt") == f"run {run_no}\r\n".encode() * 100
    assert made == sorted(set(made)), "every run has a name of its own, in time order"
    assert generations(app) == made[1:]
    assert generations(remote) == made[1:]
    for name in made[1:]:
        assert (remote / name).read_bytes() == (app / name).read_bytes()
    for name in LOOKALIKES:
        assert (app / name).read_bytes() == name.encode()
        assert (remote / name).read_bytes() == name.encode()
    # The third run names the archive it deleted, here and on the server.
    deleted = [e for e in events if "old archive" in e]
    assert len(deleted) == 2, events
    assert deleted[0] == f"Deleted an old archive from {GENERATIONS}: //backups/{made[0]}"
    assert deleted[1].startswith("Deleted an old archive: ") and deleted[1].endswith("\\" + made[0])
    dele = [c for c in server.commands() if c.startswith("DELE ")]
    assert [c for c in dele if GENERATION.fullmatch(c[len("DELE "):])] == [f"DELE {made[0]}"], dele

    # A run whose upload fails deletes nothing, here or there.
    code, events = quiet_run(bed, app, "/UN=backup", "/PW=wrong", "/DIR=backups", "/KEEP=2", address=GENERATIONS)
    events = last_run(events)
    assert code == 3
    assert "Old archives kept: the run did not succeed" in events
    assert len(generations(app)) == 3 and set(made[1:]) < set(generations(app))
    assert generations(remote) == made[1:]


@pytest.mark.parametrize("value", ["0", "-1", "x", "10000", "2 "])
def test_a_bad_keep_value_ends_the_run_at_start(bed, value):
    app = bed.app_with("up-keep-bad", {"a.txt": b"x" * 100})
    code = bed.run_vaultkeep(app, "/N", "/Q", "/LOG=run.log", "/FILES=list.txt", "/ZIP=backup.zip", f"/KEEP={value}",
                             log=app / "run.log", timeout=120)
    assert code == 1
    assert (f"The number of archives to keep must be a whole number from 1 to 9999: /KEEP={value}. Backup Terminated."
            in (app / "run.log").read_text())
    assert not [p for p in app.iterdir() if p.suffix == ".zip"]
