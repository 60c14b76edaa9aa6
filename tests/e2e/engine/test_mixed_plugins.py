"""Real installers of every NSIS target of the build tree that call vexsetup's exports beside
NSIS's own System and nsExec plug-ins (in the section and in page callbacks, the engine connection
opened and closed against the stand-in library), run with their window shown and silent: each run
ends with exit code 0 and no unhandled fault. The DLLs carry no TLS directory, which is what a
plug-in that stays loaded while the installer loads and frees the others must not bring."""
import os
import struct
from pathlib import Path

import pytest

from support import winebed
from enginebed import Engine

SCRIPT = Path(__file__).with_name("mixed.nsi")
ROWS = "RevSendImm status=0\nRevWait status=2 row=Installing|step|50\nRevWait status=3 row=Done\n"
TARGETS = sorted(winebed.NSIS_TARGETS)
# Runs of each installer per mode; a one-off measurement takes more (MIXED_RUNS=10).
RUNS = int(os.environ.get("MIXED_RUNS", "2"))

env = winebed.prefix_fixture("engine-mixed")


def tls_directory(dll):
    """The (address, size) of a PE file's TLS directory, data directory 9."""
    data = Path(dll).read_bytes()
    header = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[header:header + 4] == b"PE\0\0"
    optional = header + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    return struct.unpack_from("<II", data, directories + 9 * 8)


@pytest.mark.parametrize("dll", [winebed.VEXSETUP, winebed.VEXSETUP_WIDE], ids=["single-byte", "utf-16"])
def test_plugin_has_no_tls_directory(dll):
    assert tls_directory(dll) == (0, 0)


def system32(env):
    return winebed.drive_c(env) / "windows" / (winebed.SYSTEM32_X86 if winebed.X86 else "system32")


def read_lines(path):
    data = path.read_bytes()
    text = data.decode("utf-16-le") if b"\0" in data else data.decode("latin-1")
    return text.split("\r\n")[:-1]


@pytest.mark.parametrize("silent", [False, True], ids=["shown", "silent"])
@pytest.mark.parametrize("target", TARGETS)
def test_installer_mixing_plugins_ends_cleanly(env, target, silent):
    engine = Engine(f"mixed-{target}", ROWS, library_dir=system32(env))
    out = engine.dir / "mixed.exe"
    built = winebed.makensis(SCRIPT, f"TARGET={target}", f"PLUGINDIR={winebed.NSIS_TARGETS[target]}", f"OUT={out}")
    assert built.returncode == 0, built.stdout + built.stderr
    for attempt in range(RUNS):
        for leftover in ("results.txt", "details.txt"):
            (engine.dir / leftover).unlink(missing_ok=True)
        ran = winebed.run(env, out, *(["/S"] if silent else []), timeout=180)
        stderr = ran.stderr.decode(errors="replace")
        assert ran.returncode == 0 and "Unhandled" not in stderr, (attempt, ran.returncode, stderr)
        winebed.wait_server(env)
        assert read_lines(engine.dir / "results.txt") == [
            "startOI=1", "nsExec=0", "runCommand=1", "shutdownOI=1"], attempt
        if silent:
            assert not (engine.dir / "details.txt").exists()
        else:
            details = read_lines(engine.dir / "details.txt")
            assert [line for line in details if line in EXPECTED] == EXPECTED, (attempt, details)


# The lines of the detail list the section's calls add, in order (the page's pre function runs
# before the list exists).
EXPECTED = ["started in the show function", "from a child's child", "from nsExec", "Done",
            "after the command", "last exec", "end of section"]
