"""vaultkeep's archive half end to end: real runs under Wine with /N on real trees, every archive
opened by outside readers, and the failures that must end with the error box, no upload, the old
archive intact and exit code 2."""
import json
import os
import shutil
import subprocess
import time
from pathlib import Path

import pytest

import winebed
import zipcheck
from sampletree import make_tree, check_entry

VAULTKEEP = winebed.VAULTKEEP
UIDRIVER = os.environ.get("TESSEL_UIDRIVER", str(winebed.BUILD / "tests/fixtures/startup/uidriver.exe"))
# A loopback address where no FTP server listens: a run that tried to upload would fail there
# with a second box and exit code 3.
NO_SERVER = ["/FTP=127.0.0.254", "/UN=backup", "/PW=secret", "/DIR=nightly"]


@pytest.fixture(scope="module")
def env():
    # a prefix of our own: the boxes of this suite's runs are the only ones the driver can see
    env = zipcheck.wine_env("archive", fresh=True)
    yield env
    winebed.kill_server(env)


def install(work):
    """An application directory holding vaultkeep.exe (it backs up its own directory)."""
    app = work / "app"
    app.mkdir(exist_ok=True)
    shutil.copy2(VAULTKEEP, app / "vaultkeep.exe")
    return app


def backup(env, app, *switches, timeout=300):
    result = winebed.run(env, app / "vaultkeep.exe", "/N", *switches, timeout=timeout)
    return result.returncode


def entries_by_name(archive):
    return {e.name: e for e in archive.entries}


def test_whole_application_directory(env):
    work = winebed.scratch_dir("archive-app")
    app = install(work)
    files = make_tree(app)
    zip_path = work / "out" / "nightly" / "deeper" / "app.zip"   # none of these exist yet
    assert backup(env, app, "/APP", "/ZIP=" + winebed.winpath(zip_path)) == 0

    archive = zipcheck.read_archive(zip_path)
    names = [e.name for e in archive.entries]
    assert sorted(names) == sorted([f.entry for f in files] + [b"vaultkeep.exe"])
    by_name = entries_by_name(archive)
    for f in files:
        check_entry(by_name[f.entry], f, encrypted=False)
    contents = zipcheck.check_readers(zip_path)
    for f in files:
        assert contents[f.entry.decode("cp437")] == [f.content], f.rel
    assert contents["vaultkeep.exe"] == [VAULTKEEP.read_bytes()]
    assert sorted(p.name for p in zip_path.parent.iterdir()) == ["app.zip"]


def test_list_file_with_a_password_of_any_bytes(env):
    work = winebed.scratch_dir("archive-files")
    app = install(work)
    files = {f.rel: f for f in make_tree(app)}
    (app / "backup.lst").write_bytes(b"Data\\Sub\r\nempty.dat\r\none.bin\r\n*.txt\r\nfive.txt\r\n\r\nmissing.txt\r\n")
    zip_path = work / "selected.zip"
    # Wine hands the program its arguments in the ANSI code page (1252 here): these bytes.
    password = "p\u00e4ssw\u00f6rd \u20ac".encode("cp1252")
    assert backup(env, app, "/FILES=backup.lst", "/ZIPPW=p\u00e4ssw\u00f6rd \u20ac",
                  "/ZIP=" + winebed.winpath(zip_path)) == 0

    archive = zipcheck.read_archive(zip_path)
    sub = [rel for rel in files if rel.startswith("Data/Sub/")]
    expected = [files[rel].entry for rel in sub] + [b"empty.dat", b"one.bin", b"five.txt", b"five.txt"]
    assert sorted(e.name for e in archive.entries) == sorted(expected)
    by_name = entries_by_name(archive)
    for rel in sub + ["empty.dat", "one.bin", "five.txt"]:
        check_entry(by_name[files[rel].entry], files[rel], encrypted=True)
    assert by_name[b"empty.dat"].flags == 0 and by_name[b"one.bin"].flags == 9
    assert by_name[b"one.bin"].compressed == 1 + 12
    contents = zipcheck.check_readers(zip_path, password)
    assert contents["five.txt"] == [b"12345", b"12345"]
    assert contents["one.bin"] == [b"1"]


@pytest.mark.parametrize("bare", [False, True], ids=["path-in-tree", "bare-name"])
def test_old_archive_is_replaced_and_never_added(env, bare):
    work = winebed.scratch_dir("archive-old")
    app = install(work)
    (app / "Data").mkdir()
    (app / "Data" / "table.dat").write_bytes(b"row\r\n" * 1000)
    zip_path = app / "backup.zip" if bare else app / "Backups" / "backup.zip"
    zip_path.parent.mkdir(exist_ok=True)
    zip_path.write_bytes(b"the previous backup, not a ZIP at all" * 10)
    # Beside it: a file of the user's under the name a careless writer would use for its own
    # temporary file, and one a killed run of ours left two hours ago.
    users = zip_path.with_name("backup.zip.tmp")
    users.write_bytes(b"the user's own file")
    stale = zip_path.with_name("backup.zip.~vk0123ABCD.tmp")
    stale.write_bytes(b"PK\x03\x04 half an archive")
    os.utime(stale, (time.time() - 7200, time.time() - 7200))
    zip_value = "backup.zip" if bare else winebed.winpath(zip_path)
    assert backup(env, app, "/APP", "/ZIP=" + zip_value) == 0

    archive = zipcheck.read_archive(zip_path)
    users_entry = b"backup.zip.tmp" if bare else b"Backups/backup.zip.tmp"
    assert sorted(e.name for e in archive.entries) == sorted([b"Data/table.dat", b"vaultkeep.exe", users_entry])
    contents = zipcheck.check_readers(zip_path)
    assert contents[users_entry.decode()] == [b"the user's own file"]
    assert users.read_bytes() == b"the user's own file"
    assert sorted(p.name for p in zip_path.parent.iterdir() if p.name.startswith("backup.zip")) == [
        "backup.zip", "backup.zip.tmp"]


def test_files_in_use_are_skipped(env):
    work = winebed.scratch_dir("archive-locked")
    app = install(work)
    (app / "locked.db").write_bytes(b"in use by another program" * 100)
    (app / "free.txt").write_bytes(b"free to read")
    holder = winebed.hold_file(env, app / "locked.db", 900)
    try:
        (app / "both.lst").write_bytes(b"locked.db\r\nfree.txt\r\n")
        # Made, but not all that was asked: exit 4.
        assert backup(env, app, "/FILES=both.lst", "/ZIP=" + winebed.winpath(work / "both.zip")) == 4
        (app / "locked.lst").write_bytes(b"locked.db\r\n")
        assert backup(env, app, "/FILES=locked.lst", "/ZIP=" + winebed.winpath(work / "none.zip")) == 4
    finally:
        holder.kill()
        holder.wait()
    archive = zipcheck.read_archive(work / "both.zip")
    assert [e.name for e in archive.entries] == [b"free.txt"]
    assert zipcheck.check_readers(work / "both.zip") == {"free.txt": [b"free to read"]}
    # every listed file skipped: the end record alone
    assert (work / "none.zip").read_bytes() == b"PK\x05\x06" + bytes(18)


def run_failing(env, app, zip_value, button="OK"):
    """Runs a backup that must fail: answers its one box and returns (box, exit code)."""
    proc = winebed.start(env, app / "vaultkeep.exe", "/N", "/APP", "/ZIP=" + zip_value, *NO_SERVER,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        answer = winebed.run(env, UIDRIVER, "box", "vaultkeep", 60000, button, timeout=120)
        assert answer.returncode == 0, answer.stdout + answer.stderr
        box = json.loads(answer.stdout.decode().strip().splitlines()[-1])
        code = proc.wait(timeout=120)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    return box, code


def check_box(box, *words):
    assert box["title"] == "vaultkeep"
    assert box["buttons"] == ["OK", "Cancel"]
    if winebed.PAINTS:
        assert box["icon"] == "warning"
    assert box["owner"] == "Tessel Backup Utility"
    assert len(box["text"]) <= 254
    for w in words:
        assert w in box["text"], box["text"]


def test_read_only_old_archive(env):
    work = winebed.scratch_dir("archive-readonly")
    app = install(work)
    (app / "data.txt").write_bytes(b"data " * 100)
    zip_path = work / "backup.zip"
    zip_path.write_bytes(b"last good backup")
    zip_path.chmod(0o444)
    box, code = run_failing(env, app, winebed.winpath(zip_path), button="Cancel")
    check_box(box, winebed.winpath(zip_path), "access is denied")
    assert code == 2
    assert zip_path.read_bytes() == b"last good backup"
    assert sorted(p.name for p in work.iterdir()) == ["app", "backup.zip"]


def test_directory_that_cannot_be_made(env):
    work = winebed.scratch_dir("archive-nodir")
    app = install(work)
    (app / "data.txt").write_bytes(b"data " * 100)
    (work / "blocker").write_bytes(b"a file where a directory would have to be")
    # long enough that the description passes 254 characters and is cut
    zip_path = work / "blocker" / ("d" * (200 - len(winebed.winpath(work)))) / "backup.zip"
    box, code = run_failing(env, app, winebed.winpath(zip_path))
    description = f"The file {winebed.winpath(zip_path)} has a path that does not exist or is invalid."
    check_box(box)
    assert len(description) > 254 and box["text"] == description[:254]
    assert code == 2
    assert sorted(p.name for p in work.iterdir()) == ["app", "blocker"]


@pytest.fixture
def small_disk():
    """A 256 KiB tmpfs under the scratch directory (needs the right to mount)."""
    mount_point = winebed.scratch_dir("archive-small-disk")
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(mount_point)],
                            capture_output=True, text=True)
    if result.returncode != 0:
        pytest.skip(f"cannot mount a small tmpfs here: {result.stderr.strip()}")
    yield mount_point
    subprocess.run(["umount", str(mount_point)], check=True)


def test_disk_full(env, small_disk):
    work = winebed.scratch_dir("archive-full")
    app = install(work)
    (app / "Data").mkdir()
    for n in range(4):   # incompressible: the archive cannot fit in 256 KiB
        (app / "Data" / f"blob{n}.bin").write_bytes(os.urandom(200_000))
    zip_path = small_disk / "backup.zip"
    zip_path.write_bytes(b"last good backup")
    box, code = run_failing(env, app, winebed.winpath(zip_path))
    check_box(box, winebed.winpath(zip_path), "the disk is full")
    assert code == 2
    assert zip_path.read_bytes() == b"last good backup"
    assert sorted(p.name for p in small_disk.iterdir()) == ["backup.zip"]
