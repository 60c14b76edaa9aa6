"""AES-256 (AE-2) entries: through the writer's driver and through vaultkeep's /ZIPAES, opened by
7-Zip with the password and refused with a wrong one, and every small entry decrypted and
authenticated by an independent reader (ae2ref). Python's zipfile and unzip do not read AES
entries, so 7z is the outside reader here."""
import os
import shutil
import subprocess
from pathlib import Path

import pytest

import ae2ref
from support import winebed
from support import zipcheck
from sampletree import make_tree
from test_writer import run_driver

VAULTKEEP = Path(os.environ.get("TESSEL_VAULTKEEP", winebed.DIST / "x64" / "vaultkeep.exe"))
PASSWORD = b"correct horse battery"


env = winebed.prefix_fixture("zipaes", utf8=True)


def seven_zip(*args):
    return subprocess.run(["7z", *args], capture_output=True, stdin=subprocess.DEVNULL, timeout=900)


def check_with_7z(zip_path, password, contents):
    """7z t passes with the password and fails with another; 7z x gives back every file (compared
    by content: p7zip writes OEM names as their bytes, whatever the locale)."""
    result = seven_zip("t", "-bd", "-p" + password.decode(), str(zip_path))
    assert result.returncode == 0 and b"Everything is Ok" in result.stdout, result.stdout[-3000:]
    wrong = seven_zip("t", "-bd", "-pwrong" + password.decode(), str(zip_path))
    assert wrong.returncode != 0 and b"Wrong password" in wrong.stdout + wrong.stderr, wrong.stdout[-3000:]
    out = Path(str(zip_path) + ".x")
    shutil.rmtree(out, ignore_errors=True)
    result = seven_zip("x", "-bd", "-y", "-p" + password.decode(), "-o" + str(out), str(zip_path))
    assert result.returncode == 0, result.stdout[-3000:]
    extracted = sorted(p.read_bytes() for p in out.rglob("*") if p.is_file())
    assert extracted == sorted(contents.values())
    shutil.rmtree(out)


def stored_bytes(zip_path, entry):
    """What the entry stores after its local header: salt, verifier, data and code for AES."""
    data = Path(zip_path).read_bytes()
    start = entry.offset + 30 + len(entry.name) + len(entry.local_extra)
    return data[start:start + entry.compressed]


def check_aes_entry(zip_path, entry, content, password=PASSWORD):
    """The fields of an AE-2 entry, and its data as an independent reader decrypts it."""
    method = 0 if len(content) < 5 else 8
    assert entry.aes == (2, b"AE", 3, method), entry.name
    assert (entry.method, entry.flags, entry.crc) == (99, 9, 0), entry.name
    assert (entry.made_by, entry.needed, entry.local_needed) == (51, 51, 51), entry.name
    assert entry.size == len(content), entry.name
    if method == 0:
        assert entry.compressed == len(content) + 28, entry.name
    assert entry.descriptor[4:8] == bytes(4), entry.name   # the descriptor's CRC-32 is 0 too
    if entry.compressed < 600_000:
        assert ae2ref.read_entry(stored_bytes(zip_path, entry), password, method) == content, entry.name


@pytest.mark.parametrize("ahead", [[], ["ahead 2 262144"]], ids=["one-thread", "compressed-ahead"])
def test_tree_of_aes_entries(env, ahead):
    """Small, empty, 1 to 4-byte stored, 5-byte and a few-MB deflated file in one archive,
    written by one thread or with the files compressed ahead on two."""
    work = winebed.scratch_dir("aes-tree")
    files = make_tree(work / "app")
    big = (b"".join(b"record %08d: %s\r\n" % (n, os.urandom(8).hex().encode()) for n in range(120_000)))
    (work / "app" / "big.log").write_bytes(big)
    zip_path = work / "aes.zip"
    lines = [f"create {winebed.winpath(zip_path)}", f"root {winebed.winpath(work / 'app')}",
             "aes on", "password " + PASSWORD.hex(), *ahead]
    lines += [f"add {winebed.winpath(work / 'app' / f.rel)}" for f in files]
    lines += [f"add {winebed.winpath(work / 'app' / 'big.log')}", "close"]
    code, out = run_driver(env, work, lines)
    assert code == 0, out
    assert "skipped" not in out, out

    archive = zipcheck.read_archive(zip_path)
    assert len(archive.entries) == len(files) + 1
    for entry, f in zip(archive.entries, files):
        if f.size == 0:   # an empty file is never encrypted: a plain stored entry
            assert (entry.flags, entry.method, entry.compressed, entry.aes) == (0, 0, 0, None)
            assert entry.central_extra == entry.local_extra == b""
        else:
            check_aes_entry(zip_path, entry, f.content)
    assert len(big) > 4_000_000
    check_aes_entry(zip_path, archive.entries[-1], big)

    contents = {f.rel: f.content for f in files}
    contents["big.log"] = big
    check_with_7z(zip_path, PASSWORD, contents)


def test_every_entry_and_every_run_has_its_own_salt(env):
    work = winebed.scratch_dir("aes-salts")
    for name in ("a.txt", "b.txt"):
        (work / name).write_bytes(b"the same content in both files\r\n")
    salts = []
    for run in range(2):
        zip_path = work / f"run{run}.zip"
        code, out = run_driver(env, work, [
            f"create {winebed.winpath(zip_path)}", "aes on", "password " + PASSWORD.hex(),
            f"add {winebed.winpath(work / 'a.txt')}", f"add {winebed.winpath(work / 'b.txt')}", "close"])
        assert code == 0, out
        for entry in zipcheck.read_archive(zip_path).entries:
            salts.append(stored_bytes(zip_path, entry)[:16])
            check_aes_entry(zip_path, entry, b"the same content in both files\r\n")
    assert len(set(salts)) == 4


@winebed.skip_when_emulated
def test_aes_with_zip64_sizes(env):
    """A sparse file past 4 GiB as an AES entry: the ZIP64 field, then the AES field."""
    work = winebed.scratch_dir("aes-zip64")
    big, size = zipcheck.files_past_4_gib(work)
    zip_path = work / "big.zip"
    try:
        code, out = run_driver(env, work, [
            f"create {winebed.winpath(zip_path)}", f"root {winebed.winpath(work)}",
            "aes on", "password " + PASSWORD.hex(),
            f"add {winebed.winpath(big)}", f"add {winebed.winpath(work / 'small.txt')}", "close"])
        assert code == 0, out
        archive = zipcheck.read_archive(zip_path)
        entry, small = archive.entries
        assert entry.size == size and entry.aes == (2, b"AE", 3, 8)
        assert (entry.needed, entry.local_needed, entry.crc) == (51, 51, 0)
        assert entry.local_extra[:4] == b"\x01\x00\x10\x00" and len(entry.local_extra) == 20 + 11
        assert entry.central_extra[:4] == b"\x01\x00\x08\x00" and len(entry.central_extra) == 12 + 11
        assert len(entry.descriptor) == 24 and entry.descriptor[4:8] == bytes(4)
        check_aes_entry(zip_path, small, b"after the big one")

        result = seven_zip("t", "-bd", "-p" + PASSWORD.decode(), str(zip_path))
        assert result.returncode == 0 and b"Everything is Ok" in result.stdout, result.stdout[-3000:]
    finally:
        big.unlink()
        zip_path.unlink(missing_ok=True)


def test_aes_switch_changes_nothing_but_encrypted_entries(env):
    """Without a password the AES switch changes no byte; with one, the traditional writer's
    archive is what it was (read by every reader with the password)."""
    work = winebed.scratch_dir("aes-unchanged")
    files = make_tree(work / "app")
    adds = [f"add {winebed.winpath(work / 'app' / f.rel)}" for f in files]
    root = f"root {winebed.winpath(work / 'app')}"
    for name, extra in (("plain.zip", []), ("plain-aes.zip", ["aes on"]), ("plain-off.zip", ["aes off"])):
        code, out = run_driver(env, work, [f"create {winebed.winpath(work / name)}", root, *extra, *adds, "close"])
        assert code == 0, out
    plain = (work / "plain.zip").read_bytes()
    assert (work / "plain-aes.zip").read_bytes() == plain
    assert (work / "plain-off.zip").read_bytes() == plain

    zip_path = work / "traditional.zip"
    code, out = run_driver(env, work, [f"create {winebed.winpath(zip_path)}", root, "aes on", "aes off",
                                       "password " + PASSWORD.hex(), *adds, "close"])
    assert code == 0, out
    archive = zipcheck.read_archive(zip_path)
    assert all(e.aes is None and e.flags in (0, 9) and e.method in (0, 8) for e in archive.entries)
    contents = zipcheck.check_readers(zip_path, PASSWORD)
    for f in files:
        assert contents[f.entry.decode("cp437")] == [f.content], f.rel


def test_vaultkeep_zipaes(env):
    """A real run with /ZIPPW and /ZIPAES, and /ZIPAES without a password, which changes nothing."""
    work = winebed.scratch_dir("aes-vaultkeep")
    app = work / "app"
    files = make_tree(app)
    shutil.copy2(VAULTKEEP, app / "vaultkeep.exe")
    zips = {name: work / f"{name}.zip" for name in ("aes", "plain", "plain-aes")}
    runs = {"aes": ["/ZIPPW=" + PASSWORD.decode(), "/zipaes"], "plain": [], "plain-aes": ["/ZIPAES"]}
    for name, switches in runs.items():
        result = winebed.run(env, app / "vaultkeep.exe", "/N", "/H", "/APP",
                             "/ZIP=" + winebed.winpath(zips[name]), *switches, timeout=300)
        assert result.returncode == 0, name
    assert zips["plain-aes"].read_bytes() == zips["plain"].read_bytes()

    archive = zipcheck.read_archive(zips["aes"])
    by_name = {e.name: e for e in archive.entries}
    for f in files:
        if f.size:
            check_aes_entry(zips["aes"], by_name[f.entry], f.content)
    contents = {f.rel: f.content for f in files}
    contents["vaultkeep.exe"] = VAULTKEEP.read_bytes()
    check_with_7z(zips["aes"], PASSWORD, contents)
