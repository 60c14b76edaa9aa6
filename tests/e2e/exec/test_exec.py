"""exec and strReplace in a real Unicode installer under Wine (x86-unicode in the 32-bit tree,
amd64-unicode in the 64-bit one): every case runs in one installer, each between a marker line
and a line that shows $0, and the detail list is read back from the installer itself."""
import os
import shutil
import sys
from pathlib import Path

import pytest

from support import winebed

HERE = Path(__file__).resolve().parent
CHILD = Path(os.environ.get("EXEC_CHILD", winebed.BUILD / "tests" / "fixtures" / "child" / "child.exe"))
LONG_ECHO = "echo " + "a" * 1000 + "b" * 18  # 1023 characters, the most a string can hold
REFUSED_COMMAND = "Not run: the command line is longer than 1023 characters"
WIDE_DIR = "Данные 東京"  # outside every ANSI and OEM code page
MANY_LINES = 10020


def nsis_string(text):
    return '"' + text.replace("$", "$$").replace('"', '$\\"').replace("\t", "$\\t") + '"'


def fill(text, length):
    """text padded with letters to length characters."""
    return text + "".join(chr(ord("a") + i % 26) for i in range(length - len(text)))


# Cases with an option above the command line: (option, command line, working directory).
def option_cases(work):
    child = winebed.winpath(work / "with space" / "child.exe")
    return {
        "time limit": ("/TIMEOUT=2000", f'"{child}" pids={winebed.winpath(work / "limited.txt")} out=started sleep=600000', ""),
        "time limit on a tree": ("/timeout=2000", f'cmd /c "{child}" pids={winebed.winpath(work / "tree.txt")} sleep=600000', ""),
        "time limit not reached": ("/TIMEOUT=60000", f'"{child}" out=in-time', ""),
    }


def cases(work):
    child = winebed.winpath(work / "with space" / "child.exe")
    listing = winebed.winpath(work / "listing")
    return {
        "dir": (f'dir /b "{listing}"', ""),
        "Dir": (f'Dir /b "{listing}"', ""),
        "DIR": (f'DIR /b "{listing}"', ""),
        "CMD": ("CMD /C echo wrapped", ""),
        "double-quoted dir": ('"dir" out=notbuiltin', ""),
        "apostrophe dir": ("'dir' out=apostrophe", ""),
        "quoted path with spaces": (f'"{child}" out=quoted', ""),
        "tab after dir": ("dir\tout=tab", ""),
        "leading space": (" dir out=space", ""),
        "interleaved": (f'"{child}" out=o1 err=e1 out=o2 err=e2 out=o3', ""),
        "empty directory": (f'"{child}" cwd', ""),
        "given directory": (f'"{child}" cwd', winebed.winpath(work / "other dir")),
        "missing program": (winebed.winpath(work / "missing.exe") + " out=never", ""),
        "bad directory": (f'"{child}" out=never', winebed.winpath(work / "no such dir")),
        # A built-in of 1023 characters does not fit with the interpreter's prefix; a program's
        # command line of 1023 runs whole. (This installer's strings hold 1023 characters: the
        # longer ones are pushed by the installer host, test_exec_host.py.)
        "built-in too long with its prefix": (LONG_ECHO, ""),
        "command line of 1023": (fill(f'"{child}" out=', 1023), ""),
        # What a child's child writes as the child ends, and a line written 200 ms after it.
        "child's child": ('cmd /c start /b "" cmd /c echo grandchild-says-hi', ""),
        "child's child a moment later": (f'cmd /c start /b "" "{child}" sleep=200 out=late', ""),
        # A program left running that holds the output pipe: exec returns all the same (the
        # installer goes on to the next case), with what it wrote meanwhile.
        "left running, holding the pipe": (f'cmd /c start /b "" "{child}" out=still-here sleep=20000', ""),
        "pause": ("pause", ""),
        "set /p": ("set /p ANSWER=name? ", ""),
        "child reads input": (f'"{child}" stdin out=after', ""),
        "ends at once": (f'"{child}"', ""),
        "exit code": (f'"{child}" out=x exit=3', ""),
        "line split across reads": (f'"{child}" raw=hel out=lo', ""),
        "quiet unfinished line": (f'"{child}" raw=prompt? sleep=1500 out=rest', ""),
        "break after a quiet line": (f'"{child}" raw=prompt? sleep=1500 out= out=rest', ""),
        "bytes after a zero byte": (f'"{child}" bytes=410042430d0a4445', ""),
        "cmd /u": ('cmd /u /c "echo hello world&echo second line"', ""),
        "wide directory": (f'"{child}" cwd record=record.txt', winebed.winpath(work / WIDE_DIR)),
        "many lines": (f"cmd /c for /L %i in (1,1,{MANY_LINES}) do @echo line %i", ""),
    }


# strReplace in the same installer: (source, start, length or delimiter, replacement, $0), with
# lengths and positions in UTF-16 units as the script's own string functions count them.
SPLICES = {
    "splice Cyrillic": ("Привет мир!", "8", "3", "Мир", "Привет Мир!"),
    "splice CJK": ("東京タワー", "1", "2", "大阪", "大阪タワー"),
    "splice the surrogate pair": ("a😀b", "2", "2", "東", "a東b"),
    "splice after the surrogate pair": ("a😀b", "4", "1", "😀", "a😀😀"),
    "splice up to a delimiter outside the BMP": ("a😀b😀c", "-1", "b😀", "X", "a😀b😀X"),
    "splice from a delimiter outside the BMP": ("x😀b😀c", "1", "f😀", "X", "X😀b😀c"),
}


@pytest.fixture(scope="module")
def details():
    work = winebed.scratch_dir("exec")
    (work / "listing").mkdir()
    (work / "listing" / "alpha.txt").write_text("a")
    (work / "listing" / "beta.txt").write_text("b")
    (work / "with space").mkdir()
    (work / "other dir").mkdir()
    (work / "start").mkdir()
    (work / WIDE_DIR).mkdir()
    shutil.copy(CHILD, work / "with space" / "child.exe")
    # Programs named like the built-in, found beside the installer when the line is not wrapped.
    shutil.copy(CHILD, work / "dir.exe")
    shutil.copy(CHILD, work / "'dir'.exe")
    shutil.copy(CHILD, work / " dir.exe")  # the line with a leading space names it as it stands

    table = cases(work)
    optioned = option_cases(work)
    calls = work / "calls.nsh"
    lines = [f"!insertmacro ExecCase {nsis_string(title)} {nsis_string(command)} {nsis_string(directory)}"
             for title, (command, directory) in table.items()]
    lines += [f"!insertmacro ExecOptionCase {' '.join(map(nsis_string, (title,) + args))}"
              for title, args in optioned.items()]
    lines += [f"!insertmacro SpliceCase {' '.join(map(nsis_string, (title,) + args[:4]))}"
              for title, args in SPLICES.items()]
    # makensis reads a script without a byte order mark in the ANSI code page.
    calls.write_text("".join(line + "\n" for line in lines), encoding="utf-8-sig")
    out = work / "exec.exe"
    built = winebed.makensis(HERE / "exec.nsi", f"TARGET={winebed.UNICODE_TARGET}",
                             f"PLUGINDIR={winebed.VEXSETUP_WIDE.parent}",
                             f"CALLS={calls}", f"OUT={out}")
    assert built.returncode == 0, built.stdout + built.stderr

    env = winebed.wine_env()
    for attempt in range(2):
        # No case may hang the installer: a command that waits for input must see its end.
        ran = winebed.run(env, out, timeout=180, cwd=work / "start")
        assert ran.returncode == 0, ran.stderr
        lines = (work / "details.txt").read_bytes().decode("utf-16-le").split("\n")
        assert "end of cases" in lines, lines
        # Now and then Wine's CreateProcess fails with ERROR_INTERNAL_ERROR for one of the
        # installer's many children (seen once in many full runs, for cmd.exe): the installer
        # runs once more then, and a second such failure stands.
        transient = [line for line in lines if line.startswith("Could not start ") and
                     line.endswith(": Internal error")]
        if not transient or attempt == 1:
            break
        sys.stderr.write(f"test_exec: Wine could not start a child ({transient[0]}); the installer runs again\n")

    found = {}
    title = None
    for line in lines:
        if line.startswith("case "):
            title = line[5:]
            found[title] = {"items": []}
        elif line.startswith("$0=") and title is not None:
            found[title]["result"] = line[3:]
            title = None
        elif title is not None:
            found[title]["items"].append(line)
    assert list(found) == list(table) + list(optioned) + list(SPLICES)
    found["work"] = work
    return found


def shown(details, title):
    """The non-empty detail lines of one case (a blank line of a command's output is an empty
    item; these cases look at the text only)."""
    return [line for line in details[title]["items"] if line]


@pytest.mark.parametrize("title", ["dir", "Dir", "DIR"])
def test_builtin_in_any_case_runs_in_the_interpreter(details, title):
    assert shown(details, title) == ["alpha.txt", "beta.txt"]


def test_line_starting_with_cmd_is_wrapped_too(details):
    assert shown(details, "CMD") == ["wrapped"]


@pytest.mark.parametrize("title,line", [
    ("double-quoted dir", "notbuiltin"),
    ("apostrophe dir", "apostrophe"),
    ("quoted path with spaces", "quoted"),
    ("tab after dir", "tab"),
    ("leading space", "space"),
])
def test_lines_that_are_no_builtin_start_unchanged(details, title, line):
    assert shown(details, title) == [line]


def test_stdout_and_stderr_arrive_in_the_order_written(details):
    assert shown(details, "interleaved") == ["o1", "e1", "o2", "e2", "o3"]


def test_empty_directory_is_the_installers_current_directory(details):
    assert shown(details, "empty directory") == [winebed.winpath(details["work"] / "start")]
    assert shown(details, "given directory") == [winebed.winpath(details["work"] / "other dir")]


@pytest.mark.parametrize("title,program", [
    ("missing program", "missing.exe"),
    ("bad directory", '"with space\\child.exe"'),
])
def test_child_that_cannot_start_leaves_one_line_naming_it(details, title, program):
    # "Could not start <program>: <the system's reason>"; $0 stays (checked for every case).
    work = winebed.winpath(details["work"])
    named = work + "\\" + program if not program.startswith('"') else '"' + work + "\\" + program[1:]
    [line] = details[title]["items"]
    assert line.startswith(f"Could not start {named}: ") and len(line) > len(f"Could not start {named}: "), line


def test_builtin_that_does_not_fit_with_its_prefix_runs_nothing_and_says_so(details):
    assert details["built-in too long with its prefix"]["items"] == [REFUSED_COMMAND]


def test_command_line_that_fits_runs_whole(details):
    child = winebed.winpath(details["work"] / "with space" / "child.exe")
    assert shown(details, "command line of 1023") == [fill(f'"{child}" out=', 1023)[len(f'"{child}" out='):]]


@pytest.mark.parametrize("title,items", [
    ("child's child", ["grandchild-says-hi"]),
    ("child's child a moment later", ["late"]),
    ("left running, holding the pipe", ["still-here"]),
])
def test_what_a_childs_child_writes_as_the_child_ends_arrives(details, title, items):
    assert shown(details, title) == items


def test_time_limit_ends_the_child_and_all_it_started_and_says_so(details):
    assert details["time limit"]["items"] == ["started", "Ended after the time limit of 2000 ms"]
    assert details["time limit on a tree"]["items"] == ["Ended after the time limit of 2000 ms"]
    assert details["time limit not reached"]["items"] == ["in-time"]
    env = winebed.wine_env()
    for record in ("limited.txt", "tree.txt"):
        for pid in (details["work"] / record).read_text().split()[:1 if record == "limited.txt" else 2]:
            seen = winebed.run(env, CHILD, f"alive={pid}", timeout=60, text=True).stdout.strip()
            assert seen == "gone", (record, pid)


@pytest.mark.parametrize("title", ["pause", "set /p"])
def test_commands_that_read_input_see_its_end(details, title):
    # They ended (the installer went on to the next case); pause shows its prompt.
    assert details[title]["result"] == "untouched"


def test_child_reading_input_gets_an_empty_input(details):
    assert shown(details, "child reads input") == ["stdin=0", "after"]


def test_child_that_ends_at_once_adds_no_entry(details):
    assert details["ends at once"]["items"] == []


@pytest.mark.parametrize("title,items", [
    # Two writes with no pause: one line, and no empty entry after it.
    ("line split across reads", ["hello"]),
    # A prompt with no line break shows once the child is quiet; what follows is the next line.
    ("quiet unfinished line", ["prompt?", "rest"]),
    # The line break of a line shown while the child was quiet adds no empty entry.
    ("break after a quiet line", ["prompt?", "rest"]),
    # A zero byte is dropped, never the end of the text.
    ("bytes after a zero byte", ["ABC", "DE"]),
    # UTF-16 output ("cmd /u") is read as UTF-16.
    ("cmd /u", ["hello world", "second line"]),
])
def test_every_line_whole_and_no_entry_for_a_line_break_alone(details, title, items):
    assert details[title]["items"] == items


def test_exit_code_is_not_reported_and_result_never_written(details):
    assert shown(details, "exit code") == ["x"]
    for title, case in details.items():
        if title != "work" and title not in SPLICES:
            assert case["result"] == "untouched", title


def test_working_directory_outside_the_code_pages(details):
    # The child names its directory exactly in the file it writes there; its output reaches the
    # list through the code pages, which hold the ASCII part and show the rest as "?".
    record = (details["work"] / WIDE_DIR / "record.txt").read_text(encoding="utf-8").split("\n")
    assert record[0] == winebed.winpath(details["work"] / WIDE_DIR)
    unshown = "".join("?" if ord(c) > 127 else c for c in WIDE_DIR)
    assert shown(details, "wide directory") == [winebed.winpath(details["work"]) + "\\" + unshown]


def test_many_lines_all_arrive_in_order(details):
    # Exactly these: no line cut in two and no empty entry, however the reads and pauses fall.
    assert details["many lines"]["items"] == [f"line {i}" for i in range(1, MANY_LINES + 1)]


@pytest.mark.parametrize("title", list(SPLICES))
def test_splice_counts_utf16_units(details, title):
    assert details[title] == {"items": [], "result": SPLICES[title][4]}
