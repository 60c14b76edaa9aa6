"""vaultkeep's start-up under Wine: every start-up message as a person sees it, the launch
lock around it, the shutdown of the stand-in application, exit codes, and the progress
window with its Hide button and tray double-click."""
import json
import random
import shutil
import time
import zipfile

import pytest

from support import winebed
from support.appbed import (NO_FILES, NO_ZIP, PROGRESS_TITLE, UNABLE, bed_fixtures, cannot_open, read_lock,
                            read_log, wait_exit)

BANNER = "Tessel Backup Utility 1.0.4\nPlease keep the application closed meanwhile."


suite_bed, bed = bed_fixtures()


def ended_by_box(bed, proc, ini=None):
    """Reads the box that ends the run, checks the lock is held meanwhile, presses OK;
    returns (text, exit code)."""
    seen = bed.box()
    assert seen["title"] == "vaultkeep"
    assert seen["buttons"] == ["OK"]
    if winebed.PAINTS:
        assert seen["icon"] == "warning"
    assert seen["owner"] == PROGRESS_TITLE
    assert proc.poll() is None, "vaultkeep ended before its box was closed"
    if ini is not None:
        assert read_lock(ini) == "1"
    bed.box(press="OK")
    code = wait_exit(proc)
    if ini is not None:
        assert read_lock(ini) == "0"
    return seen["text"], code


# A valid run whose list matches nothing: it ends after the shutdown and the selection, with
# "No files specified", the one message that can only come from the files themselves.
MATCHES_NOTHING = ("/FILES=empty.lst", "/ZIP=out.zip")

# An INI file as the application keeps it, to be found byte for byte as it was.
INI = b"[Launcher]\r\nPreventExecution=0\r\n[Paths]\r\nData=Data\r\n"


# Command lines that cannot make a run: each is refused before anything is touched. The
# application stays running, its INI file is byte for byte as it was, no archive is begun.
@pytest.mark.parametrize("args, message", [
    ([], NO_FILES),
    (["/ZIP=out.zip"], NO_FILES),
    (["/APP"], NO_ZIP),
    (["/FILES=missing list.txt", "/ZIP=out.zip"], cannot_open("missing list.txt")),
    (["/APP", "/ZPI=x.zip"], "Unknown switch: /ZPI=.... Run vaultkeep /? for the list of switches. Backup Terminated."),
    (["/APP", "/ZIP=out.zip", "/KEPP=3"], "Unknown switch: /KEPP=.... Run vaultkeep /? for the list of switches. "
                                          "Backup Terminated."),
    (["/APP", "/ZIP=D:\\My", "Backups\\a.zip"],
     "This is not a switch: \"Backups\\a.zip\". Every switch begins with / or -; a value with spaces is quoted "
     "with its switch, as in \"/ZIP=D:\\My Backups\\app.zip\". Backup Terminated."),
    (["/APP", "/ZIP=out.zip", "/KEEP=0"],
     "The number of archives to keep must be a whole number from 1 to 9999: /KEEP=0. Backup Terminated."),
    (["/APP", "/ZIP=out.zip", "/FTP=127.0.0.1", "/TIMEOUT=abc"],
     "The upload time-out must be a whole number of seconds from 1 to 86400: /TIMEOUT=abc. Backup Terminated."),
    (["/APP", "/ZIP=out.zip", "/ZIPPW=@missing.txt"],
     "The password file of the ZIPPW switch cannot be used: missing.txt was not found. Backup Terminated."),
    (["/APP", "/ZIP=out.zip", "/FTP=127.0.0.1", "/FTPSPIN=" + "ab" * 32],
     "The FTPSPIN switch pins a certificate for an FTPS upload: give FTPS too. Backup Terminated."),
    (["/APP", "/ZIP=Backups\\app.zip\\"],
     "The ZIP path names a folder, not an archive: Backups\\app.zip\\. Give the archive's file name too, as in "
     "/ZIP=D:\\Backups\\app.zip. Backup Terminated."),
    (["/APP", "/ZIP=Data"],
     "The ZIP path names a folder, not an archive: Data. Give the archive's file name too, as in "
     "/ZIP=D:\\Backups\\app.zip. Backup Terminated."),
], ids=lambda v: " ".join(v) if isinstance(v, list) else None)
def test_a_refused_command_line_touches_nothing(bed, args, message):
    app = bed.app_dir("refused", ["a.txt", "Data/b.txt"])
    (app / "app.ini").write_bytes(INI)
    standin, log = bed.start_standin(app, "oinsight.exe", "close")
    proc = bed.start_vaultkeep(app, "/INI=app.ini", *args)
    text, code = ended_by_box(bed, proc)
    assert text == message
    assert code == 1
    assert standin.poll() is None, "the application was shut down for a run that could not happen"
    assert "close" not in read_log(log)
    assert (app / "app.ini").read_bytes() == INI
    assert sorted(p.name for p in app.iterdir()) == ["Data", "a.txt", "app.ini", "oinsight.exe",
                                                     "oinsight.exe.log", "vaultkeep.exe"]


def test_help_shows_the_switches_and_touches_nothing(bed):
    app = bed.app_dir("help", ["a.txt"])
    (app / "app.ini").write_bytes(INI)
    standin, log = bed.start_standin(app, "oinsight.exe", "close")
    proc = bed.start_vaultkeep(app, "/INI=app.ini", "/APP", "/ZIP=out.zip", "/?")
    seen = bed.box()
    assert seen["title"] == "vaultkeep" and seen["buttons"] == ["OK"]
    if winebed.PAINTS:
        assert seen["icon"] == "information"
    for line in ("/ZIP=path", "/APP", "/IFRUNNING", "/FTP=host[:port]", "Exit codes: 0 done"):
        assert line in seen["text"], seen["text"]
    bed.box(press="OK")
    assert wait_exit(proc) == 0
    assert standin.poll() is None and "close" not in read_log(log)
    assert (app / "app.ini").read_bytes() == INI
    assert not (app / "out.zip").exists()


# Messages of start-up that come from the files or the application (no process named oinsight*
# running), with the launch lock held while each box shows.
@pytest.mark.parametrize("args, files, message", [
    (["/APP", "/ZIP=out.zip"], ["a.txt"], UNABLE),
    (["/N", "-n", "/FILES=list.txt", "/ZIP=out.zip"], {"list.txt": "nothing*\r\n"}, NO_FILES),
    (["/N", "/FILES=list.txt", "/zip=out.zip", "/APP"], ["a.txt"], None),
])
def test_startup_messages_without_the_application(bed, args, files, message):
    app = bed.app_dir("msg", files)
    ini = app / "app.ini"
    proc = bed.start_vaultkeep(app, "/INI=app.ini", *args)
    if message is None:
        # APP with FILES: APP wins; the run goes on and ends by itself with 0, though the list
        # file does not exist.
        assert wait_exit(proc) == 0
        assert read_lock(ini) == "0"
        return
    text, code = ended_by_box(bed, proc, ini)
    assert text == message
    assert code == 1


def test_ifrunning_goes_on_when_the_application_is_not_running(bed):
    app = bed.app_dir("ifrunning", ["a.txt", "Data/b.txt"])
    (app / "app.ini").write_bytes(INI)
    assert bed.run_vaultkeep(app, "/IFRUNNING", "/Q", "/INI=app.ini", "/APP", "/ZIP=out.zip", "/LOG=run.log",
                             log=app / "run.log", timeout=60) == 0
    with zipfile.ZipFile(app / "out.zip") as z:
        assert sorted(z.namelist()) == ["Data/b.txt", "a.txt", "app.ini", "run.log", "vaultkeep.exe"]
    log = (app / "run.log").read_text(errors="replace")
    assert "The application is not running: nothing to shut down" in log
    assert read_lock(app / "app.ini") == "0"
    # And with the application running, it is shut down as without the switch.
    standin, standin_log = bed.start_standin(app, "oinsight.exe", "close")
    proc = bed.start_vaultkeep(app, "/IFRUNNING", "/Q", "/INI=app.ini", "/APP", "/ZIP=out.zip")
    assert wait_exit(proc) == 0
    assert standin.wait(timeout=30) == 0
    assert "close" in read_log(standin_log)


def test_a_launch_lock_that_cannot_be_set_is_told_and_makes_the_run_incomplete(bed):
    # The INI file's folder is not there (the suites run as root, for whom no file is read-only).
    app = bed.app_dir("lockfail", ["a.txt"])
    assert bed.run_vaultkeep(app, "/N", "/Q", "/INI=gone\\app.ini", "/APP", "/ZIP=out.zip", "/LOG=run.log",
                             log=app / "run.log", timeout=60) == 4
    log = (app / "run.log").read_text(errors="replace")
    assert "The launch lock could not be set in " in log
    assert "the application is not kept from starting during this run" in log
    assert "Launch lock lifted" not in log
    assert "Archive written: " in log
    assert not (app / "gone").exists()


@pytest.mark.parametrize("args, files, message, lock", [
    (["/INI=app.ini", "/FILES=empty.lst", "/ZIP=out.zip"], {"empty.lst": "nothing*\r\n"}, NO_FILES, True),
    (["/FILES=empty.lst", "/ZIP=out.zip"], {"empty.lst": "nothing*\r\n"}, NO_FILES, False),
])
def test_startup_messages_after_shutting_the_application_down(bed, args, files, message, lock):
    app = bed.app_dir("msg-app", files)
    standin, log = bed.start_standin(app, "oinsight.exe", "close")
    proc = bed.start_vaultkeep(app, *args)
    text, code = ended_by_box(bed, proc, app / "app.ini" if lock else None)
    assert text == message
    assert code == 1
    assert standin.wait(timeout=30) == 0
    assert read_log(log).count("close") == 2
    if not lock:
        # No INI switch: no launch lock is written anywhere in the application directory.
        assert sorted(p.name for p in app.iterdir()) == ["empty.lst", "oinsight.exe", "oinsight.exe.log",
                                                         "vaultkeep.exe"]


def test_a_complete_run_exits_with_zero_and_lifts_the_lock(bed):
    app = bed.app_dir("run", ["a.txt", "Data/b.txt"])
    proc = bed.start_vaultkeep(app, "/N", "/APP", "/ZIP=out.zip", "/INI=app.ini")
    assert wait_exit(proc) == 0
    assert read_lock(app / "app.ini") == "0"


def test_ini_paths_are_relative_to_the_application_directory(bed):
    app = bed.app_dir("ini", ["a.txt"])
    (app / "conf").mkdir()
    elsewhere = winebed.scratch_dir("elsewhere")
    (app / "empty.lst").write_text("nothing*\r\n")
    for ini, where in (("app.ini", app / "app.ini"), ("conf\\app.ini", app / "conf" / "app.ini")):
        proc = bed.start_vaultkeep(app, "/N", f"/INI={ini}", *MATCHES_NOTHING, cwd=elsewhere)
        text, code = ended_by_box(bed, proc, where)
        assert text == NO_FILES
        assert code == 1
    assert list(elsewhere.iterdir()) == []


def test_an_ini_path_past_the_limit_ends_the_run_and_writes_nothing(bed):
    app = bed.app_dir("longini", ["a.txt"])
    # Words, so that the box can wrap the path inside the screen.
    ini = "C:\\" + " ".join(["deep"] * 52) + "\\oinsight.ini"
    proc = bed.start_vaultkeep(app, "/N", "/APP", "/ZIP=out.zip", f"/INI={ini}")
    text, code = ended_by_box(bed, proc)
    assert text == f"The INI file's path is too long: {ini}.\r\n\r\nBackup Terminated."
    assert code == 1
    # Nothing was written under a cut-down name either.
    drive_c = winebed.drive_c(bed.env)
    assert not list(drive_c.glob("deep*"))


def test_a_list_that_breaks_off_ends_the_run_naming_it(bed):
    app = bed.app_dir("brokenlist", ["a.txt", "b.txt"])
    pipe = bed.start_listpipe("vaultkeep-list", "a.txt\r\n")
    name = "\\\\.\\pipe\\vaultkeep-list"
    (app / "app.ini").write_bytes(INI)
    proc = bed.start_vaultkeep(app, "/N", "/INI=app.ini", "/ZIP=out.zip", f"/FILES={name}")
    text, code = ended_by_box(bed, proc)
    assert text == f"Cannot read file: {name}.\r\n\r\nBackup Terminated."
    assert code == 1
    # Read when the run is planned: nothing was touched.
    assert (app / "app.ini").read_bytes() == INI
    assert pipe.wait(timeout=30) == 0


def test_a_path_past_the_limit_is_backed_up_like_any_other(bed):
    app = bed.app_dir("deep", ["a.txt"])
    deep = app / "Data"
    while len(winebed.winpath(deep)) < 240:  # the directory fits; its file does not
        deep = deep / ("d" * min(40, 240 - len(winebed.winpath(deep)) - 1 or 1))
    deep.mkdir(parents=True)
    (deep / ("f" * 40 + ".dat")).write_text("x")
    proc = bed.start_vaultkeep(app, "/N", "/Q", "/INI=app.ini", "/ZIP=out.zip", "/APP")
    assert wait_exit(proc) == 0
    entry = (deep / ("f" * 40 + ".dat")).relative_to(app).as_posix()
    with zipfile.ZipFile(app / "out.zip") as z:
        assert z.read(entry) == b"x"


@pytest.mark.parametrize("mode", ["ignore", "hang"])
def test_an_application_that_stays_is_asked_once_per_window_then_terminated(bed, mode):
    app = bed.app_dir(f"stay-{mode}")
    standin, log = bed.start_standin(app, "oinsight.exe", mode, windows=2)
    (app / "empty.lst").write_text("nothing*\r\n")
    proc = bed.start_vaultkeep(app, "/INI=app.ini", *MATCHES_NOTHING)
    text, code = ended_by_box(bed, proc, app / "app.ini")
    assert text == NO_FILES
    assert code == 1
    # Terminated once its 10 seconds were up (Wine passes the exit code 1 of the termination
    # through only for a process waiting in its message loop).
    code = standin.wait(timeout=30)
    lines = read_log(log).split()
    if mode == "ignore":
        assert code == 1
        assert read_log(log).count("close 0") == 1 and read_log(log).count("close 1") == 1
    else:
        # The first request hangs in its handler; the bounded request lets start-up go on.
        assert read_log(log).count("close") == 1, lines


def test_only_the_first_application_process_is_shut_down(bed):
    app = bed.app_dir("first")
    procs = [bed.start_standin(app, name, "close") for name in ("oinsight_a.exe", "OINSIGHT_B.exe")]
    other, other_log = bed.start_standin(app, "oinsigh.exe", "close")
    (app / "empty.lst").write_text("nothing*\r\n")
    proc = bed.start_vaultkeep(app, "/INI=app.ini", *MATCHES_NOTHING)
    text, code = ended_by_box(bed, proc, app / "app.ini")
    assert text == NO_FILES
    time.sleep(1)
    ended = [p for p, _ in procs if p.poll() is not None]
    assert len(ended) == 1
    assert ended[0].returncode == 0
    closed = [log for p, log in procs if "close" in read_log(log)]
    assert len(closed) == 1
    assert "close" not in read_log(other_log)
    assert other.poll() is None


def test_progress_window_layout_hide_and_tray_restore(bed):
    app = bed.app_dir("window", {"empty.lst": "nothing*\r\n"})
    proc = bed.start_vaultkeep(app, "/N", *MATCHES_NOTHING)
    bed.box()  # start-up has finished with the window: it waits in its box
    w = bed.window()
    assert w["title"] == PROGRESS_TITLE
    assert w["rect"][2] - w["rect"][0] == 350 and w["rect"][3] - w["rect"][1] == 166
    # Centred on the work area.
    area = w["work_area"]
    assert abs((w["rect"][0] + w["rect"][2]) - (area[0] + area[2])) <= 1
    assert abs((w["rect"][1] + w["rect"][3]) - (area[1] + area[3])) <= 1
    assert w["visible"] == 1
    assert w["class_style"] == 0 and not w["class_cursor"] and not w["class_brush"] and not w["class_icon"]
    assert w["parent"] == 0 and w["menu"] == 0
    WS_CAPTION, WS_SYSMENU, WS_THICKFRAME = 0x00C00000, 0x00080000, 0x00040000
    assert w["style"] & WS_CAPTION == WS_CAPTION
    assert w["style"] & (WS_SYSMENU | WS_THICKFRAME | 0x00030000) == 0
    children = [(c["class"], c["id"], c["rect"], c["text"], c["style"] & 0xFFFF) for c in w["children"]]
    assert children == [
        ("Static", 65535, [16, 64, 334, 80], "", 0),
        ("msctls_progress32", 1, [16, 82, 334, 100], "", 0),
        ("Button", 2, [270, 108, 334, 132], "&Hide", 0),
    ]
    # What the window paints, compared on the screen with the same icon and banner drawn by
    # the driver in Tahoma 8.5 pt: equal to the pixel, and unlike the system font.
    if winebed.PAINTS:
        r = bed.driver("paint", BANNER, winebed.winpath(app / "vaultkeep.exe"))
        assert r.returncode == 0, r.stderr
        paint = json.loads(r.stdout)
        assert paint["banner_ink"] > 0
        assert paint["icon"] == 0 and paint["banner"] == 0, paint
        assert paint["banner_system_font"] > 0
        shot = bed.screenshot("progress-window")  # the driver moved the box aside
        assert shot.stat().st_size > 0

    assert bed.driver("click", 2).returncode == 0
    assert bed.window()["visible"] == 0
    for ignored in (0x202, 0x205, 0x201):  # left up, right up, left down
        bed.driver("tray", ignored)
        assert bed.window()["visible"] == 0
    bed.driver("tray", 0x203)  # WM_LBUTTONDBLCLK
    assert bed.window()["visible"] == 1

    text, code = ended_by_box(bed, proc)
    assert text == NO_FILES and code == 1


def test_hidden_start_shows_only_after_a_tray_double_click(bed):
    app = bed.app_dir("hidden", {"empty.lst": "nothing*\r\n"})
    proc = bed.start_vaultkeep(app, "/N", "/H", *MATCHES_NOTHING)
    seen = bed.box()  # the box shows, owned by the hidden window
    assert seen["text"] == NO_FILES and seen["owner"] == PROGRESS_TITLE
    assert bed.window()["visible"] == 0
    bed.driver("tray", 0x203)
    assert bed.window()["visible"] == 1
    bed.box(press="OK")
    assert wait_exit(proc) == 1


def test_close_requests_wait_for_the_end_of_the_work(bed):
    """WM_CLOSE and Alt+F4 from outside while the worker archives: refused, the run goes on
    and ends by itself with a whole archive."""
    app = bed.app_dir("closing", {"list.txt": "big.bin\r\nsmall.txt\r\n", "small.txt": "small"})
    # Random bytes of a two-letter alphabet: every position starts a short match with many
    # candidates, the slowest data for deflate (a quarter of its speed on text), so that the big
    # file takes many seconds on both processors, far more than the two requests below.
    rng = random.Random(12)
    big = bytes(rng.choices(b"ab", k=1 << 20)) * 192
    (app / "big.bin").write_bytes(big)
    proc = bed.start_vaultkeep(app, "/N", "/FILES=list.txt", "/ZIP=out.zip", "/INI=app.ini")
    bed.window()
    requests = 0
    while proc.poll() is None and requests < 2:
        looked = bed.driver("window", 5000)
        if looked.returncode != 0:   # gone: the run is ending
            break
        shown = json.loads(looked.stdout.strip().splitlines()[0])["children"]
        status = next((c["text"] for c in shown if c["class"].lower() == "static"), None)
        if status is None:   # found while it is made or taken down: look again
            continue
        if status.endswith("big.bin"):   # the worker is in the middle of the big file
            assert bed.driver("close" if requests % 2 == 0 else "alt-f4").returncode == 0
            requests += 1
            assert bed.window()["title"] == PROGRESS_TITLE   # still there
    assert requests > 0, "the big file went by before a close request could be made"
    assert wait_exit(proc, timeout=300) == 0
    assert read_lock(app / "app.ini") == "0"
    with zipfile.ZipFile(app / "out.zip") as z:
        assert z.testzip() is None
        assert z.read("big.bin") == big and z.read("small.txt") == b"small"
    assert sorted(p.name for p in app.iterdir()) == ["app.ini", "big.bin", "list.txt", "out.zip", "small.txt",
                                                     "vaultkeep.exe"]


def test_close_requests_during_the_workers_error_box_are_refused(bed):
    app = bed.app_dir("closing-box", ["a.txt"])
    (app / "out.zip").write_bytes(b"last good backup")
    (app / "out.zip").chmod(0o444)
    proc = bed.start_vaultkeep(app, "/N", "/APP", "/ZIP=out.zip", "/INI=app.ini")
    seen = bed.box()
    assert seen["buttons"] == ["OK", "Cancel"]   # the worker's: it cannot replace the archive
    for request in ("close", "alt-f4", "close"):
        assert bed.driver(request).returncode == 0
    assert bed.window()["title"] == PROGRESS_TITLE
    assert bed.box()["text"] == seen["text"]
    assert proc.poll() is None
    assert read_lock(app / "app.ini") == "1"
    bed.box(press="OK")
    assert wait_exit(proc) == 2
    assert read_lock(app / "app.ini") == "0"
    assert (app / "out.zip").read_bytes() == b"last good backup"


def test_a_second_run_for_the_same_lock_is_refused_and_touches_nothing(bed):
    app = bed.app_dir("twice", ["a.txt"])
    (app / "list.txt").write_text("nothing*\r\n")
    # The first run holds its lock in its closing box ("No files specified").
    first = bed.start_vaultkeep(app, "/N", "/INI=app.ini", "/FILES=list.txt", "/ZIP=first.zip")
    assert bed.box()["text"] == NO_FILES
    assert read_lock(app / "app.ini") == "1"
    # The second, under another program name so that its box is told apart, with the INI
    # named another way.
    shutil.copy(app / "vaultkeep.exe", app / "vaultkeep2.exe")
    second = winebed.start(bed.env, app / "vaultkeep2.exe", "/N", "/INI=" + winebed.winpath(app / "APP.INI"),
                           "/APP", "/ZIP=second.zip", cwd=app)
    bed.started.append(second)
    r = bed.driver("box", "vaultkeep2", 60000, "OK")
    assert r.returncode == 0, r.stdout + r.stderr
    seen = json.loads(r.stdout.strip().splitlines()[0])
    assert seen["text"] == "Another backup is running. Backup Terminated."
    assert seen["buttons"] == ["OK"] and seen["owner"] == PROGRESS_TITLE
    if winebed.PAINTS:
        assert seen["icon"] == "warning"
    assert wait_exit(second) == 1
    assert read_lock(app / "app.ini") == "1"
    assert not (app / "second.zip").exists()
    bed.box(press="OK")
    assert wait_exit(first) == 1
    assert read_lock(app / "app.ini") == "0"
    # The lock is free again for the next run.
    third = bed.start_vaultkeep(app, "/N", "/INI=app.ini", "/APP", "/ZIP=third.zip")
    assert wait_exit(third) == 0
    assert (app / "third.zip").exists()


# How a closing application is met: a "save changes?" box raised by the close request is the
# user's to answer (it is never sent a close request of its own; unanswered, the application is
# terminated after its 10 seconds); a broadcast sent while closing is answered, so the
# application ends by itself.
@pytest.mark.parametrize("mode, standin_code, wanted, unwanted", [
    ("ask", 1, ["close 0", "close 1"], "box close"),
    ("broadcast", 0, ["close 0", "close 1", "broadcast 0", "broadcast 1"], None),
])
def test_a_closing_application_is_given_its_due(bed, mode, standin_code, wanted, unwanted):
    app = bed.app_dir(f"closing-{mode}")
    standin, log = bed.start_standin(app, "oinsight.exe", mode, windows=2)
    (app / "empty.lst").write_text("nothing*\r\n")
    proc = bed.start_vaultkeep(app, "/INI=app.ini", *MATCHES_NOTHING)
    text, code = ended_by_box(bed, proc, app / "app.ini")
    assert text == NO_FILES and code == 1
    assert standin.wait(timeout=30) == standin_code
    lines = read_log(log).splitlines()
    assert all(lines.count(w) == 1 for w in wanted), lines
    assert unwanted is None or not any(line.startswith(unwanted) for line in lines), lines


def test_two_runs_started_together_with_one_keep_archive_write_two_archives(bed):
    # Two application directories (two INI files, so the runs do not exclude each other), one
    # ZIP path with KEEP: each run reserves a generation name of its own, even within one second.
    backups = winebed.scratch_dir("together-backups")
    zip_value = "/ZIP=" + winebed.winpath(backups / "app.zip")
    runs = []
    for name in ("one", "two"):
        app = bed.app_dir(f"together-{name}", [f"{name}-only.txt"])
        runs.append((name, app, bed.start_vaultkeep(app, "/N", "/Q", "/INI=app.ini", "/APP", zip_value, "/KEEP=5",
                                                    "/LOG=run.log")))
    for name, app, proc in runs:
        assert wait_exit(proc) == 0, name
    archives = sorted(backups.glob("app-*.zip"))
    assert len(archives) == 2, archives
    written = {}
    for name, app, _ in runs:
        log = (app / "run.log").read_text(errors="replace")
        line = next(l for l in log.splitlines() if "Archive written: " in l)
        path = line.split("Archive written: ", 1)[1].split(",", 1)[0]
        written[name] = path.rsplit("\\", 1)[1]
    assert written["one"] != written["two"], written
    for name, _, _ in runs:
        with zipfile.ZipFile(backups / written[name]) as z:
            names = z.namelist()
        assert f"{name}-only.txt" in names, (name, names)
        other = "two" if name == "one" else "one"
        assert f"{other}-only.txt" not in names, (name, names)
