"""What an exec'd command leaves behind, in a real Unicode installer under Wine: a child killed
with the installer, a program started on purpose that outlives it, a context menu of the detail
list open when an exec ends, and the plug-in's DLL gone from the installer's temporary folder.
Each installer runs in a prefix of its own, whose processes are listed by the child fixture
(pids=, alive=) and ended with the prefix's wineserver afterwards."""
import os
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from support import winebed
from test_exec import nsis_string

HERE = Path(__file__).resolve().parent
CHILD = Path(os.environ.get("EXEC_CHILD", winebed.BUILD / "tests" / "fixtures" / "child" / "child.exe"))
AFTER_MENU = 3000

# The installer's own process id, for the test to end it.
WRITE_PID = ('System::Call "kernel32::GetCurrentProcessId()i.r1"\n'
             'FileOpen $2 "$EXEDIR\\installer.pid" w\nFileWrite $2 "$1"\nFileClose $2\n')
# Where the installer extracted its plug-ins.
WRITE_PLUGINSDIR = ('InitPluginsDir\nFileOpen $2 "$EXEDIR\\pluginsdir.txt" w\n'
                    'FileWrite $2 "$PLUGINSDIR"\nFileClose $2\n')


def exec_case(title, command, directory=""):
    return f"!insertmacro ExecCase {nsis_string(title)} {nsis_string(command)} {nsis_string(directory)}\n"


def build_installer(work, calls_text):
    calls = work / "calls.nsh"
    calls.write_text(calls_text, encoding="utf-8-sig")
    out = work / "exec.exe"
    built = winebed.makensis(HERE / "exec.nsi", f"TARGET={winebed.UNICODE_TARGET}",
                             f"PLUGINDIR={winebed.VEXSETUP_WIDE.parent}", f"CALLS={calls}", f"OUT={out}")
    assert built.returncode == 0, built.stdout + built.stderr
    return out


def wait_for(path, seconds=60):
    """The text of a file another process writes, once it has some."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if path.exists() and path.read_text().strip():
            return path.read_text().strip()
        time.sleep(0.2)
    raise AssertionError(f"{path.name} was never written")


def pids(path):
    return [int(word) for word in wait_for(path).split()]


def state(env, child, pid):
    """"alive" or "gone": process pid of the prefix, as the child fixture sees it."""
    return winebed.run(env, child, f"alive={pid}", timeout=60, text=True).stdout.strip()


def settled_state(env, child, pid, seconds=30):
    """The process's state once it has had time to end (a process ended with its job is gone at
    once; the wait only allows for a slow machine)."""
    deadline = time.monotonic() + seconds
    while True:
        seen = state(env, child, pid)
        if seen == "gone" or time.monotonic() > deadline:
            return seen
        time.sleep(0.5)


def details_of(work):
    lines = (work / "details.txt").read_bytes().decode("utf-16-le").split("\n")
    found, title = {}, None
    for line in lines:
        if line.startswith("case "):
            title = line[5:]
            found[title] = []
        elif line.startswith("$0=") and title is not None:
            title = None
        elif title is not None:
            found[title].append(line)
    return lines, found


@pytest.fixture
def bed():
    """A scratch folder with the child fixture, and a prefix of this test's own."""
    work = winebed.scratch_dir("exec-lifetime")
    child = work / "child.exe"
    shutil.copy(CHILD, child)
    env = winebed.wine_env("exec-lifetime", fresh=True)
    yield work, child, env
    winebed.kill_server(env)


def test_installer_killed_mid_exec_leaves_no_child(bed):
    work, child, env = bed
    tree = work / "tree.txt"
    # cmd starts the child, which sleeps: the installer's child and a process that one started.
    command = f"cmd /c {winebed.winpath(child)} pids={winebed.winpath(tree)} sleep=600000"
    installer = build_installer(work, WRITE_PID + exec_case("killed mid-exec", command))
    running = winebed.start(env, installer, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        installer_pid = int(wait_for(work / "installer.pid"))
        sleeper, its_parent = pids(tree)
        assert state(env, child, sleeper) == "alive"
        assert state(env, child, its_parent) == "alive"
        killed = winebed.run(env, child, f"kill={installer_pid}", timeout=60, text=True)
        assert killed.stdout.strip() == "killed"
        running.wait(timeout=60)
        assert settled_state(env, child, installer_pid) == "gone"
        assert settled_state(env, child, sleeper) == "gone"
        assert settled_state(env, child, its_parent) == "gone"
    finally:
        if running.poll() is None:
            running.kill()
            running.wait()


def test_what_a_command_leaves_running_outlives_the_installer_and_the_dll_goes(bed):
    work, child, env = bed
    survivor = work / "survivor.txt"
    left = (f"cmd /c start {winebed.winpath(child)} pids={winebed.winpath(survivor)} sleep=600000")
    calls = WRITE_PLUGINSDIR
    calls += exec_case("leaves a program running", left)
    # The list's context menu is open when this exec ends; the next one runs under it and closes it.
    calls += exec_case("menu open at the end", f"{winebed.winpath(child)} menu out=under-menu")
    calls += exec_case("after the menu", f"cmd /c for /L %i in (1,1,{AFTER_MENU}) do @echo line %i")
    calls += exec_case("closes the menu", f"{winebed.winpath(child)} closemenu out=last")
    installer = build_installer(work, calls)
    ran = winebed.run(env, installer, timeout=300, cwd=work)
    assert ran.returncode == 0, ran.stderr
    try:
        lines, found = details_of(work)
        assert "end of cases" in lines, lines
        assert found["leaves a program running"] == []
        assert found["menu open at the end"] == ["menu=open", "under-menu"]
        assert found["after the menu"] == [f"line {i}" for i in range(1, AFTER_MENU + 1)]
        assert found["closes the menu"] == ["menu=closed", "last"]

        # The installer has ended normally; the program its command started on purpose runs on.
        program, _ = pids(survivor)
        assert state(env, child, program) == "alive"
        assert winebed.run(env, child, f"kill={program}", timeout=60, text=True).stdout.strip() == "killed"

        # The installer deleted its plug-in folder: nothing held the DLL loaded.
        pluginsdir = (work / "pluginsdir.txt").read_text(encoding="latin-1")
        unix = subprocess.run([env["WINE"], "winepath", "-u", pluginsdir.strip()], env=env,
                              capture_output=True, text=True, timeout=60).stdout.strip()
        assert unix, pluginsdir
        assert not (Path(unix) / "vexsetup.dll").exists()
    finally:
        if survivor.exists():
            for pid in pids(survivor)[:1]:
                winebed.run(env, child, f"kill={pid}", timeout=60)
