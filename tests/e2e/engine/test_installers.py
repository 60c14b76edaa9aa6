"""Real NSIS installers calling startOI, runCommand and shutdownOI against the stand-in engine
library, run under Wine (with pages, and silent) for every NSIS target of the build tree:
x86-ansi and x86-unicode with the 32-bit stand-in (stdcall, undecorated names), amd64-unicode
with the 64-bit one."""
from pathlib import Path

import pytest

from support import winebed
from enginebed import Engine

SCRIPT = Path(__file__).with_name("engine.nsi")
ROWS = ("RevSendImm status=0\nRevWait status=2 row=Installing|step|50\n"
        "RevWait status=2 row=Copied|file one.txt\nRevWait status=3 row=Done\n")
EARLY = ["early command", "1", "early 3", "early 4"]


TARGETS = sorted(winebed.NSIS_TARGETS)


env = winebed.prefix_fixture("engine-nsis")


def system32(env):
    """An NSIS 3 installer loads DLLs by bare name from the system directory only
    (SetDefaultDllDirectories), so that is where the engine library is installed: for a 32-bit
    installer that is the 32-bit system directory: syswow64 under WoW64, system32 on a 32-bit
    Windows."""
    return winebed.drive_c(env) / "windows" / (winebed.SYSTEM32_X86 if winebed.X86 else "system32")


def build(engine, target, *defines):
    plugindir = winebed.NSIS_TARGETS[target]
    out = engine.dir / "engine-setup.exe"
    result = winebed.makensis(SCRIPT, f"TARGET={target}", f"PLUGINDIR={plugindir}", f"OUT={out}", *defines)
    assert result.returncode == 0, result.stdout + result.stderr
    return out


def read_lines(path):
    data = path.read_bytes()
    text = data.decode("utf-16-le") if b"\0" in data else data.decode("latin-1")
    return text.split("\r\n")[:-1]


def results(engine):
    lines = read_lines(engine.dir / "results.txt")
    values = dict(line.split("=", 1) for line in lines if not line.startswith("stack="))
    stack = [line[len("stack="):] for line in lines if line.startswith("stack=")]
    return values, stack


def run(env, exe, *args):
    result = winebed.run(env, exe, *args, timeout=180)
    assert result.returncode == 0, result.stderr
    winebed.wait_server(env)


@pytest.mark.parametrize("target", TARGETS)
def test_installer_shows_reply_rows_in_its_detail_list(env, target):
    engine = Engine(f"nsis-rows-{target}", ROWS, library_dir=system32(env))
    run(env, build(engine, target))
    values, stack = results(engine)
    assert values == {"early": "No engine connection", "startOI": "1", "runCommand": "1", "shutdownOI": "1"}
    assert stack == EARLY
    details = read_lines(engine.dir / "details.txt")
    start, end = details.index("-- start"), details.index("-- end")
    assert details[start + 1:end] == ["Installing", "Copied", "file one.txt", "Done"]
    calls = engine.calls()
    assert calls[1]["args"] == ["\\\\.\\VEXINSTALL", "Vex App", 65, 1]
    assert calls[2]["args"][1:] == ["VexInstaller", "Vex App", "admin", "pass word"]
    assert [c["args"][1] for c in calls if c["fn"] == "RevSendImm"] == ["INSTALL PACKAGE"]


@pytest.mark.parametrize("target", TARGETS)
def test_installer_without_the_library_keeps_every_string(env, target):
    engine = Engine(f"nsis-absent-{target}", library=None, library_dir=system32(env))
    run(env, build(engine, target))
    values, stack = results(engine)
    assert values == {"early": "No engine connection", "startOI": "Could not find ZEZIRO32.DLL",
                      "runCommand": "No engine connection", "shutdownOI": "1"}
    assert stack == ["INSTALL PACKAGE", "1", "unused 3", "unused 4", "Vex App", "admin", "pass word"] + EARLY
    details = read_lines(engine.dir / "details.txt")
    assert details[details.index("-- start") + 1] == "-- end"


@pytest.mark.parametrize("target", TARGETS)
def test_silent_installer_runs_every_export_without_windows(env, target):
    engine = Engine(f"nsis-silent-{target}", ROWS, library_dir=system32(env))
    run(env, build(engine, target, "ALL_EXPORTS"), "/S")
    values, stack = results(engine)
    assert {k: values[k] for k in ("early", "startOI", "runCommand", "shutdownOI")} == \
        {"early": "No engine connection", "startOI": "1", "runCommand": "1", "shutdownOI": "1"}
    assert {"exec", "strReplace", "addFirewallException"} <= set(values)
    assert stack == EARLY
    assert not (engine.dir / "details.txt").exists()
    # the rows were fetched, with no list or bar to show them in
    assert [c["written"] for c in engine.calls() if c["fn"] == "RevGetValueOfColumn"] == \
        ["Installing", "Copied", "file one.txt", "Done"]


@pytest.mark.parametrize("target", TARGETS)
def test_installer_without_nounload_keeps_the_connection(env, target):
    # NSIS 3 frees a plug-in after a call without /NOUNLOAD unless it asked to stay loaded.
    engine = Engine(f"nsis-unload-{target}", ROWS, library_dir=system32(env))
    run(env, build(engine, target, "UNLOAD_FLAG="))
    values, stack = results(engine)
    assert values == {"early": "No engine connection", "startOI": "1", "runCommand": "1", "shutdownOI": "1"}
    assert stack == EARLY
    assert [c["args"][1] for c in engine.calls() if c["fn"] == "RevSendImm"] == ["INSTALL PACKAGE"]
    details = read_lines(engine.dir / "details.txt")
    assert details[details.index("-- start") + 1:details.index("-- end")] == \
        ["Installing", "Copied", "file one.txt", "Done"]
    assert engine.names()[-3:] == ["RevCloseQueue", "RevCloseEngine", "RevTerminateApi"]
