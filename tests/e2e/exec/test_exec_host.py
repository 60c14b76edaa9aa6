"""exec called by the installer host: both string widths, pages without a detail list, a silent
installer, and calls that follow one another."""
import os
from pathlib import Path

import pytest

from support import winebed

from support import nsishost

CHILD = Path(os.environ.get("EXEC_CHILD", winebed.BUILD / "tests" / "fixtures" / "child" / "child.exe"))


def exec_steps(command, directory=""):
    return [("push", directory), ("push", command), ("call", "exec")]


@pytest.mark.parametrize("wide", [False, True], ids=["single-byte", "utf-16"])
def test_output_lines_in_order_and_result_untouched(wide):
    child = winebed.winpath(CHILD)
    steps = [("set", 0, "untouched")]
    steps += exec_steps(f'"{child}" out=one err=two out=three')
    steps += exec_steps("ECHO wrapped")
    steps += exec_steps(f'"{child}" exit=7')
    dll = winebed.VEXSETUP_WIDE if wide else winebed.VEXSETUP
    report = nsishost.run(dll, steps, wide=wide)
    assert [line for line in report["list"] if line] == ["one", "two", "three", "wrapped"]
    assert [call["r0"] for call in report["calls"]] == ["untouched"] * 3
    assert report["stack"] == []


@pytest.mark.parametrize("window,options", [
    ("page", ("--no-list",)),
    ("none", ()),
    ("nopage", ()),
], ids=["page without list", "silent installer", "no page"])
def test_without_a_detail_list_the_command_still_runs(window, options):
    work = winebed.scratch_dir("exec-host")
    made = work / "made.txt"
    steps = exec_steps(f'echo ran> "{winebed.winpath(made)}"') + exec_steps("echo dropped")
    report = nsishost.run(winebed.VEXSETUP, steps, window=window, options=options)
    assert made.read_text().strip() == "ran"
    assert report["list"] == []


def test_empty_stack_starts_nothing():
    report = nsishost.run(winebed.VEXSETUP, [("set", 0, "untouched"), ("call", "exec")])
    assert report["calls"][0]["r0"] == "untouched"
    assert report["list"] == []


REFUSED_COMMAND = "Not run: the command line is longer than 1023 characters"
REFUSED_DIRECTORY = "Not run: the working directory is longer than 1023 characters"


def fill(text, length):
    return text + "".join(chr(ord("a") + i % 26) for i in range(length - len(text)))


@pytest.mark.parametrize("wide", [False, True], ids=["single-byte", "utf-16"])
def test_strings_longer_than_the_buffer_run_nothing_and_say_so(wide):
    # An installer of long strings (8192 characters) pushes what no buffer of the plug-in holds:
    # cut, each would run a different command, or in another directory.
    work = winebed.scratch_dir("exec-host-long")

    def writes(name):
        return f'cmd.exe /c echo ran> "{winebed.winpath(work / name)}" & rem '

    steps = [("set", 0, "untouched")]
    steps += exec_steps(fill(writes("1024.txt"), 1024))
    steps += exec_steps(fill("echo " + writes("builtin.txt"), 1023))
    steps += exec_steps(writes("directory.txt"), fill(winebed.winpath(work) + "\\", 1024))
    steps += exec_steps(fill(writes("1023.txt"), 1023))
    dll = winebed.VEXSETUP_WIDE if wide else winebed.VEXSETUP
    report = nsishost.run(dll, steps, wide=wide, string_size=8192)
    assert report["list"] == [REFUSED_COMMAND, REFUSED_COMMAND, REFUSED_DIRECTORY]
    assert [call["r0"] for call in report["calls"]] == ["untouched"] * 4
    assert report["stack"] == []
    # Only the one that fits ran.
    assert sorted(p.name for p in work.iterdir()) == ["1023.txt"]
