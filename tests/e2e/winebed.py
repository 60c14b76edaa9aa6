"""The Wine test bed as the end-to-end suites use it.

CTest passes TESSEL_SOURCE, TESSEL_BUILD, TESSEL_DIST and TESSEL_WINE_RUN; run from a shell,
the defaults below name the 64-bit build tree of this checkout.
"""
import os
import shlex
import shutil
import subprocess
import tempfile
from pathlib import Path

SOURCE = Path(os.environ.get("TESSEL_SOURCE", Path(__file__).resolve().parents[2]))
BUILD = Path(os.environ.get("TESSEL_BUILD", SOURCE / "build" / "x86_64"))
DIST = Path(os.environ.get("TESSEL_DIST", SOURCE / "dist"))
WINE_RUN = os.environ.get("TESSEL_WINE_RUN", str(SOURCE / "scripts" / "wine-run"))
PREFIXES = BUILD / "winebed" / "prefixes"


def winpath(path):
    """A Unix path as a Windows program under Wine names it (through drive Z:)."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def wine_env(prefix=None, fresh=False):
    """The environment in which a Windows program runs in the test bed.

    prefix None is the build tree's shared prefix; a name gives a prefix of that name under
    winebed/prefixes, copied from the template when fresh is set or when it does not exist yet.
    """
    args = [WINE_RUN, "--build", str(BUILD)]
    if prefix is not None:
        path = PREFIXES / prefix
        if fresh or not (path / "system.reg").exists():
            args += ["--fresh-prefix", str(path)]
        else:
            args += ["--prefix", str(path)]
    out = subprocess.run(args + ["--setup-only"], check=True, capture_output=True, text=True).stdout
    env = dict(os.environ)
    for word in shlex.split(out.replace("export ", "", 1)):
        key, _, value = word.partition("=")
        env[key] = value
    return env


def drive_c(env):
    return Path(env["WINEPREFIX"]) / "drive_c"


def start(env, exe, *args, **popen):
    """Starts a Windows program; returns the Popen of the Wine loader."""
    return subprocess.Popen([env["WINE"], str(exe), *map(str, args)], env=env, **popen)


HOLDFILE = Path(os.environ.get("TESSEL_HOLDFILE", BUILD / "tests/fixtures/zip/holdfile.exe"))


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


def wait_server(env):
    """Waits until every process of the prefix has ended."""
    subprocess.run([env["WINESERVER"], "-w"], env=env, timeout=120)


def kill_server(env):
    subprocess.run([env["WINESERVER"], "-k"], env=env, timeout=60)


def scratch_dir(name):
    """A fresh directory under the build tree for one test's files."""
    root = BUILD / "e2e-scratch"
    root.mkdir(parents=True, exist_ok=True)
    return Path(tempfile.mkdtemp(prefix=name + "-", dir=root))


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

# The NSIS targets whose installers load this tree's plug-in builds, with the plug-in directory
# of each: x86-ansi and x86-unicode in the 32-bit tree, amd64-unicode in the 64-bit one (the
# 64-bit single-byte build is no NSIS target; only test hosts load it).
if X86:
    NSIS_TARGETS = {"x86-ansi": VEXSETUP.parent, "x86-unicode": VEXSETUP_WIDE.parent}
else:
    NSIS_TARGETS = {"amd64-unicode": VEXSETUP_WIDE.parent}
UNICODE_TARGET = "x86-unicode" if X86 else "amd64-unicode"

# Wine's experimental WoW64 mode runs a 32-bit program's windows, messages and boxes, but its
# 32-bit GDI has no display device: nothing the program draws reaches the screen, and it can
# make no icon. What a 32-bit program paints (a box's icon, the window's banner) is therefore
# checked on the 64-bit build only; its windows, texts and buttons are checked on both.
PAINTS = not X86
