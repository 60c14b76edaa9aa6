"""One reading of a console child's bytes in every NSIS target of the build tree (x86-ansi and
x86-unicode in the 32-bit tree, amd64-unicode in the 64-bit one): the same byte streams, written
by the child fixture exactly, give the same detail lines in each, read back from the installer.
The x86-ansi list holds the installer's ANSI code page (1252 here), so a character outside it
shows there as that code page renders it; every other character reads the same."""
import os
import shutil
from pathlib import Path

import pytest

from support import winebed
from test_exec import nsis_string

HERE = Path(__file__).resolve().parent
CHILD = Path(os.environ.get("EXEC_CHILD", winebed.BUILD / "tests" / "fixtures" / "child" / "child.exe"))
TARGETS = sorted(winebed.NSIS_TARGETS)
WIDE = "Grüße 日本 😀"


def utf16(text, bom=False):
    return ((b"\xff\xfe" if bom else b"") + text.encode("utf-16-le")).hex()


# title: (option, child arguments, the lines). OEM is code page 437 and ANSI 1252 in this prefix.
STREAMS = {
    "OEM bytes (the console's own)": ("", f"bytes={'Grüße'.encode('cp437').hex()}", ["Grüße"]),
    "OEM bytes of cmd's own dir": ("", None, ["Grüße.txt"]),
    "ANSI bytes with /ANSI": ("/ANSI", f"bytes={'Grüße'.encode('cp1252').hex()}", ["Grüße"]),
    "OEM bytes with nsExec's /OEM": ("/OEM", f"bytes={'Grüße'.encode('cp437').hex()}", ["Grüße"]),
    "UTF-16 with a BOM": ("", "hex=" + utf16(WIDE + "\r\nline two\r\n", bom=True), [WIDE, "line two"]),
    "UTF-16 without a BOM": ("", "hex=" + utf16(WIDE + "\r\nline two\r\n"), [WIDE, "line two"]),
    "UTF-16 starting outside Latin-1": ("", "hex=" + utf16("日本 ok\r\nГрүн\r\n"), ["日本 ok", "Грүн"]),
    "UTF-16 from cmd /u": ("", None, ["Grüße 日本"]),
}


def in_ansi(line):
    """A line as the x86-ansi list holds it: characters outside code page 1252 as "?", one per
    UTF-16 unit (two for a character outside the BMP)."""
    def shown(c):
        try:
            return c.encode("cp1252").decode("cp1252")
        except UnicodeEncodeError:
            return "??" if ord(c) > 0xFFFF else "?"
    return "".join(shown(c) for c in line)


@pytest.fixture(scope="module", params=TARGETS)
def details(request):
    target = request.param
    work = winebed.scratch_dir(f"exec-encoding-{target}")
    (work / "listing").mkdir()
    (work / "listing" / "Grüße.txt").write_text("x")
    child = work / "child.exe"
    shutil.copy(CHILD, child)
    commands = {
        "OEM bytes of cmd's own dir": f'dir /b "{winebed.winpath(work / "listing")}"',
        "UTF-16 from cmd /u": 'cmd /u /c echo Grüße 日本',
    }
    calls = []
    for title, (option, arguments, _) in STREAMS.items():
        command = commands.get(title) or f'"{winebed.winpath(child)}" {arguments}'
        if option:
            calls.append(f"!insertmacro ExecOptionCase {nsis_string(title)} {nsis_string(option)} "
                         f"{nsis_string(command)} {nsis_string('')}")
        else:
            calls.append(f"!insertmacro ExecCase {nsis_string(title)} {nsis_string(command)} {nsis_string('')}")
    (work / "calls.nsh").write_text("".join(c + "\n" for c in calls), encoding="utf-8-sig")
    out = work / "exec.exe"
    built = winebed.makensis(HERE / "exec.nsi", f"TARGET={target}", f"PLUGINDIR={winebed.NSIS_TARGETS[target]}",
                             f"CALLS={work / 'calls.nsh'}", f"OUT={out}")
    assert built.returncode == 0, built.stdout + built.stderr
    ran = winebed.run(winebed.wine_env(), out, timeout=180, cwd=work)
    assert ran.returncode == 0, ran.stderr
    data = (work / "details.txt").read_bytes()
    text = data.decode("cp1252" if target == "x86-ansi" else "utf-16-le")
    found, title = {}, None
    for line in text.split("\n"):
        if line.startswith("case "):
            title = line[5:]
            found[title] = []
        elif line.startswith("$0="):
            title = None
        elif title is not None and line:
            found[title].append(line)
    assert list(found) == list(STREAMS), text
    return target, found


@pytest.mark.parametrize("title", list(STREAMS))
def test_the_same_bytes_give_the_same_lines(details, title):
    target, found = details
    lines = STREAMS[title][2]
    assert found[title] == ([in_ansi(line) for line in lines] if target == "x86-ansi" else lines)
