"""vaultkeep's archive half end to end: real runs under Wine with /N on real trees, every archive
opened by outside readers, and the failures that must end with the error box, no upload, the old
archive intact and exit code 2."""
import os
import random
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from support import winebed
from support import zipcheck
from sampletree import make_tree, check_entry

VAULTKEEP = winebed.VAULTKEEP
# A loopback address where no FTP server listens: a run that tried to upload would fail there
# with a second box and exit code 3.
NO_SERVER = ["/FTP=127.0.0.254", "/UN=backup", "/PW=secret", "/DIR=nightly"]


# a prefix of our own: the boxes of this suite's runs are the only ones the driver can see
env = winebed.prefix_fixture("archive", utf8=True)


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
    # missing.txt, named alone, is not there: the backup is made, but not all that was asked.
    assert backup(env, app, "/FILES=backup.lst", "/ZIPPW=p\u00e4ssw\u00f6rd \u20ac",
                  "/ZIP=" + winebed.winpath(zip_path)) == 4

    archive = zipcheck.read_archive(zip_path)
    sub = [rel for rel in files if rel.startswith("Data/Sub/")]
    # five.txt, matched by two lines, is stored once
    expected = [files[rel].entry for rel in sub] + [b"empty.dat", b"one.bin", b"five.txt"]
    assert sorted(e.name for e in archive.entries) == sorted(expected)
    by_name = entries_by_name(archive)
    for rel in sub + ["empty.dat", "one.bin", "five.txt"]:
        check_entry(by_name[files[rel].entry], files[rel], encrypted=True)
    assert by_name[b"empty.dat"].flags == 0 and by_name[b"one.bin"].flags == 9
    assert by_name[b"one.bin"].compressed == 1 + 12
    contents = zipcheck.check_readers(zip_path, password)
    assert contents["five.txt"] == [b"12345"]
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
    return winebed.run_answering_box(env, app / "vaultkeep.exe", "/N", "/APP", "/ZIP=" + zip_value, *NO_SERVER,
                                     button=button)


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


def log_events(path):
    """The texts of the run log's lines, without their time stamps."""
    return [line[20:] for line in Path(path).read_bytes().decode("utf-8-sig").split("\r\n") if line]


def test_app_run_keeps_user_files_of_the_archive_name_and_the_ini_before_its_lock(env):
    """With /ZIP=app.zip /APP /INI=oinsight.ini: the archive and its temporary files are left out
    by their full path, a user's app.zip deeper down is backed up, the INI is archived as it was
    before the run locked the application out, and a name the OEM code page cannot hold exactly
    goes in under its own name in UTF-8 beside its look-alike."""
    work = winebed.scratch_dir("archive-app-names")
    app = install(work)
    (app / "app.zip").write_bytes(b"last night's archive")
    (app / "sub").mkdir()
    (app / "sub" / "app.zip").write_bytes(b"a user's own app.zip")
    (app / "data").mkdir()
    (app / "data" / "APP.ZIP").write_bytes(b"another of the user's")
    (app / "aS.txt").write_bytes(b"plain S")
    (app / "a\u0160.txt").write_bytes(b"S caron")
    ini = b"[Launcher]\r\nPreventExecution=0\r\n[Paths]\r\nData=data\r\n"
    (app / "oinsight.ini").write_bytes(ini)
    stamp = time.mktime((2023, 4, 5, 6, 7, 8, 0, 0, -1))
    os.utime(app / "oinsight.ini", (stamp, stamp))
    log = work / "run.log"
    code = backup(env, app, "/INI=oinsight.ini", "/ZIP=app.zip", "/APP", "/LOG=" + winebed.winpath(log))
    assert code == 0
    events = log_events(log)
    assert not any(e.startswith("Left out: ") for e in events), events
    assert events[-1] == "exit code 0"

    zip_path = app / "app.zip"
    archive = zipcheck.read_archive(zip_path)
    assert sorted(e.name for e in archive.entries) == sorted(
        [b"aS.txt", "a\u0160.txt".encode(), b"data/APP.ZIP", b"oinsight.ini", b"sub/app.zip", b"vaultkeep.exe"])
    by_name = entries_by_name(archive)
    assert by_name[b"oinsight.ini"].dos_time == (2023, 4, 5, 6, 7, 8)
    assert entries_by_name(archive)["a\u0160.txt".encode()].flags & 0x0800
    contents = zipcheck.check_readers(zip_path)
    assert contents["a\u0160.txt"] == [b"S caron"]
    assert contents["oinsight.ini"] == [ini]
    assert contents["sub/app.zip"] == [b"a user's own app.zip"]
    assert contents["data/APP.ZIP"] == [b"another of the user's"]
    # and on disk the lock is lifted again
    assert b"PreventExecution=0" in (app / "oinsight.ini").read_bytes()


# (list file, exit code, log lines expected (paths relative to the work directory), entries and
# their bytes)
LIST_CASES = [
    pytest.param(b"b.txt\r\n*.nomatch\r\n", 0, ["Nothing matches: {app}\\*.nomatch"],
                 {"b.txt": b"bee"}, id="pattern-matching-nothing"),
    pytest.param(b"missing.txt\r\nb.txt\r\n", 4, ["Left out: {app}\\missing.txt (not found)"],
                 {"b.txt": b"bee"}, id="missing-file"),
    pytest.param(b"b.txt\r\nB.TXT\r\n*.txt\r\n", 0, [], {"b.txt": b"bee"}, id="matched-three-times"),
    pytest.param(b"..\\one\\x.txt\r\nb.txt\r\n..\\two\\x.txt\r\n..\\two\\X.TXT\r\n", 4,
                 ["Left out: {work}\\two\\x.txt (name taken)"], {"x.txt": b"x of one", "b.txt": b"bee"},
                 id="one-bare-name-for-two-files"),
]


@pytest.mark.parametrize("listing, code, lines, entries", LIST_CASES)
def test_list_lines_and_entry_names(env, listing, code, lines, entries):
    work = winebed.scratch_dir("archive-list-lines")
    app = install(work)
    (app / "b.txt").write_bytes(b"bee")
    for other in ("one", "two"):
        (work / other).mkdir()
        (work / other / "x.txt").write_bytes(f"x of {other}".encode())
    (app / "backup.lst").write_bytes(listing)
    log = work / "run.log"
    zip_path = work / "list.zip"
    assert backup(env, app, "/FILES=backup.lst", "/ZIP=" + winebed.winpath(zip_path),
                  "/LOG=" + winebed.winpath(log)) == code
    events = log_events(log)
    for line in lines:
        assert line.format(app=winebed.winpath(app), work=winebed.winpath(work)) in events, events
    assert sum(e.startswith(("Left out: ", "Nothing matches: ")) for e in events) == len(lines), events
    assert events[-1] == f"exit code {code}"
    archive = zipcheck.read_archive(zip_path)
    assert [e.name.decode() for e in archive.entries] == list(entries)
    assert zipcheck.check_readers(zip_path) == {name: [data] for name, data in entries.items()}


@pytest.mark.parametrize("listed", [["version.log"], ["version.log", "a.txt", "b.txt"]], ids=["alone", "among-others"])
def test_a_file_found_empty_that_has_bytes_when_read_is_never_stored_plain(env, listed):
    """A file that the system reports empty and that gives bytes when read (a kernel file here:
    a link to /proc/version, every time the state of a log being rewritten between the look-up
    and the read): with /ZIPPW no entry holds a readable byte. Alone in the list it is written by
    the writer's own thread, which finds it changed while read and leaves it out (exit 4); among
    others it is read whole ahead and then stored as read, encrypted."""
    work = winebed.scratch_dir("archive-grows")
    app = install(work)
    os.symlink("/proc/version", app / "version.log")
    text = Path("/proc/version").read_bytes()
    assert os.stat(app / "version.log").st_size == 0 and text
    (app / "a.txt").write_bytes(b"alpha " * 100)
    (app / "b.txt").write_bytes(b"beta " * 100)
    (app / "backup.lst").write_bytes("".join(n + "\r\n" for n in listed).encode())
    log = work / "run.log"
    zip_path = work / "grows.zip"
    code = backup(env, app, "/FILES=backup.lst", "/ZIPPW=secret", "/ZIP=" + winebed.winpath(zip_path),
                  "/LOG=" + winebed.winpath(log))
    events = log_events(log)
    left_out = f"Left out: {winebed.winpath(app)}\\version.log (changed while it was read)"
    archive = zipcheck.read_archive(zip_path)
    names = [e.name for e in archive.entries]
    if left_out in events:
        assert code == 4 and b"version.log" not in names
    else:
        assert code == 0 and len(listed) > 1
    assert all(e.flags & 1 for e in archive.entries)
    assert text[:16] not in zip_path.read_bytes()
    contents = zipcheck.check_readers(zip_path, b"secret") if archive.entries else {}
    if len(listed) == 1:
        assert code == 4 and names == [] and events[-1] == "exit code 4"
    else:
        assert names[-2:] == [b"a.txt", b"b.txt"]
        assert contents["a.txt"] == [b"alpha " * 100]
        if b"version.log" in names:
            assert contents["version.log"] == [text]


def data_offset(zip_path):
    """Where the first entry's data starts: after its local header, name and extra field."""
    head = zip_path.read_bytes()[:30]
    assert head[:4] == b"PK\x03\x04"
    return 30 + int.from_bytes(head[26:28], "little") + int.from_bytes(head[28:30], "little")


def central_offset(zip_path):
    """Where the central directory starts, from the end record (the archive has no comment)."""
    data = zip_path.read_bytes()
    assert data[-22:-18] == b"PK\x05\x06"
    return int.from_bytes(data[-6:-2], "little")


# A flipped byte of deflated data shows as whichever check it breaks first.
DATA_DAMAGE = r"its data does not inflate|its CRC-32 is [0-9A-F]{8}, not the|deflated data|it inflates to \d+ bytes, not the"
# A flipped header byte that a reader's own checks pass is found by the comparison with what was
# written; one they catch may show either way.
WRITTEN = r"is not what was written"
VERIFY_DAMAGE = [
    # switches, where the offset counts from ("start" of the archive, the first entry's "data",
    # the "central" directory, the "end" record), offset of the byte flipped, reason
    ([], "start", 10, r"its local and central headers differ \(time\)"),
    ([], "data", 3000, DATA_DAMAGE),
    (["/ZIPPW=secret"], "data", 11, r"the password does not open it \(its encryption header's check byte\)"),
    (["/ZIPPW=secret"], "data", 3000, DATA_DAMAGE),
    (["/ZIPPW=secret", "/ZIPAES"], "data", 3000, r"its AES authentication code does not match its data"),
    # Headers, byte by byte where a reader looks least: restored from such a header, a file can
    # come back as an empty folder, or with other attributes.
    ([], "start", 4, r"differ|" + WRITTEN),            # local header: version needed
    ([], "start", 31, r"differ|" + WRITTEN),           # local header: a byte of the name
    ([], "central", 4, WRITTEN),                       # central header: version made by
    ([], "central", 38, WRITTEN),                      # central header: external attributes
    ([], "central", 40, WRITTEN),                      # ... their high half (the Unix mode)
    ([], "central", 36, WRITTEN),                      # central header: internal attributes
    (["/ZIPPW=secret"], "central", 8, r"differ|" + WRITTEN),   # central header: flags
    ([], "end", 4, r"end record|" + WRITTEN),          # end record: number of this disk
]


@pytest.mark.parametrize("switches, base, offset, reason", VERIFY_DAMAGE,
                         ids=["header", "deflated", "check-byte", "traditional", "aes", "local-version",
                              "local-name", "central-made-by", "central-external", "central-mode",
                              "central-internal", "central-flags", "end-disk"])
def test_verify_fails_a_damaged_archive_and_keeps_the_old_one(env, switches, base, offset, reason):
    import random
    import re
    work = winebed.scratch_dir("archive-verify")
    app = install(work)
    rng = random.Random(29)
    # Half text, half noise: deflated blocks of both kinds.
    (app / "data.bin").write_bytes(b"".join(f"line {n} of the data\r\n".encode() for n in range(8000)) +
                                   rng.randbytes(100_000))
    (app / "list.txt").write_bytes(b"data.bin\r\n")
    zip_path = work / "backup.zip"
    common = ["/FILES=list.txt", "/ZIP=" + winebed.winpath(zip_path), "/LOG=run.log", "/VERIFY", *switches]
    # A good run first: it verifies, and its archive is the old one the failed run must keep.
    assert backup(env, app, "/Q", *common) == 0
    assert "Archive verified: every entry reads back whole" in log_events(app / "run.log")
    if "/ZIPAES" in switches:   # unzip and zipfile read no AES entries
        seven = subprocess.run(["7z", "t", "-bd", "-psecret", str(zip_path)], capture_output=True, timeout=300)
        assert seven.returncode == 0 and b"Everything is Ok" in seven.stdout, seven.stdout
    else:
        assert zipcheck.check_readers(zip_path, password=b"secret" if switches else None)["data.bin"] == \
            [(app / "data.bin").read_bytes()]
    old = zip_path.read_bytes()
    bases = {"start": 0, "data": data_offset(zip_path), "central": central_offset(zip_path),
             "end": len(old) - 22}
    flip = offset + bases[base]

    damaged = dict(env, FAULT_FLIP_ARCHIVE_BYTE=str(flip))
    shutil.copy(winebed.VAULTKEEP_FAULTS, app / "vaultkeep.exe")
    box, code = winebed.run_answering_box(damaged, app / "vaultkeep.exe", "/N", *common, *NO_SERVER, driver_env=env)
    check_box(box, "The archive failed its check: " + ("" if base == "end" else "entry data.bin: "))
    assert re.search(reason, box["text"]), box["text"]
    assert code == 2                      # not 3: nothing was uploaded, no upload was tried
    assert zip_path.read_bytes() == old
    assert sorted(p.name for p in work.iterdir()) == ["app", "backup.zip"]   # no temporary file left
    events = log_events(app / "run.log")
    assert f"Archive failed: {box['text']}" in events
    assert not any(e.startswith("Upload") or "Connecting" in e for e in events[events.index(f"Archive failed: {box['text']}"):])


@pytest.mark.parametrize("switches", [[], ["/ZIPPW=secret"], ["/ZIPPW=secret", "/ZIPAES"]],
                         ids=["plain", "traditional", "aes"])
def test_verify_passes_a_whole_tree_of_every_kind_of_entry(env, switches):
    """Stored, deflated, empty and encrypted entries, the INI taken before its lock: all read back."""
    work = winebed.scratch_dir("archive-verify-tree")
    app = install(work)
    files = make_tree(app)
    zip_path = work / "tree.zip"
    assert backup(env, app, "/Q", "/APP", "/VERIFY", "/INI=app.ini", "/LOG=" + winebed.winpath(work / "run.log"),
                  "/ZIP=" + winebed.winpath(zip_path), *switches) == 0
    events = log_events(work / "run.log")
    assert "Archive verified: every entry reads back whole" in events
    archive = zipcheck.read_archive(zip_path)
    assert sorted(e.name for e in archive.entries) == sorted([f.entry for f in files] + [b"vaultkeep.exe"])


def test_level_stores_or_compresses_as_asked_and_every_reader_reads_it(env):
    """/LEVEL=0 stores every file; 1 is larger than 9 on text; the default is level 6's bytes. At
    level 1 a picture's bytes that do not shrink are copied in stored blocks of the deflate stream,
    after a start that deflate tried, and every reader reads them back."""
    work = winebed.scratch_dir("archive-level")
    app = install(work)
    text = b"".join(b"%08d|customer %05d|open|%10.2f\r\n" % (n, n * 7 % 99991, n * 1.5) for n in range(40000))
    (app / "table.dat").write_bytes(text)
    photo = random.Random(7).randbytes(3 * 262144 + 5000)
    (app / "photo.jpg").write_bytes(photo)
    (app / "list.txt").write_bytes(b"table.dat\r\nphoto.jpg\r\n")
    sizes = {}
    for level in ("0", "1", "9", None):
        zip_path = work / f"level-{level}.zip"
        switches = ["/Q", "/FILES=list.txt", "/ZIP=" + winebed.winpath(zip_path)] + ([f"/LEVEL={level}"] if level else [])
        assert backup(env, app, *switches) == 0, level
        archive = zipcheck.read_archive(zip_path)
        methods = {e.name: e.method for e in archive.entries}
        assert methods[b"table.dat"] == (0 if level == "0" else 8), (level, methods)
        read = zipcheck.check_readers(zip_path)
        assert read["table.dat"] == [text]
        assert read["photo.jpg"] == [photo]
        sizes[level] = next(e.compressed for e in archive.entries if e.name == b"table.dat")
        if level == "1":
            copied = next(e.compressed for e in archive.entries if e.name == b"photo.jpg")
            assert len(photo) < copied < len(photo) + len(photo) // 1000, copied
    assert sizes["0"] == len(text)
    assert sizes["9"] < sizes["1"] < sizes["0"]
    assert sizes["9"] <= sizes[None] <= sizes["1"]
