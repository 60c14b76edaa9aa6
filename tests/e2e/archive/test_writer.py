"""The ZIP writer on its own (through the zipdriver fixture), its archives read by unzip, 7z and
Python's zipfile and checked byte by byte."""
import os
import random
import zlib
from pathlib import Path

import pytest

import winebed
import zipcheck
from sampletree import make_tree, check_entry

ZIPDRIVER = os.environ.get("TESSEL_ZIPDRIVER", str(winebed.BUILD / "tests/fixtures/zip/zipdriver.exe"))
PASSWORDS = [None, b"secret", b"p\xe4ss w\xf6rd\x80!"]


@pytest.fixture(scope="module")
def env():
    env = zipcheck.wine_env("zipwriter")
    yield env
    winebed.kill_server(env)


def run_driver(env, work, lines):
    """Runs the writer on the script lines (paths as Windows names them); returns its output."""
    script = Path(work) / "script.txt"
    script.write_bytes("\r\n".join(lines).encode("cp1252") + b"\r\n")
    result = winebed.run(env, ZIPDRIVER, winebed.winpath(script), timeout=900)
    return result.returncode, result.stdout.decode("cp1252")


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
    # listed twice, and a file outside the root: its bare name
    lines += [f"add {winebed.winpath(work / 'app' / files[0].rel)}",
              f"add {winebed.winpath(work / 'outside' / 'elsewhere.txt')}", "close"]
    code, out = run_driver(env, work, lines)
    assert code == 0, out
    assert "skipped" not in out, out

    archive = zipcheck.read_archive(zip_path)
    assert not archive.zip64_end
    assert len(archive.entries) == len(files) + 2
    for entry, f in zip(archive.entries, files):
        check_entry(entry, f, encrypted=bool(password))
    assert archive.entries[-2].name == files[0].entry
    assert archive.entries[-1].name == b"elsewhere.txt"
    # every encryption header is different: ten random bytes each
    data = zip_path.read_bytes()
    if password:
        headers = [data[e.offset + 30 + len(e.name):][:12] for e in archive.entries if e.flags]
        assert len(set(headers)) == len(headers)

    contents = zipcheck.check_readers(zip_path, password)
    for f in files:
        assert contents[f.entry.decode("cp437")][0] == f.content, f.rel
    assert contents[files[0].entry.decode("cp437")] == [files[0].content] * 2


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
