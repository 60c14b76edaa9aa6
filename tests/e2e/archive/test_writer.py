"""The ZIP writer on its own (through the zipdriver fixture), its archives read by unzip, 7z and
Python's zipfile and checked byte by byte."""
import os
import random
import shutil
import subprocess
import zlib
from pathlib import Path

import pytest

from support import winebed
from support import zipcheck
from sampletree import make_tree, check_entry

ZIPDRIVER = os.environ.get("TESSEL_ZIPDRIVER", str(winebed.BUILD / "tests/fixtures/zip/zipdriver.exe"))
PASSWORDS = [None, b"secret", b"p\xe4ss w\xf6rd\x80!"]
# The writer's reasons for leaving a file out, as the driver prints them.
NAME_TAKEN, CHANGED, ALREADY_ADDED = "0x20000001", "0x20000002", "0x20000003"


env = winebed.prefix_fixture("zipwriter", utf8=True)


def run_driver(env, work, lines):
    """Runs the writer on the script lines (paths as Windows names them); returns its output."""
    script = Path(work) / "script.txt"
    # the listed paths in UTF-8, as the writer takes them
    script.write_bytes("\r\n".join(lines).encode("utf-8") + b"\r\n")
    result = winebed.run(env, ZIPDRIVER, winebed.winpath(script), timeout=900)
    return result.returncode, result.stdout.decode("utf-8")


@pytest.mark.parametrize("password", PASSWORDS, ids=["plain", "ascii-password", "byte-password"])
def test_tree_read_by_outside_readers(env, password):
    work = winebed.scratch_dir("writer-tree")
    files = make_tree(work / "app")
    (work / "outside").mkdir()
    (work / "outside" / "elsewhere.txt").write_bytes(b"outside the root\r\n")
    zip_path = work / "backup.zip"
    lines = [f"create {winebed.winpath(zip_path)}", f"root {winebed.winpath(work / 'app')}\\"]
    if password:
        lines.append("password " + password.hex())
    lines += [f"add {winebed.winpath(work / 'app' / f.rel)}" for f in files]
    # listed twice (one entry: the same file), and a file outside the root: its bare name
    lines += [f"add {winebed.winpath(work / 'app' / files[0].rel)}",
              f"add {winebed.winpath(work / 'outside' / 'elsewhere.txt')}", "close"]
    code, out = run_driver(env, work, lines)
    assert code == 0, out
    assert out.count("skipped") == 1, out
    assert f"skipped {winebed.winpath(work / 'app' / files[0].rel)} (error {ALREADY_ADDED})" in out

    archive = zipcheck.read_archive(zip_path)
    assert not archive.zip64_end
    assert len(archive.entries) == len(files) + 1
    for entry, f in zip(archive.entries, files):
        check_entry(entry, f, encrypted=bool(password))
    assert archive.entries[-1].name == b"elsewhere.txt"
    # every encryption header is different: ten random bytes each
    data = zip_path.read_bytes()
    if password:
        headers = [data[e.offset + 30 + len(e.name):][:12] for e in archive.entries if e.flags]
        assert len(set(headers)) == len(headers)

    contents = zipcheck.check_readers(zip_path, password)
    for f in files:
        assert contents[f.entry.decode("cp437")][0] == f.content, f.rel
    assert contents[files[0].entry.decode("cp437")] == [files[0].content]


@pytest.mark.parametrize("password", [None, b"secret"], ids=["plain", "password"])
def test_files_compressed_ahead_make_the_one_thread_archive(env, password):
    """A large file ahead of small ones, compressed on several threads with a small budget: the
    same archive as one thread writes, byte for byte without a password (with one, only the
    random header bytes differ), and readers open it."""
    work = winebed.scratch_dir("writer-ahead")
    files = make_tree(work / "app")
    big = b"".join(b"row %08d customer %d\r\n" % (n, n % 977) for n in range(150_000))
    (work / "app" / "big.log").write_bytes(big)
    adds = [f"add {winebed.winpath(work / 'app' / 'big.log')}"]
    adds += [f"add {winebed.winpath(work / 'app' / f.rel)}" for f in files]
    head = [f"root {winebed.winpath(work / 'app')}"] + (["password " + password.hex()] if password else [])
    archives = {}
    for name, ahead in (("one", []), ("ahead", ["ahead 3 200000"])):
        archives[name] = work / f"{name}.zip"
        code, out = run_driver(env, work, [f"create {winebed.winpath(archives[name])}", *head, *ahead, *adds, "close"])
        assert code == 0, out
        assert "skipped" not in out, out
    one, ahead = (archives[n].read_bytes() for n in ("one", "ahead"))
    if password is None:
        assert one == ahead
    else:
        assert len(one) == len(ahead)
        assert [(e.name, e.offset, e.compressed, e.crc) for e in zipcheck.read_archive(archives["one"]).entries] == \
               [(e.name, e.offset, e.compressed, e.crc) for e in zipcheck.read_archive(archives["ahead"]).entries]
    contents = zipcheck.check_readers(archives["ahead"], password)
    assert contents["big.log"] == [big]
    for f in files:
        assert contents[f.entry.decode("cp437")] == [f.content], f.rel



def reference_deflate(data, chunk=256 * 1024, window=32 * 1024):
    """The writer's deflate of a file made by Python's zlib: chunks of 256 KiB, each a stream of
    its own primed with the 32 KiB before it and ended by a sync flush; the last chunk (the first
    one shorter than 256 KiB, so possibly empty) finishes the stream."""
    out, start = [], 0
    while True:
        piece = data[start:start + chunk]
        last = len(piece) < chunk
        primed = {"zdict": data[start - window:start]} if start else {}
        z = zlib.compressobj(6, zlib.DEFLATED, -15, 8, **primed)
        out.append(z.compress(piece) + z.flush(zlib.Z_FINISH if last else zlib.Z_SYNC_FLUSH))
        if last:
            return b"".join(out)
        start += chunk


def test_entries_are_the_reference_zlib_deflate(env):
    """The writer's zlib is built from zlib's sources with flags of its own (two-byte match
    compares): every deflated entry is still, byte for byte, what the reference zlib 1.2.13 makes
    of the file's chunks at level 6, window 2^15, memory level 8. Contents that reach the match
    search's edge cases: matches at odd offsets, runs up to the longest match and past it, the
    window's refill, a chunk's primed window."""
    rng = random.Random(1995)
    words = [bytes(rng.choice(b"abcdefghij") for _ in range(rng.randint(2, 9))) for _ in range(400)]
    contents = {
        "five.bin": b"abcde",
        "text.txt": b" ".join(rng.choice(words) for _ in range(60_000)),
        "noise.bin": rng.randbytes(200_000),
        "runs.bin": b"".join(bytes([rng.randrange(4)]) * rng.choice((1, 3, 257, 258, 259, 600)) for _ in range(3000)),
        "odd.bin": b"x" + b"".join(rng.randbytes(7) * rng.randint(1, 40) for _ in range(9000)),
        "window.bin": b"".join(rng.randbytes(40_000) * 2 for _ in range(6)),
    }
    assert zlib.ZLIB_RUNTIME_VERSION == "1.2.13"
    work = winebed.scratch_dir("writer-reference")
    (work / "app").mkdir()
    for name, data in contents.items():
        (work / "app" / name).write_bytes(data)
    zip_path = work / "deflate.zip"
    lines = [f"create {winebed.winpath(zip_path)}", f"root {winebed.winpath(work / 'app')}"]
    lines += [f"add {winebed.winpath(work / 'app' / name)}" for name in contents] + ["close"]
    code, out = run_driver(env, work, lines)
    assert code == 0, out
    data = zip_path.read_bytes()
    entries = zipcheck.read_archive(zip_path).entries
    assert [e.name.decode() for e in entries] == list(contents)
    for e in entries:
        reference = reference_deflate(contents[e.name.decode()])
        start = e.offset + 30 + len(e.name) + len(e.local_extra)
        assert e.method == 8, e.name
        assert data[start:start + e.compressed] == reference, e.name


@pytest.mark.parametrize("ahead", [[], ["ahead 2"]], ids=["one-thread", "ahead"])
def test_size_rules_need_the_size_without_a_writer(env, ahead):
    """An empty file is not encrypted and a file under 5 bytes is stored only when its size can
    be read without sharing the file for writing. A file another program is writing (sharing it)
    is deflated and encrypted whatever its size; a free one of 5 bytes or more never needs the
    size read that way, and is deflated and encrypted alike."""
    work = winebed.scratch_dir("writer-size-rules")
    app = work / "app"
    app.mkdir()
    contents = {"free0.bin": b"", "held0.bin": b"", "free3.bin": b"abc", "held3.bin": b"abc",
                "free5.bin": b"abcde", "held9.bin": b"123456789"}
    for name, data in contents.items():
        (app / name).write_bytes(data)
    holders = []
    try:
        for name in contents:
            if name.startswith("held"):
                holders.append(winebed.hold_file(env, app / name, 300, writing=True))
        zip_path = work / "rules.zip"
        lines = [f"create {winebed.winpath(zip_path)}", f"root {winebed.winpath(app)}",
                 "password " + b"secret".hex(), *ahead]
        lines += [f"add {winebed.winpath(app / name)}" for name in contents] + ["close"]
        code, out = run_driver(env, work, lines)
    finally:
        for holder in holders:
            holder.kill()
            holder.wait()
    assert code == 0, out
    assert "skipped" not in out, out
    # (method, encrypted) of each entry
    found = {e.name.decode(): (e.method, bool(e.flags & 1)) for e in zipcheck.read_archive(zip_path).entries}
    assert found == {"free0.bin": (0, False), "held0.bin": (8, True), "free3.bin": (0, True),
                     "held3.bin": (8, True), "free5.bin": (8, True), "held9.bin": (8, True)}
    assert zipcheck.check_readers(zip_path, b"secret") == {name: [data] for name, data in contents.items()}

def test_empty_archive_is_the_end_record_alone(env):
    work = winebed.scratch_dir("writer-empty")
    zip_path = work / "empty.zip"
    code, out = run_driver(env, work, [f"create {winebed.winpath(zip_path)}",
                                       f"add {winebed.winpath(work / 'gone.txt')}", "close"])
    assert code == 0, out
    assert "skipped" in out
    assert zip_path.read_bytes() == b"PK\x05\x06" + bytes(18)
    with __import__("zipfile").ZipFile(zip_path) as z:
        assert z.namelist() == []


def test_failure_keeps_the_old_archive(env):
    """A failure in the middle (a listed file that cannot be read) leaves the previous archive."""
    work = winebed.scratch_dir("writer-failure")
    zip_path = work / "backup.zip"
    zip_path.write_bytes(b"previous backup")
    (work / "a.txt").write_bytes(b"a" * 1000)
    code, out = run_driver(env, work, [f"create {winebed.winpath(zip_path)}",
                                       f"add {winebed.winpath(work / 'a.txt')}",
                                       f"create {winebed.winpath(work / 'missing' / 'x.zip')}"])
    assert code == 2, out
    assert "error: The file " in out and "x.zip" in out, out
    assert zip_path.read_bytes() == b"previous backup"
    assert sorted(p.name for p in work.iterdir()) == ["a.txt", "backup.zip", "script.txt"]


# A file that changes between its look-up and its read (the driver rewrites it there, once):
# (name, content when looked up, content when read, in an ahead run too). Ahead, a small file is
# read whole before its look-up, so the rewrite comes after its read: its time before the read and
# at the look-up differ, and it is left out as it is alone.
CHANGES = [
    ("grows-from-empty", b"", b"a log line that must never be readable\r\n"),
    ("grows-from-empty-to-4", b"", b"abcd"),
    ("emptied", b"abcd", b""),
    ("cut", bytes(range(256)) * 4096, b"cut short"),
    ("rewritten-same-size", b"A" * 600_000, b"B" * 600_000),
    ("small-rewritten-same-size", b"old text\r\n", b"new text\r\n"),
]


@pytest.mark.parametrize("ahead", [[], ["ahead 2"]], ids=["one-thread", "ahead"])
@pytest.mark.parametrize("password", [None, b"secret"], ids=["plain", "password"])
def test_a_file_that_changes_while_read_is_left_out(env, ahead, password):
    """What the archive holds of a file is the file of one moment: a file whose size or time moved
    between its look-up and the end of its read is left out with its own reason, the entries
    around it stay, and with a password no entry holds a readable byte."""
    work = winebed.scratch_dir("writer-changed")
    app = work / "app"
    app.mkdir()
    (app / "before.txt").write_bytes(b"steady before\r\n" * 100)
    (app / "after.txt").write_bytes(b"steady after\r\n" * 100)
    lines = [f"create {winebed.winpath(work / 'changed.zip')}", f"root {winebed.winpath(app)}"]
    if password:
        lines.append("password " + password.hex())
    adds = [f"add {winebed.winpath(app / 'before.txt')}"]
    for name, looked_up, read in CHANGES:
        (app / name).write_bytes(looked_up)
        lines.append(f"change {winebed.winpath(app / name)}|{read.hex()}")
        adds.append(f"add {winebed.winpath(app / name)}")
    adds.append(f"add {winebed.winpath(app / 'after.txt')}")
    code, out = run_driver(env, work, lines + ahead + adds + ["close"])
    assert code == 0, out
    for name, _, _ in CHANGES:
        assert f"skipped {winebed.winpath(app / name)} (error {CHANGED})" in out, (name, out)

    zip_path = work / "changed.zip"
    archive = zipcheck.read_archive(zip_path)
    assert [e.name for e in archive.entries] == [b"before.txt", b"after.txt"]
    assert all(bool(e.flags & 1) == bool(password) for e in archive.entries)
    data = zip_path.read_bytes()
    if password:
        for _, looked_up, read in CHANGES:
            for content in (looked_up, read):
                assert not content or content[:12] not in data
    contents = zipcheck.check_readers(zip_path, password)
    assert contents == {"before.txt": [b"steady before\r\n" * 100], "after.txt": [b"steady after\r\n" * 100]}
    check_bsdtar(zip_path, password)


def check_bsdtar(zip_path, password):
    """bsdtar extracts every entry (with the password, when one is set) without an error."""
    if shutil.which("bsdtar") is None:
        return
    args = ["bsdtar", "-xOf", str(zip_path)] + (["--passphrase", password.decode()] if password else [])
    result = subprocess.run(args, capture_output=True, timeout=300)
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("ahead", [[], ["ahead 2"]], ids=["one-thread", "ahead"])
def test_entry_names_are_exact_and_each_taken_once(env, ahead):
    """A name the OEM code page (437 here) holds only by a look-alike is stored in UTF-8 with
    the language-encoding flag; a name another entry has, compared as Windows compares file
    names, is taken, also when it is another spelling of a path given before (the writer takes
    paths as the listing spells them: two spellings are two files); the same path again is
    already in."""
    work = winebed.scratch_dir("writer-names")
    app = work / "app"
    (app / "Sub").mkdir(parents=True)
    inside = {"aS.txt": b"plain S", "a\u0160.txt": b"S caron", "a\u20ac.txt": b"euro",
              "a\u2030.txt": b"per mille", "a\u00a4.txt": b"currency", "caf\u00e9.txt": b"e acute",
              "Sub/Data.txt": b"sub data", "\u00e9t\u00e9.txt": b"lower"}
    for name, content in inside.items():
        (app / name).write_bytes(content)
    # outside the root: their bare names
    outside = {"a/x.txt": b"x.txt of a", "b/x.txt": b"x.txt of b", "c/\u00c9T\u00c9.TXT": b"upper"}
    for name, content in outside.items():
        (work / name).parent.mkdir(exist_ok=True)
        (work / name).write_bytes(content)
    again = app / "SUB" / "DATA.TXT"  # Sub/Data.txt in other letters
    paths = [app / n for n in inside] + [again, app / "Sub" / "Data.txt"] + [work / n for n in outside]
    lines = [f"create {winebed.winpath(work / 'names.zip')}", f"root {winebed.winpath(app)}", *ahead]
    lines += [f"add {winebed.winpath(p)}" for p in paths] + ["close"]
    code, out = run_driver(env, work, lines)
    assert code == 0, out
    expected_skips = [(again, NAME_TAKEN), (app / "Sub" / "Data.txt", ALREADY_ADDED), (work / "b" / "x.txt", NAME_TAKEN),
                      (work / "c" / "\u00c9T\u00c9.TXT", NAME_TAKEN)]
    for path, reason in expected_skips:
        assert f"skipped {winebed.winpath(path)} (error {reason})" in out, out
    assert out.count("skipped") == len(expected_skips), out
    archive = zipcheck.read_archive(work / "names.zip")
    utf8 = ["a\u0160.txt", "a\u20ac.txt", "a\u2030.txt", "a\u00a4.txt"]
    assert [e.name for e in archive.entries] == [b"aS.txt", *(n.encode() for n in utf8), b"caf\x82.txt",
                                                 b"Sub/Data.txt", b"\x82t\x82.txt", b"x.txt"]
    # the UTF-8 flag on the UTF-8 names only
    assert [e.flags for e in archive.entries] == [0, 0x800, 0x800, 0x800, 0x800, 0, 0, 0, 0]
    contents = zipcheck.check_readers(work / "names.zip")
    assert contents == {"aS.txt": [b"plain S"], "a\u0160.txt": [b"S caron"], "a\u20ac.txt": [b"euro"],
                        "a\u2030.txt": [b"per mille"], "a\u00a4.txt": [b"currency"],
                        "caf\u00e9.txt": [b"e acute"], "Sub/Data.txt": [b"sub data"],
                        "\u00e9t\u00e9.txt": [b"lower"], "x.txt": [b"x.txt of a"]}
