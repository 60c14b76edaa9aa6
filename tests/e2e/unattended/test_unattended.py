"""vaultkeep runs nobody watches: /Q never shows a box nor waits for a person, whatever ends the
run, and /LOG keeps one line per event of a run, with or without /Q."""
import os
import re
import subprocess
import zipfile
from pathlib import Path

import pytest

from support import winebed
from support.appbed import (NO_FILES, NO_ZIP, UIDRIVER, UNABLE, bed_fixtures, cannot_open, ftp_server_fixture,
                            log_events, read_lock, wait_exit)

ADDRESS = "127.0.0.13"
HIDDENSTATION = Path(os.environ.get("UNATTENDED_HIDDENSTATION",
                                    winebed.BUILD / "tests/fixtures/unattended/hiddenstation.exe"))
# How long the driver watches for a box while a quiet run goes on.
WATCH_MS = 8000

suite_bed, bed = bed_fixtures("unattended")

server = ftp_server_fixture(ADDRESS)


def quiet_run(bed, app, *args, timeout=180):
    """Runs vaultkeep while the driver watches for a box; returns the exit code once the run has
    ended by itself and the driver has seen no box."""
    watch = winebed.start(bed.env, UIDRIVER, "box", "vaultkeep", WATCH_MS, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True)
    bed.started.append(watch)
    proc = bed.start_vaultkeep(app, *args)
    try:
        code = proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        pytest.fail(f"a quiet run did not end; box: {bed.driver('box', 'vaultkeep', '1000').stdout}")
    seen, _ = watch.communicate(timeout=WATCH_MS // 1000 + 60)
    assert watch.returncode == 2 and "no box" in seen, f"a box showed: {seen}"
    return code


def ended_by_box(bed, proc, buttons):
    seen = bed.box()
    assert seen["buttons"] == buttons
    assert proc.poll() is None, "vaultkeep ended before its box was closed"
    bed.box(press="OK")
    return seen["text"], wait_exit(proc)


def one_line(text):
    return re.sub(r"[\r\n]+", " ", text)


# --- /Q: nothing waits for a person ---------------------------------------------------------

# The first two end after the launch lock and the shutdown; the others are refused when the run
# is planned, before the lock is written: the INI file is never made.
@pytest.mark.parametrize("args, files, message", [
    (["/APP", "/ZIP=out.zip"], ["a.txt"], UNABLE),
    (["/N", "/FILES=empty.lst", "/ZIP=out.zip"], {"empty.lst": "nothing*\r\n"}, NO_FILES),
    (["/N"], [], NO_FILES),
    (["/N", "/FILES=missing list.txt", "/ZIP=out.zip"], [], cannot_open("missing list.txt")),
    (["/N", "/APP"], ["a.txt"], NO_ZIP),
    (["/N", "/APP", "/ZIP=out.zip", "/INI=C:\\" + "\\".join(["deep"] * 52) + "\\o.ini"], ["a.txt"],
     "The INI file's path is too long: C:\\" + "\\".join(["deep"] * 52) + "\\o.ini.\r\n\r\nBackup Terminated."),
    (["/N", "/ZIP=out.zip", "/FILES=\\\\.\\pipe\\vaultkeep-quiet"], [],
     "Cannot read file: \\\\.\\pipe\\vaultkeep-quiet.\r\n\r\nBackup Terminated."),
], ids=["no application", "nothing matches", "no files", "no list", "no zip", "long ini", "broken list"])
def test_quiet_startup_failures_end_with_1_and_the_lock_lifted(bed, args, files, message):
    app = bed.app_dir("q-start", files)
    if "pipe" in message:
        bed.start_listpipe("vaultkeep-quiet", "a.txt\r\n")
    code = quiet_run(bed, app, "/INI=app.ini", "/Q", "/LOG=run.log", *args)
    assert code == 1
    if message in (UNABLE, NO_FILES) and "/ZIP=out.zip" in args:
        assert read_lock(app / "app.ini") == "0"
    else:
        assert not (app / "app.ini").exists()
    events = log_events(app / "run.log")
    assert events[0].startswith("vaultkeep started: /INI=app.ini /Q /LOG=run.log")
    assert one_line(message) in events
    assert events[-1] == "exit code 1"


def test_quiet_archive_failure_ends_with_2(bed):
    app = bed.app_dir("q-archive", ["a.txt"])
    (app / "blocker").write_text("a file where a directory would have to be")
    code = quiet_run(bed, app, "/Q", "/N", "/APP", "/ZIP=blocker\\sub\\out.zip", "/LOG=run.log")
    assert code == 2
    events = log_events(app / "run.log")
    assert any(e.startswith("Archive failed: ") and "blocker" in e for e in events), events
    assert events[-1] == "exit code 2"


def test_quiet_upload_failure_ends_with_3(bed, server):
    app = bed.app_dir("q-upload", ["a.txt"])
    code = quiet_run(bed, app, "/Q", "/N", "/APP", "/ZIP=out.zip", f"/FTP={ADDRESS}", "/UN=backup",
                     "/PW=wrong-pass", "/LOG=run.log")
    assert code == 3
    events = log_events(app / "run.log")
    assert any(e.startswith(f"Upload to {ADDRESS} failed: 530") for e in events), events
    assert events[-1] == "exit code 3"
    assert not any(server.home.rglob("*.zip"))
    with zipfile.ZipFile(app / "out.zip") as z:
        assert z.testzip() is None


def test_a_run_nobody_can_see_shows_no_box(bed):
    app = bed.app_dir("unseen")
    exe = winebed.winpath(app / "vaultkeep.exe")
    r = winebed.run(bed.env, HIDDENSTATION, f'"{exe}" /N /LOG=run.log', timeout=180, text=True)
    if r.stdout.startswith("flags 1") or r.returncode == 255:
        pytest.skip(f"no window station without WSF_VISIBLE here: {r.stdout} {r.stderr}")
    assert r.returncode == 1
    events = log_events(app / "run.log")
    assert "The window station is not interactive: no message box is shown." in events
    assert NO_FILES in events and events[-1] == "exit code 1"


# --- /LOG -------------------------------------------------------------------------------------

def test_log_without_quiet_keeps_the_boxes(bed, server):
    app = bed.app_dir("log-boxes", ["a.txt"])
    proc = bed.start_vaultkeep(app, "/N", "/APP", "/LOG=run.log")
    text, code = ended_by_box(bed, proc, ["OK"])
    assert (text, code) == (NO_ZIP, 1)
    proc = bed.start_vaultkeep(app, "/N", "/APP", "/ZIP=out.zip", f"/FTP={ADDRESS}", "/UN=backup",
                               "/PW=wrong-pass", "/LOG=run.log")
    text, code = ended_by_box(bed, proc, ["OK", "Cancel"])
    assert text.startswith("530") and code == 3
    events = log_events(app / "run.log")
    # Both runs, one after the other in the same file.
    assert [e for e in events if e.startswith("exit code")] == ["exit code 1", "exit code 3"]
    assert NO_ZIP in events
    assert f"Upload to {ADDRESS} failed: {text}" in events


def test_log_of_a_full_run_with_upload(bed, server):
    app = bed.app_dir("log-full", {"a.txt": "alpha " * 1000, "Data/b.txt": "beta", "held.db": "in use"})
    standin, _ = bed.start_standin(app, "oinsight.exe", "close")
    bed.started.append(winebed.hold_file(bed.env, app / "held.db", 300))
    code = quiet_run(bed, app, "/Q", "/APP", "/ZIP=out.zip", "/ZIPPW=zip-secret", f"/FTP={ADDRESS}",
                     "/UN=backup", "/PW=s3cret", "/DIR=nightly", "/LOG=logs.txt")
    assert code in (0, 4)  # a file left out: 4 where the run reports it
    archive = app / "out.zip"
    size = archive.stat().st_size
    with zipfile.ZipFile(archive) as z:
        names = sorted(z.namelist())
    assert "held.db" not in names and "Data/b.txt" in names
    events = log_events(app / "logs.txt")
    assert events[0] == (f"vaultkeep started: /Q /APP /ZIP=out.zip /ZIPPW=*** /FTP={ADDRESS} /UN=backup "
                         "/PW=*** /DIR=nightly /LOG=logs.txt")
    assert events[1].startswith("Application found: oinsight.exe (process ")
    assert events[2] == "Application closed: oinsight.exe"
    assert f"Left out: {winebed.winpath(app / 'held.db')} (in use)" in events
    assert f"Archive written: {winebed.winpath(archive)}, {len(names)} entries, {size} bytes" in events
    assert f"Uploaded to {ADDRESS}: //nightly/out.zip, {size} bytes" in events
    assert events[-1] == f"exit code {code}"
    assert (server.home / "nightly" / "out.zip").read_bytes() == archive.read_bytes()
    raw = (app / "logs.txt").read_bytes()
    assert b"s3cret" not in raw and b"zip-secret" not in raw


@pytest.mark.parametrize("where", ["read-only file", "missing directory", "held by another program"])
def test_an_unwritable_log_never_stops_the_backup(bed, where):
    app = bed.app_dir("log-ro", ["a.txt", "b.txt"])
    log = winebed.scratch_dir("log-unwritable") / "run.log"
    if where != "missing directory":
        log.write_bytes(b"kept as it was\r\n")
    if where == "read-only file":
        log.chmod(0o444)
        if os.geteuid() == 0:
            # Wine maps the read-only attribute to the file's mode, which does not stop root.
            subprocess.run(["chattr", "+i", str(log)], check=True)
    if where == "held by another program":
        bed.started.append(winebed.hold_file(bed.env, log, 300))
    value = winebed.winpath(log) if where != "missing directory" else "no such dir\\run.log"
    try:
        code = quiet_run(bed, app, "/Q", "/N", "/APP", "/ZIP=out.zip", "/INI=app.ini", f"/LOG={value}")
    finally:
        if where == "read-only file" and os.geteuid() == 0:
            subprocess.run(["chattr", "-i", str(log)], check=True)
    assert code == 4
    with zipfile.ZipFile(app / "out.zip") as z:
        assert z.testzip() is None
        assert {"a.txt", "b.txt", "vaultkeep.exe"} <= set(z.namelist())
    assert read_lock(app / "app.ini") == "0"
    if where == "missing directory":
        assert not (app / "no such dir").exists()
    else:
        bed.end_test()
        assert log.read_bytes() == b"kept as it was\r\n"


def test_two_runs_append_to_one_log(bed):
    shared = winebed.scratch_dir("log-shared") / "runs.log"
    apps = [bed.app_dir(f"log-two-{i}", {f"f{n}.bin": "x" * 200000 for n in range(20)}) for i in range(2)]
    procs = [bed.start_vaultkeep(app, "/Q", "/N", "/APP", "/ZIP=out.zip", f"/INI=app{i}.ini",
                                 f"/LOG={winebed.winpath(shared)}") for i, app in enumerate(apps)]
    assert [wait_exit(p, timeout=300) for p in procs] == [0, 0]
    events = log_events(shared)
    assert len([e for e in events if e.startswith("vaultkeep started: ")]) == 2
    assert len([e for e in events if e.startswith("Archive written: ")]) == 2
    assert events.count("exit code 0") == 2
    assert events.count("Launch lock lifted") == 2
    assert len([e for e in events if e.startswith("Launch lock set: ")]) == 2
    assert len(events) == 10
