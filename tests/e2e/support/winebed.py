"""The Wine test bed as the end-to-end suites use it.

CTest passes TESSEL_SOURCE, TESSEL_BUILD, TESSEL_DIST and TESSEL_WINE_RUN; run from a shell,
the defaults below name the 64-bit build tree of this checkout.
"""
import json
import os
import sys
import shlex
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("TESSEL_SOURCE", Path(__file__).resolve().parents[3]))
BUILD = Path(os.environ.get("TESSEL_BUILD", SOURCE / "build" / "x86_64"))
DIST = Path(os.environ.get("TESSEL_DIST", SOURCE / "dist"))
WINE_RUN = os.environ.get("TESSEL_WINE_RUN", str(SOURCE / "scripts" / "wine-run"))
PREFIXES = BUILD / "winebed" / "prefixes"


def winpath(path):
    """A Unix path as a Windows program under Wine names it (through drive Z:)."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def wine_env(prefix=None, fresh=False, x86=False, utf8=False):
    """The environment in which a Windows program runs in the test bed.

    prefix None is the build tree's shared prefix; a name gives a prefix of that name under
    winebed/prefixes, copied from the template when fresh is set or when it does not exist yet.
    x86 names a 32-bit program run from the 64-bit tree (an x86 installer): where 32-bit programs
    run in the emulated 32-bit Wine, that is a bed of its own (scripts/wine-run).
    utf8 runs the prefix in a UTF-8 locale: Wine then takes Unix names and arguments as UTF-8 and
    gives programs the ANSI code page 1252, whatever locale the runner has. (A prefix used under
    two locales is reconfigured between runs: give such a prefix to one locale only.)
    """
    args = [WINE_RUN, "--build", str(BUILD)] + (["--x86"] if x86 else [])
    if prefix is not None:
        path = (PREFIXES if not x86 or X86 or X86_MODE != "emulated"
                else BUILD / "winebed-x86" / "prefixes") / prefix
        if fresh or not (path / "system.reg").exists():
            args += ["--fresh-prefix", str(path)]
        else:
            args += ["--prefix", str(path)]
    out = subprocess.run(args + ["--setup-only"], check=True, capture_output=True, text=True).stdout
    env = dict(os.environ)
    for word in shlex.split(out.replace("export ", "", 1)):
        key, _, value = word.partition("=")
        env[key] = value
    if utf8:
        env["LANG"] = env["LC_ALL"] = "C.UTF-8"
    return env


def prefix_fixture(name, fresh=True, utf8=False):
    """A module's `env` fixture: a prefix of the suite's own (see wine_env), its wineserver ended
    after the module's last test.

        env = winebed.prefix_fixture("archive", utf8=True)
    """
    @pytest.fixture(scope="module")
    def env():
        env = wine_env(name, fresh=fresh, utf8=utf8)
        yield env
        kill_server(env)
    return env


def drive_c(env):
    return Path(env["WINEPREFIX"]) / "drive_c"


def start(env, exe, *args, **popen):
    """Starts a Windows program; returns the Popen of the Wine loader."""
    return subprocess.Popen([env["WINE"], str(exe), *map(str, args)], env=env, **popen)


HOLDFILE = Path(os.environ.get("TESSEL_HOLDFILE", BUILD / "tests/fixtures/zip/holdfile.exe"))
# Finds, reads and answers the windows and message boxes of a program under test.
UIDRIVER = Path(os.environ.get("TESSEL_UIDRIVER", BUILD / "tests/fixtures/startup/uidriver.exe"))


def hold_file(env, path, seconds, writing=False):
    """Has another program hold `path` open for `seconds`: without sharing, or with `writing`
    open for writing by a writer that lets others read and write it. Returns once the file is
    held; the caller ends the holder (kill and wait)."""
    holder = start(env, HOLDFILE, winpath(path), seconds, *(["writing"] if writing else []),
                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        assert holder.stdout.readline().strip() == b"held"
    except BaseException:
        holder.kill()
        holder.wait()
        raise
    return holder


def run_answering_box(env, exe, *args, button="OK", driver_env=None):
    """Runs a program that must show one message box titled "vaultkeep": reads the box, presses
    `button`, waits for the program's end. Returns (the box as UIDRIVER reads it, exit code)."""
    proc = start(env, exe, *args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        answer = run_tool(driver_env or env, UIDRIVER, "box", "vaultkeep", 60000, button, timeout=120)
        assert answer.returncode == 0, answer.stdout + answer.stderr
        box = json.loads(answer.stdout.decode().strip().splitlines()[-1])
        code = proc.wait(timeout=120)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    return box, code


def run(env, exe, *args, timeout=120, check=False, **kw):
    """Runs a Windows program to its end; returns the CompletedProcess (exit code passed through).

    Its output is captured through files, not pipes: a program Wine starts on the program's
    behalf (the desktop's explorer.exe, when none is running) inherits its standard handles and
    may outlive it, and a pipe would then stay open, so that waiting for the pipe's end would
    wait for that helper instead of the program."""
    argv = [env["WINE"], str(exe), *map(str, args)]
    if not kw.pop("capture_output", True) or "stdout" in kw or "stderr" in kw:
        return subprocess.run(argv, env=env, timeout=timeout, check=check, **kw)
    text = kw.pop("text", False)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        done = subprocess.run(argv, env=env, timeout=timeout, stdout=out, stderr=err, **kw)
        out.seek(0)
        err.seek(0)
        done.stdout, done.stderr = out.read(), err.read()
    if text:   # as text=True reads a pipe: newlines translated
        done.stdout, done.stderr = (b.decode(errors="replace").replace("\r\n", "\n").replace("\r", "\n")
                                    for b in (done.stdout, done.stderr))
    if check:
        done.check_returncode()
    return done


def run_tool(env, exe, *args, **kw):
    """Runs one of the suites' own test programs (a driver, a stand-in) as run() does. Now and
    then Wine ends a program before its main, with exit code 1 and no output at all (see
    scripts/wine-gtest); a test program always says something or ends otherwise, so such a run is
    started again, twice at most, and each retry is written to the build tree's retry log, which
    `make test` counts. Not for the programs under test: their exit codes are what is tested."""
    for attempt in (1, 2, 3):
        done = run(env, exe, *args, **kw)
        if done.returncode != 1 or done.stdout or done.stderr or attempt == 3:
            return done
        note_retry(exe, attempt)


def note_retry(exe, attempt, source="e2e", build=BUILD):
    """Writes a program's run that Wine ended before its main (exit code 1, no output) to the
    build tree's retry log, which `make test` counts; `source` says who started it again."""
    with open(Path(build) / "wine-gtest-retries.log", "a") as log:
        log.write(f"{time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime())}\t{source}\t{Path(exe).name}"
                  f"\tattempt {attempt}\texit 1\n")


def screen_colours(env):
    """How many colours the screen of the env's display holds now: one where nothing is drawn,
    many where a window shows its text, fields and buttons."""
    shot = subprocess.run(["import", "-window", "root", "png:-"], env=env, capture_output=True,
                          check=True, timeout=60).stdout
    count = subprocess.run(["identify", "-format", "%k", "png:-"], input=shot, capture_output=True,
                           check=True, timeout=60).stdout
    return int(count)


def wait_server(env):
    """Waits until every process of the prefix has ended."""
    subprocess.run([env["WINESERVER"], "-w"], env=env, timeout=120)


def kill_server(env):
    subprocess.run([env["WINESERVER"], "-k"], env=env, timeout=60)


# Every scratch directory made in this process, oldest first (conftest removes those of tests
# whose module passed).
SCRATCH_MADE = []


def scratch_dir(name):
    """A fresh directory under the build tree for one test's files."""
    root = BUILD / "e2e-scratch"
    root.mkdir(parents=True, exist_ok=True)
    path = Path(tempfile.mkdtemp(prefix=name + "-", dir=root))
    SCRATCH_MADE.append(path)
    return path


def remove_scratch(path):
    """Removes a scratch directory, read-only entries included; leaves a mount point's
    contents alone."""
    def writable(func, entry, _exc):
        try:
            os.chmod(entry, 0o700)
            parent = os.path.dirname(entry)
            os.chmod(parent, 0o700)
            func(entry)
        except OSError:
            pass
    if os.path.ismount(path):
        return
    for dirpath, dirnames, _files in os.walk(path):
        if any(os.path.ismount(os.path.join(dirpath, d)) for d in dirnames):
            return
    shutil.rmtree(path, onerror=writable)


def makensis(script, *defines, cwd=None):
    """Compiles an NSIS script; returns the CompletedProcess (output kept for messages)."""
    exe = shutil.which("makensis") or "/usr/bin/makensis"
    args = [exe, "-V2", "-NOCD"] + [f"-D{d}" for d in defines] + [str(script)]
    return subprocess.run(args, capture_output=True, text=True, cwd=cwd, timeout=300)

# The architecture of the build tree under test: every suite runs once in each tree, so the same
# cases run on the shipped 32-bit binaries (in Wine's WoW64 mode) and on the 64-bit ones.
ARCH = os.environ.get("TESSEL_ARCH", "i686" if BUILD.name == "i686" else "x86_64")
X86 = ARCH == "i686"

# The binaries under test: this build tree's own (CTest names them), else the dist/ copies.
if X86:
    VAULTKEEP = Path(os.environ.get("TESSEL_VAULTKEEP", DIST / "vaultkeep.exe"))
    VEXSETUP = Path(os.environ.get("TESSEL_VEXSETUP", DIST / "Plugins" / "x86-ansi" / "vexsetup.dll"))
    VEXSETUP_WIDE = Path(os.environ.get("TESSEL_VEXSETUP_WIDE", DIST / "Plugins" / "x86-unicode" / "vexsetup.dll"))
else:
    VAULTKEEP = Path(os.environ.get("TESSEL_VAULTKEEP", DIST / "x64" / "vaultkeep.exe"))
    VEXSETUP = Path(os.environ.get("TESSEL_VEXSETUP", DIST / "x64" / "vexsetup.dll"))
    VEXSETUP_WIDE = Path(os.environ.get("TESSEL_VEXSETUP_WIDE", DIST / "Plugins" / "amd64-unicode" / "vexsetup.dll"))

if "TESSEL_VAULTKEEP" not in os.environ:
    # Run outside CTest (plain pytest): the dist/ copies, which may be older than the sources.
    sys.stderr.write(f"winebed: TESSEL_VAULTKEEP is not set: testing the binaries in {DIST}, which may be "
                     "stale; scripts/run-test builds and runs a test file with its tree's own binaries\n")

# vaultkeep as the suites build it, with fault seams read from the environment (FAULT_...): the
# shipped program has none. A test that injects a fault copies it in place of vaultkeep.exe.
VAULTKEEP_FAULTS = Path(os.environ.get("TESSEL_VAULTKEEP_FAULTS",
                                       BUILD / "tests" / "fixtures" / "faults" / "vaultkeep_faults.exe"))

# The NSIS targets whose installers load this tree's plug-in builds, with the plug-in directory
# of each: x86-ansi and x86-unicode in the 32-bit tree, amd64-unicode in the 64-bit one (the
# 64-bit single-byte build is no NSIS target; only test hosts load it).
if X86:
    NSIS_TARGETS = {"x86-ansi": VEXSETUP.parent, "x86-unicode": VEXSETUP_WIDE.parent}
else:
    NSIS_TARGETS = {"amd64-unicode": VEXSETUP_WIDE.parent}
UNICODE_TARGET = "x86-unicode" if X86 else "amd64-unicode"

# How this machine runs 32-bit programs (scripts/x86-mode): "wow64", in wine64's WoW64 mode, as
# a 64-bit Windows does, or "emulated", in a 32-bit Wine under qemu-i386, as a 32-bit Windows does.
# make test sets it for the whole run.
X86_MODE = os.environ.get("TESSEL_X86_MODE") or subprocess.run(
    [str(SOURCE / "scripts" / "x86-mode")], capture_output=True, text=True).stdout.strip()
# This tree's programs run in WoW64: 32-bit programs inside 64-bit Windows; or emulated, in the
# 32-bit Wine under qemu-i386, where compute-bound work takes about four times as long.
WOW64 = X86 and X86_MODE == "wow64"
EMULATED = X86 and X86_MODE == "emulated"

# The few cases that push gigabytes through the program (past 4 GiB for ZIP64 sizes) take tens of
# minutes under qemu; there they are left to the same 32-bit build in WoW64 and to the 64-bit tree,
# which run the same code on the same sizes.
skip_when_emulated = pytest.mark.skipif(
    EMULATED, reason="gigabytes through qemu-i386 take tens of minutes: run in WoW64 and the 64-bit tree")

# The 32-bit system directory: syswow64 beside a 64-bit system32, or system32 itself on a 32-bit
# Windows; and where a 32-bit program's COM classes are registered.
SYSTEM32_X86 = "syswow64" if X86_MODE == "wow64" else "system32"
CLASSES_X86 = "Software\\Wow6432Node\\Classes" if X86_MODE == "wow64" else "Software\\Classes"

# Whether 32-bit programs paint here, and this tree's programs: what a 32-bit program draws (a
# box's icon, the window's banner, an x86 installer's page) reaches the screen in the emulated
# 32-bit Wine, and under WoW64 where scripts/x86-wow64 has put Debian's 32-bit loader and display
# driver beside wine64 (scripts/setup does; wine-run then runs 32-bit programs with them).
# wine64's own WoW64, where that is missing, runs a 32-bit program's windows, messages and boxes
# but draws nothing and makes no icon: there the painting checks are left to the 64-bit build;
# windows, texts and buttons are checked everywhere.
X86_PAINTS = X86_MODE == "emulated" or (X86_MODE == "wow64" and subprocess.run(
    [str(SOURCE / "scripts" / "x86-wow64"), "--check"], capture_output=True).returncode == 0)
PAINTS = X86_PAINTS if X86 else True
