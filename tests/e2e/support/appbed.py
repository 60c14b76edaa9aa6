"""What the start-up suite drives: an application directory with vaultkeep in it, the stand-in
application, and the UI driver that reads and presses vaultkeep's boxes."""
import json
import os
import re
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from . import winebed

UIDRIVER = winebed.UIDRIVER
LISTPIPE = Path(os.environ.get("STARTUP_LISTPIPE", winebed.BUILD / "tests/fixtures/startup/listpipe.exe"))
OINSIGHT = Path(os.environ.get("STARTUP_OINSIGHT", winebed.BUILD / "tests/fixtures/startup/oinsight.exe"))

PROGRESS_TITLE = "Tessel Backup Utility"

# The program's own texts that the suites look for, exactly as it shows them.
UNABLE = "Unable to locate and shutdown the application. Backup Terminated."
NO_FILES = "No files specified. Backup Terminated."
NO_ZIP = "No ZIP file specified. Backup Terminated."


def cannot_open(name):
    return f"Cannot open file: {name}.\r\n\r\nBackup Terminated."


class Bed:
    """One Wine prefix shared by the suite's tests: vaultkeep, the stand-ins and the driver
    must see each other's processes and windows."""

    def __init__(self, prefix="startup"):
        self.env = winebed.wine_env(prefix, fresh=True)
        self.started = []

    # --- the application directory -------------------------------------------------------
    def app_dir(self, name, files=()):
        """A fresh application directory with vaultkeep and `files` (names, each file holding
        its own name, or a dict of names and contents)."""
        root = winebed.scratch_dir(name)
        shutil.copy(winebed.VAULTKEEP, root / "vaultkeep.exe")
        contents = files if isinstance(files, dict) else {rel: rel for rel in files}
        for rel, text in contents.items():
            p = root / rel
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_text(text)
        return root

    def app_with(self, name, files):
        """An application directory holding vaultkeep, `files` (name -> bytes) and list.txt
        naming them, for /FILES=list.txt."""
        app = self.app_dir(name)
        for rel, data in files.items():
            (app / rel).write_bytes(data)
        (app / "list.txt").write_text("".join(f"{rel}\r\n" for rel in files))
        return app

    # --- programs --------------------------------------------------------------------------
    def start_vaultkeep(self, app, *args, cwd=None):
        proc = winebed.start(self.env, app / "vaultkeep.exe", *args, cwd=cwd or app,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.started.append(proc)
        return proc

    def run_vaultkeep(self, app, *args, log, timeout=240, start=None):
        """Runs vaultkeep to its end with arguments that name the run log `log` (a path in a
        directory it can write); returns its exit code. The first thing vaultkeep does is append
        its "started" line to that log, so a run that ends with exit code 1 and added nothing to
        the log was ended by Wine before its main (see winebed.run_tool), before it touched
        anything: it is started again, twice at most, and each retry goes into the retry log.
        `start`, when given, starts the process in place of start_vaultkeep (a wrapper that
        changes what it sees); it must add the process to `started`."""
        log = Path(log)
        for attempt in (1, 2, 3):
            before = log.stat().st_size if log.exists() else -1
            proc = start() if start else self.start_vaultkeep(app, *args)
            code = proc.wait(timeout=timeout)
            after = log.stat().st_size if log.exists() else -1
            if code != 1 or after != before or attempt == 3:
                return code
            winebed.note_retry(app / "vaultkeep.exe", attempt)

    def start_standin(self, directory, name, mode, windows=2):
        """Starts a copy of the stand-in named `name`; returns (process, log path) once its
        windows exist. The stand-in never ends with exit code 1 itself (it returns 100 for wrong
        arguments, 0 once closed), so one that ends with 1 and no log was ended by Wine before its
        main (see winebed.run_tool): it is started again, twice at most."""
        exe = Path(directory) / name
        shutil.copy(OINSIGHT, exe)
        log = Path(directory) / (name + ".log")
        for attempt in (1, 2, 3):
            log.unlink(missing_ok=True)
            proc = winebed.start(self.env, exe, mode, windows, winebed.winpath(log),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.started.append(proc)
            code = wait_ready(proc, log, name)
            if code is None:
                return proc, log
            if code != 1 or read_log(log) or attempt == 3:
                raise AssertionError(f"stand-in {name} ended early, exit code {code}, its log: {read_log(log)!r}")
            winebed.note_retry(exe, attempt)

    def start_listpipe(self, name, text):
        """Serves `text` as a list file on \\\\.\\pipe\\`name` that breaks off after it."""
        proc = winebed.start(self.env, LISTPIPE, name, text, stdout=subprocess.PIPE, text=True)
        self.started.append(proc)
        assert proc.stdout.readline().strip() == "ready"
        return proc

    def driver(self, *args, timeout=120):
        return winebed.run_tool(self.env, UIDRIVER, *args, timeout=timeout, text=True)

    def box(self, press=None, wait_ms=60000):
        """The message box titled "vaultkeep": what it shows (and presses `press`)."""
        args = ["box", "vaultkeep", wait_ms] + ([press] if press else [])
        r = self.driver(*args)
        assert r.returncode == 0, f"driver: {r.returncode} {r.stdout} {r.stderr}"
        return json.loads(r.stdout.strip().splitlines()[0])

    def window(self, wait_ms=60000):
        r = self.driver("window", wait_ms)
        assert r.returncode == 0, f"driver: {r.returncode} {r.stdout} {r.stderr}"
        return json.loads(r.stdout.strip().splitlines()[0])

    def screenshot(self, name):
        out = winebed.BUILD / "screenshots"
        out.mkdir(exist_ok=True)
        target = out / f"{name}.png"
        subprocess.run(["import", "-window", "root", str(target)], env=self.env, check=True, timeout=60)
        return target

    def end_test(self):
        """Ends whatever a test left running, so that no stale box or stand-in meets the next."""
        for p in self.started:
            if p.poll() is None:
                p.kill()
                p.wait(timeout=30)
        self.started = []

    def stop(self):
        self.end_test()
        winebed.kill_server(self.env)


def wait_ready(proc, log, name, timeout=60):
    """Waits until a stand-in's log says "ready" (None) or it ends first (its exit code)."""
    deadline = time.monotonic() + timeout
    while "ready" not in read_log(log):
        code = proc.poll()
        if code is not None:
            return code
        assert time.monotonic() < deadline, f"stand-in {name} did not get ready"
        time.sleep(0.1)
    return None


def read_log(path):
    """The run log's text (UTF-8, with a byte order mark at its start)."""
    try:
        return Path(path).read_text(encoding="utf-8-sig")
    except FileNotFoundError:
        return ""


STAMP = re.compile(rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*)$")


def log_events(path):
    """The texts of the run log's lines, each checked to be a CRLF line starting with its time (a
    log the run made starts with the UTF-8 byte order mark). A missing log fails the test with
    that said."""
    path = Path(path)
    assert path.exists(), f"vaultkeep left no run log: {path}"
    data = path.read_bytes().removeprefix(b"\xef\xbb\xbf")
    assert data.endswith(b"\r\n"), data[-200:]
    events = []
    for line in data[:-2].split(b"\r\n"):
        assert b"\n" not in line and b"\r" not in line, line
        m = STAMP.match(line)
        assert m, line
        events.append(m.group(1).decode("utf-8"))
    return events


def read_lock(ini):
    """The launch lock's value in an INI file, None when it is not there."""
    try:
        text = Path(ini).read_text(errors="replace")
    except FileNotFoundError:
        return None
    m = re.search(r"^\[Launcher\]\s*$(.*?)(^\[|\Z)", text, re.M | re.S)
    if not m:
        return None
    v = re.search(r"^PreventExecution=(.*?)\s*$", m.group(1), re.M)
    return v.group(1) if v else None


def wait_exit(proc, timeout=60):
    return proc.wait(timeout=timeout)


def bed_fixtures(prefix="startup"):
    """A test module's fixtures: `suite_bed`, one Bed for the module in its own Wine prefix, and
    `bed`, the same Bed for one test, ended after it. Use as `suite_bed, bed = bed_fixtures(...)`."""
    @pytest.fixture(scope="module")
    def suite_bed():
        b = Bed(prefix)
        yield b
        b.stop()

    @pytest.fixture
    def bed(suite_bed):
        yield suite_bed
        suite_bed.end_test()

    return suite_bed, bed


def ftp_server_fixture(address):
    """A test's `server` fixture: a real FTP server on `address` serving a fresh directory."""
    from .ftpserver import FtpServer

    @pytest.fixture
    def server(tmp_path):
        with FtpServer(address, tmp_path / "ftp-home") as s:
            yield s

    return server
