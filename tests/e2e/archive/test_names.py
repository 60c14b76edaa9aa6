"""Every file of a tree, exactly: vaultkeep's selection and entry names over names of every
kind (look-alikes, letter case, trailing dots, scripts outside the code pages, long paths, empty
folders, directory links), read back by every ZIP reader at hand."""
import calendar
import hashlib
import os
import shutil
import subprocess
import zipfile
from pathlib import Path

import pytest

from support import winebed
from support import zipcheck

VAULTKEEP = winebed.VAULTKEEP

# The run's local time is UTC, so the fixed file times give the same MS-DOS times on any machine.
env = winebed.prefix_fixture("archive-names", utf8=True)

STAMP = calendar.timegm((2024, 2, 29, 13, 14, 16, 0, 0, 0))


def run_utc(env, app, *switches):
    utc = dict(env, TZ="UTC")
    return winebed.run(utc, app / "vaultkeep.exe", "/N", *switches, timeout=300).returncode


def install(work):
    app = work / "app"
    app.mkdir(parents=True, exist_ok=True)
    shutil.copy2(VAULTKEEP, app / "vaultkeep.exe")
    return app


# A tree whose every name the OEM code page (437) holds exactly, and no empty folder: its
# archive is the one this program has always written, byte for byte.
OEM_TREE = {
    "readme.txt": b"plain ASCII\r\n",
    "caf\u00e9.txt": b"e acute, in both code pages\r\n",
    "\u00dcber/stra\u00dfe.txt": b"a folder and a file of Latin letters\r\n" * 40,
    "Data/Sub/empty.dat": b"",
    "Data/Sub/big.bin": bytes(range(256)) * 64,
}
OEM_LIST = "readme.txt\r\ncaf\u00e9.txt\r\n\u00dcber\r\nData\\Sub\\empty.dat\r\nData\\Sub\\big.bin\r\n"
OEM_ARCHIVE_SHA256 = "78779b4e59496f9c27f9faddae77c3f6d66c219590abcda4bc6937b05988fbe6"


def test_an_archive_of_oem_names_is_byte_for_byte_as_before(env):
    work = winebed.scratch_dir("names-oem")
    app = install(work)
    for rel, data in OEM_TREE.items():
        path = app / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        os.utime(path, (STAMP, STAMP))
    # each file on a line of its own: the order of the entries is the list's, not the disk's
    (app / "backup.lst").write_bytes(OEM_LIST.encode("cp1252"))
    zip_path = work / "oem.zip"
    assert run_utc(env, app, "/FILES=backup.lst", "/ZIP=" + winebed.winpath(zip_path)) == 0
    names = [e.name for e in zipcheck.read_archive(zip_path).entries]
    assert names == [rel.encode("cp437") for rel in OEM_TREE]
    assert hashlib.sha256(zip_path.read_bytes()).hexdigest() == OEM_ARCHIVE_SHA256


# --- one tree of every kind of name --------------------------------------------------------------

TWIN, LOOK_ALIKE = "Abc.txt", "\u0100bc.txt"          # A and A macron: "Abc.txt" in best fit
CASE_PAIR = ("case/Mixed.txt", "case/MIXED.TXT")    # one name to Windows
SCRIPTS = ["\u0416\u0443\u043a.txt", "\u65e5\u672c\u8a9e.txt", "\U0001F600.txt"]  # Cyrillic, CJK, emoji


def deep_name(app):
    """A file below the application directory whose Windows path is 300 characters long."""
    left = 300 - len(winebed.winpath(app)) - len("\\deep\\") - len("\\end.txt")
    parts = []
    while left > 61:
        parts.append("d" * 60)
        left -= 61
    parts.append("d" * left)
    return "deep/" + "/".join(parts) + "/end.txt"


def make_names_tree(app):
    """The tree's files {relative path: bytes}, its empty folders, and its directory link."""
    files = {
        TWIN: b"plain A",
        LOOK_ALIKE: b"A with a macron",
        CASE_PAIR[0]: b"mixed case",
        CASE_PAIR[1]: b"upper case",
        "trail": b"no dot",
        "trail.": b"a trailing dot",
        deep_name(app): b"three hundred characters down",
        "sub/inside.txt": b"beside the link",
    }
    for i, name in enumerate(SCRIPTS):
        files[name] = f"script {i}".encode()
    for rel, data in files.items():
        path = app / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    assert len(winebed.winpath(app / deep_name(app))) == 300
    empty = ["empty", "holder/inner"]
    for rel in empty:
        (app / rel).mkdir(parents=True)
    # A link to the folder above: followed, it would hold the tree again and again.
    os.symlink("..", app / "sub" / "loop")
    # A file symbolic link: its target's bytes go in under its own name.
    os.symlink(TWIN, app / "flink.txt")
    files["flink.txt"] = files[TWIN]
    return files, empty, "sub/loop"


def win(app, rel):
    return winebed.winpath(app) + "\\" + rel.replace("/", "\\")


def extracted(root):
    """{relative path: bytes} of the files under root, and the set of its empty folders."""
    files, empty = {}, set()
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        for name in filenames:
            files[os.path.normpath(os.path.join(rel, name)).replace(os.sep, "/")] = \
                Path(dirpath, name).read_bytes()
        if not dirnames and not filenames and rel != ".":
            empty.add(rel.replace(os.sep, "/"))
    return files, empty


def read_back(zip_path, work):
    """What each of 7-Zip, unzip, bsdtar and Python's zipfile gives back: {reader: (files, empty folders)}."""
    utf8 = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    commands = {
        "7z": lambda out: ["7z", "x", "-bd", "-y", "-o" + str(out), str(zip_path)],
        "unzip": lambda out: ["unzip", "-q", "-o", str(zip_path), "-d", str(out)],
        "bsdtar": lambda out: ["bsdtar", "-xf", str(zip_path), "-C", str(out)],
    }
    results = {}
    for reader, command in commands.items():
        out = work / ("out-" + reader)
        out.mkdir()
        done = subprocess.run(command(out), env=utf8, capture_output=True, stdin=subprocess.DEVNULL, timeout=300)
        assert done.returncode == 0, (reader, done.stdout[-2000:], done.stderr[-2000:])
        results[reader] = extracted(out)
    files, empty = {}, set()
    with zipfile.ZipFile(zip_path) as z:
        assert z.testzip() is None
        for info in z.infolist():
            if info.is_dir():
                empty.add(info.filename.rstrip("/"))
            else:
                files[info.filename] = z.read(info)
    results["zipfile"] = (files, empty)
    return results


def check_names_archive(zip_path, work, files, empty, extra=()):
    """The archive holds exactly `files` (and `extra`) by their own names and bytes and `empty`
    as folder entries, each name in the OEM code page when it holds it, else UTF-8 with bit 11,
    for every reader."""
    for e in zipcheck.read_archive(zip_path).entries:
        try:
            e.name.decode("ascii")
            assert not e.flags & 0x0800, e.name
        except UnicodeDecodeError:
            assert e.flags & 0x0800, e.name
    expected_files = dict(files)
    for rel in extra:
        expected_files[rel] = (Path(winebed.VAULTKEEP).read_bytes())
    for reader, (got_files, got_empty) in read_back(zip_path, work).items():
        assert got_files == expected_files, reader
        assert got_empty == set(empty), reader


def names_run(env, switches, list_text=None):
    work = winebed.scratch_dir("names-table")
    app = install(work)
    files, empty, link = make_names_tree(app)
    if list_text is not None:
        (app / "backup.lst").write_bytes(b"\xef\xbb\xbf" + list_text(app).encode("utf-8"))
    log = work / "run.log"
    zip_path = work / "names.zip"
    code = run_utc(env, app, *switches, "/ZIP=" + winebed.winpath(zip_path), "/LOG=" + winebed.winpath(log))
    raw = log.read_bytes()
    assert raw.startswith(b"\xef\xbb\xbf") and raw.count(b"\xef\xbb\xbf") == 1
    events = [line[20:] for line in raw.decode("utf-8-sig").split("\r\n") if line]
    return work, app, files, empty, link, code, events, zip_path


def reported(events):
    return [e for e in events if e.startswith(("Left out: ", "Not entered: ", "Nothing matches: "))]


def taken_one_of_the_case_pair(app, events, files):
    """Of the two names Windows holds for one, the later is left out as "name taken"."""
    taken = [rel for rel in CASE_PAIR if f"Left out: {win(app, rel)} (name taken)" in events]
    assert len(taken) == 1, events
    del files[taken[0]]
    return taken[0]


def test_app_run_stores_every_name_exactly_or_says_why(env):
    work, app, files, empty, link, code, events, zip_path = names_run(env, ["/APP"])
    taken = taken_one_of_the_case_pair(app, events, files)
    assert sorted(reported(events)) == sorted([
        f"Left out: {win(app, taken)} (name taken)",
        f"Not entered: {win(app, link)} (a link to a folder)",
    ])
    assert code == 4 and events[-1] == "exit code 4"
    check_names_archive(zip_path, work, files, empty, extra=["vaultkeep.exe"])


def test_files_run_of_a_utf8_list_stores_every_name_exactly_or_says_why(env):
    def listing(app):
        names = list(files_of(app)) + empty_of() + ["sub", "missing-\u0416.txt", "   "]
        return "\r\n".join(n.replace("/", "\\") for n in names) + "\r\n"

    def files_of(app):
        # every file, the case pair in this order: MIXED.TXT, named later, is the one left out
        return [TWIN, LOOK_ALIKE, CASE_PAIR[0], CASE_PAIR[1], "trail", "trail.", deep_name(app), *SCRIPTS,
                "flink.txt"]

    def empty_of():
        return ["empty", "holder"]

    work, app, files, empty, link, code, events, zip_path = names_run(env, ["/FILES=backup.lst"], listing)
    del files[CASE_PAIR[1]]
    assert sorted(reported(events)) == sorted([
        f"Left out: {win(app, CASE_PAIR[1])} (name taken)",
        f"Not entered: {win(app, link)} (a link to a folder)",
        f"Left out: {win(app, 'missing-' + chr(0x416) + '.txt')} (not found)",
    ])
    assert code == 4 and events[-1] == "exit code 4"
    check_names_archive(zip_path, work, files, empty)


# --- a failure names its file exactly, in the box and in the log ----------------------------------

def answer_failing_run(env, app, *switches):
    """Runs a backup that must fail with one box: reads the box, presses OK; (box, exit code)."""
    return winebed.run_answering_box(dict(env, TZ="UTC"), app / "vaultkeep.exe", "/N", *switches, driver_env=env)


def log_events_utf8(path):
    return [line[20:] for line in path.read_bytes().decode("utf-8-sig").split("\r\n") if line]


# (the listed file, stored how): a name the OEM code page lacks is stored in UTF-8, one it holds
# in that code page; the check's failure names the entry in its own characters either way.
DAMAGED_ENTRY = [("\u0416\u0443\u043a \u20ac.bin", "utf-8"), ("B\u00e4cker.bin", "cp437")]


@pytest.mark.parametrize("name, stored", DAMAGED_ENTRY, ids=["utf8-entry", "oem-entry"])
def test_a_failed_check_names_the_entry_in_its_own_characters(env, name, stored):
    work = winebed.scratch_dir("names-damaged")
    app = install(work)
    (app / name).write_bytes(bytes(range(256)) * 200)
    (app / "list.txt").write_bytes(b"\xef\xbb\xbf" + name.encode("utf-8") + b"\r\n")
    zip_path = work / "backup.zip"
    log = work / "run.log"
    common = ["/FILES=list.txt", "/ZIP=" + winebed.winpath(zip_path), "/LOG=" + winebed.winpath(log), "/VERIFY"]
    assert run_utc(env, app, "/Q", *common) == 0
    head = zip_path.read_bytes()[:30]
    name_length = int.from_bytes(head[26:28], "little")
    assert zip_path.read_bytes()[30:30 + name_length] == name.encode(stored)
    data = 30 + name_length + int.from_bytes(head[28:30], "little")

    shutil.copy(winebed.VAULTKEEP_FAULTS, app / "vaultkeep.exe")
    box, code = answer_failing_run(dict(env, FAULT_FLIP_ARCHIVE_BYTE=str(data + 5)), app, *common,
                                   "/FTP=127.0.0.254", "/UN=backup", "/PW=secret")
    assert code == 2
    assert box["text"].startswith(f"The archive failed its check: entry {name}: "), box["text"]
    assert f"Archive failed: {box['text']}" in log_events_utf8(log)


def test_an_archive_path_outside_ascii_reads_as_itself_in_the_box_and_the_log(env):
    """The ZIP path comes in the ANSI code page (1252 here): its failure text reads back whole."""
    work = winebed.scratch_dir("names-zip-path")
    app = install(work)
    (app / "data.txt").write_bytes(b"data")
    folder = work / "Sicherung \u00c4rger"
    folder.mkdir()
    zip_path = folder / "backup.zip"
    zip_path.write_bytes(b"an old archive")
    zip_path.chmod(0o444)
    log = work / "run.log"
    box, code = answer_failing_run(env, app, "/APP", "/ZIP=" + winebed.winpath(zip_path),
                                   "/LOG=" + winebed.winpath(log), "/FTP=127.0.0.254", "/UN=backup", "/PW=secret")
    assert code == 2
    assert box["text"].startswith(f"The file {winebed.winpath(zip_path)} could not be accessed"), box["text"]
    assert f"Archive failed: {box['text']}" in log_events_utf8(log)
    assert zip_path.read_bytes() == b"an old archive"
