"""addFirewallException through the installer host: Wine's own firewall classes for the plain
path, and our stand-in COM server (registered for both classes in a prefix of its own) for every
answer a firewall can give and every message; the version gate in a prefix that reports
Windows 2000; the COM state of the calling thread through a small driver."""
import os
from collections import Counter
from pathlib import Path

import pytest

from support import winebed

from support import nsishost

FAKEFW = Path(os.environ.get("FAKEFW_DLL", winebed.BUILD / "tests" / "fixtures" / "firewall" / "fakefw.dll"))
FWDRIVER = Path(os.environ.get("FWDRIVER", winebed.BUILD / "tests" / "fixtures" / "firewall" / "fwdriver.exe"))

PROGRAM = r"C:\Program Files\Tessel\app.exe"
NAME = "Tessel App"
CLASSES = ["{304CE942-6E39-40D8-943A-B913C40C9CD4}", "{EC9846B3-2762-4A6B-A214-6ACB603462D2}"]


def prefix_with_stand_in(name, *extra_reg):
    """A fresh prefix in which both firewall classes are our stand-in server."""
    env = winebed.wine_env(name, fresh=True)
    dll = winebed.winpath(FAKEFW).replace("\\", "\\\\")
    lines = ["REGEDIT4", ""]
    # A 32-bit plug-in looks its classes up in the registry's 32-bit view (Wow6432Node under
    # WoW64; the only view on a 32-bit Windows).
    classes = winebed.CLASSES_X86 if winebed.X86 else "Software\\Classes"
    for clsid in CLASSES:
        lines += [f"[HKEY_LOCAL_MACHINE\\{classes}\\CLSID\\{clsid}\\InprocServer32]",
                  f'@="{dll}"', '"ThreadingModel"="Both"', ""]
    lines += list(extra_reg)
    reg = winebed.scratch_dir(name) / "classes.reg"
    reg.write_text("\r\n".join(lines) + "\r\n")
    done = winebed.run(env, "regedit", "/S", winebed.winpath(reg), timeout=120)
    assert done.returncode == 0, done.stderr
    return env


@pytest.fixture(scope="module")
def stand_in():
    return prefix_with_stand_in("firewall-stand-in")


def read_log(path):
    """The stand-in's lines (split at line feeds only: U+0085 is a character of the paths)."""
    if not path.exists():
        return []
    return path.read_text(encoding="utf-8").split("\n")[:-1]


def call(env, settings=None, program=PROGRAM, name=NAME, wide=False):
    """One addFirewallException call in the host; returns ($0 after it, the stand-in's log)."""
    work = winebed.scratch_dir("firewall")
    log = work / "calls.log"
    run_env = dict(env, FAKEFW_LOG=winebed.winpath(log), **(settings or {}))
    dll = winebed.VEXSETUP_WIDE if wide else winebed.VEXSETUP
    report = nsishost.run(dll, [("set", 0, "untouched"), ("push", name), ("push", program),
                                ("call", "addFirewallException")],
                          wide=wide, env=run_env, cwd=work)
    return report["calls"][0]["r0"], read_log(log)


def assert_all_released(log):
    made = Counter(line[4:] for line in log if line.startswith("new "))
    released = Counter(line[8:] for line in log if line.startswith("release "))
    assert made == released, log


def added(log):
    return [line for line in log if line.startswith("Add ")]


SUCCESS_LOG = [
    "create NetFwMgr", "new manager",
    "get_LocalPolicy", "new policy",
    "get_CurrentProfile", "new profile",
    "release policy", "release manager",
    "get_FirewallEnabled",
    "get_AuthorizedApplications", "new applications",
    f"Item {PROGRAM}",
    "release applications",
    "get_AuthorizedApplications", "new applications",
    "create NetFwAuthorizedApplication", "new new entry",
    f"put_ProcessImageFileName {PROGRAM}",
    f"put_Name {NAME}",
    f"Add name={NAME} path={PROGRAM}",
    "release new entry", "release applications",
    "release profile",
]


@pytest.mark.parametrize("wide", [False, True], ids=["single-byte", "utf-16"])
def test_new_program_is_added_and_result_left_alone(stand_in, wide):
    r0, log = call(stand_in, wide=wide)
    assert r0 == "untouched"
    assert log == SUCCESS_LOG


@pytest.mark.parametrize("settings", [
    {"FAKEFW_FIREWALL": "off"},
    {"FAKEFW_ENTRY": "enabled"},
], ids=["firewall off", "listed and enabled"])
def test_nothing_is_added_when_nothing_is_to_do(stand_in, settings):
    r0, log = call(stand_in, settings)
    assert r0 == "untouched"
    assert added(log) == []
    assert "create NetFwAuthorizedApplication" not in log
    assert_all_released(log)


@pytest.mark.parametrize("settings", [
    {"FAKEFW_ENTRY": "disabled"},
    {"FAKEFW_FAIL": "get_FirewallEnabled"},
    {"FAKEFW_FAIL": "get_AuthorizedApplications#1"},
    {"FAKEFW_FAIL": "Item"},
    {"FAKEFW_ENTRY": "enabled", "FAKEFW_FAIL": "get_Enabled"},
], ids=["listed but disabled", "firewall state unknown", "list unreadable at the check",
        "item lookup fails", "entry state unknown"])
def test_add_sequence_runs_when_the_check_cannot_say_present_and_enabled(stand_in, settings):
    r0, log = call(stand_in, settings)
    assert r0 == "untouched"
    assert added(log) == [f"Add name={NAME} path={PROGRAM}"]
    assert_all_released(log)


@pytest.mark.parametrize("step,message", [
    ("create NetFwMgr", "Could not create Windows Firewall API instance"),
    ("get_LocalPolicy", "Could retrieve the local firewall policy"),
    ("get_CurrentProfile", "Could not retrieve the firewall profile currently in effect"),
    ("get_AuthorizedApplications#2", "Could not retrieve colelction of authorized applications"),
    ("create NetFwAuthorizedApplication", "Could not create new authorized application"),
    ("put_ProcessImageFileName", "Could not set the process image file name"),
    ("put_Name", "Could not set the application friendly name"),
    ("Add", "Could not add the application to the collection"),
])
def test_failing_step_gives_its_message(stand_in, step, message):
    r0, log = call(stand_in, {"FAKEFW_FAIL": step})
    assert r0 == message
    # The failing step ends the sequence: it is the last call the firewall saw.
    calls = [line for line in log if not line.startswith(("new ", "release "))]
    assert calls[-1].startswith(step.split("#")[0]), log
    assert_all_released(log)


def test_empty_friendly_name_is_refused(stand_in):
    r0, log = call(stand_in, name="")
    assert r0 == "Could not allocate memory for application friendly name"
    assert not any(line.startswith("put_Name") for line in log)
    assert added(log) == []
    assert_all_released(log)


@pytest.mark.parametrize("wide", [False, True], ids=["single-byte", "utf-16"])
def test_path_longer_than_the_buffer_is_refused(stand_in, wide):
    # Pushed by an installer of long strings; cut, it would name another program.
    program = "C:\\Program Files\\" + "p" * 1000 + "\\app.exe"
    work = winebed.scratch_dir("firewall-long")
    log = work / "calls.log"
    run_env = dict(stand_in, FAKEFW_LOG=winebed.winpath(log))
    dll = winebed.VEXSETUP_WIDE if wide else winebed.VEXSETUP
    report = nsishost.run(dll, [("set", 0, "untouched"), ("push", NAME), ("push", program),
                                ("call", "addFirewallException")],
                          wide=wide, env=run_env, cwd=work, string_size=8192)
    assert report["calls"][0]["r0"] == "Program path longer than 1023 characters"
    assert report["stack"] == []
    assert read_log(log) == []


def drive(env, mode, program, name):
    work = winebed.scratch_dir("fwdriver")
    log = work / "calls.log"
    run_env = dict(env, FAKEFW_LOG=winebed.winpath(log))
    done = winebed.run(run_env, FWDRIVER, winebed.winpath(winebed.VEXSETUP), mode, program, name)
    assert done.returncode == 0, done.stderr
    out = dict(line.split("=", 1) for line in done.stdout.decode().splitlines())
    return out, read_log(log)


@pytest.mark.parametrize("mode,after", [
    ("mta", "0x00000001"),  # S_FALSE: the multithreaded apartment is still in place
    ("sta", "0x80010106"),  # RPC_E_CHANGED_MODE: the installer's own apartment is still there
    ("none", "0x00000000"),  # S_OK: our initialisation was undone
])
def test_com_state_of_the_thread_is_respected_and_balanced(stand_in, mode, after):
    out, log = drive(stand_in, mode, PROGRAM, NAME)
    assert out["r0"] == "untouched"
    assert out["after"] == after
    assert added(log) == [f"Add name={NAME} path={PROGRAM}"]


def test_ansi_build_reads_the_path_in_the_ansi_code_page(stand_in):
    # cp1252 (the prefix's ANSI code page): bytes 0x80..0x9F are letters and punctuation such as
    # \u20ac and \u2019, not the control characters U+0080..U+009F. Five bytes are unassigned.
    high = [b for b in range(0x80, 0x100) if b not in (0x81, 0x8D, 0x8F, 0x90, 0x9D)]
    path = b"C:\\" + bytes(high) + b".exe"
    escaped = "".join(chr(b) if b < 0x80 else "\\x%02x" % b for b in path)
    out, log = drive(stand_in, "none", escaped, "it\\x92s caf\\xe9")
    meant = path.decode("cp1252")
    assert "\u20ac" in meant and "\u2019" in meant
    assert out["r0"] == "untouched"
    assert f"Item {meant}" in log
    assert added(log) == [f"Add name=it\u2019s caf\u00e9 path={meant}"]


def test_unicode_build_passes_every_character(stand_in):
    program = "C:\\\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u044b\\\u6771\u4eac \U0001f600\\app.exe"
    r0, log = call(stand_in, program=program, name="it\u2019s \u041c\u0438\u0440", wide=True)
    assert r0 == "untouched"
    assert added(log) == [f"Add name=it\u2019s \u041c\u0438\u0440 path={program}"]


def test_windows_2000_does_nothing():
    env = prefix_with_stand_in("firewall-win2k", "[HKEY_CURRENT_USER\\Software\\Wine]",
                               '"Version"="win2k"', "")
    r0, log = call(env)
    assert r0 == "untouched"
    assert log == []


def test_wines_own_firewall_classes():
    r0, _ = call(winebed.wine_env())
    assert r0 == "untouched"
