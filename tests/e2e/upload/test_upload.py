"""vaultkeep's upload under Wine against a real FTP server (pyftpdlib, 127.0.0.3:21, active
mode): the stored bytes, the remote directory, and every failure as a person sees it."""
import random
import re
import sys
import time
import zipfile
import zlib
from pathlib import Path

import pytest

import winebed

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "startup"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "archive"))
from startupbed import PROGRESS_TITLE, bed_fixtures, ftp_server_fixture  # noqa: E402
from ftpserver import FtpServer  # noqa: E402
import zipcheck  # noqa: E402

ADDRESS = "127.0.0.3"
SILENT = "127.0.0.9"        # nothing listens there
LOGIN = ["/UN=backup", "/PW=s3cret"]


suite_bed, bed = bed_fixtures("upload")

server = ftp_server_fixture(ADDRESS)


def deflated_size(data):
    z = zlib.compressobj(6, zlib.DEFLATED, -15, 8)
    return len(z.compress(data) + z.flush())


def app_with(bed, name, files):
    """An application directory holding vaultkeep, `files` (name -> bytes) and list.txt naming them."""
    app = bed.app_dir(name)
    for rel, data in files.items():
        (app / rel).write_bytes(data)
    (app / "list.txt").write_text("".join(f"{rel}\r\n" for rel in files))
    return app


def exact_archive_files(size):
    """One incompressible file whose archive (one deflated entry, no extra fields) is exactly
    `size` bytes: 30 + name + data + 46 + name + 22."""
    rng = random.Random(size)
    for n in range(size - 400, size - 98):
        data = rng.randbytes(n)
        rest = size - 98 - deflated_size(data)
        if rest > 0 and rest % 2 == 0 and rest // 2 <= 120:
            return {"p" * (rest // 2 - 4) + ".bin": data}
    raise AssertionError(f"no file gives an archive of {size} bytes")


def run(bed, app, *args, timeout=240):
    proc = bed.start_vaultkeep(app, "/N", "/FILES=list.txt", *args)
    try:
        return proc.wait(timeout=timeout)
    except Exception:
        seen = bed.driver("box", "vaultkeep", "1000")
        pytest.fail(f"vaultkeep did not end; box: {seen.stdout}")


def failed_run(bed, app, *args):
    """A run whose upload fails: the box it shows (and the window's status line meanwhile),
    then OK pressed; returns (box, status line, exit code)."""
    proc = bed.start_vaultkeep(app, "/N", "/FILES=list.txt", *args)
    seen = bed.box(wait_ms=180000)
    status = next(c["text"] for c in bed.window()["children"] if c["class"].lower() == "static")
    assert proc.poll() is None, "vaultkeep ended before its box was closed"
    bed.box(press="OK")
    return seen, status, proc.wait(timeout=60)


def assert_error_box(seen):
    assert seen["title"] == "vaultkeep"
    assert seen["buttons"] == ["OK", "Cancel"]
    if winebed.PAINTS:
        assert seen["icon"] == "warning"
    assert seen["owner"] == PROGRESS_TITLE
    assert seen["text"] and len(seen["text"]) <= 253


def assert_archive_intact(app):
    with zipfile.ZipFile(app / "backup.zip") as z:
        assert z.testzip() is None


def stored_through_a_temporary_name(commands, name="backup.zip"):
    """The store went to a temporary name of the archive's, renamed to `name` afterwards;
    returns the temporary name."""
    stores = [c[5:] for c in commands if c.startswith("STOR ")]
    assert len(stores) == 1, commands
    assert re.fullmatch(re.escape(name) + r"\.~vk[0-9A-F]{8}\.tmp", stores[0]), stores
    assert commands.index(f"RNFR {stores[0]}") < commands.index(f"RNTO {name}")
    return stores[0]


def files_under(root):
    return sorted(str(p.relative_to(root)) for p in Path(root).rglob("*") if p.is_file())


@pytest.mark.parametrize("kind", ["empty", "two blocks", "3 MiB"])
def test_stored_file_is_the_archive_byte_for_byte(bed, server, kind):
    if kind == "empty":
        # The list names only an old archive, which is the archive itself: no entries.
        app = app_with(bed, "up-empty", {"backup.zip": b"old"})
        zip_arg = "/ZIP=" + winebed.winpath(app / "backup.zip")
    elif kind == "two blocks":
        app = app_with(bed, "up-64000", exact_archive_files(64000))
        zip_arg = "/ZIP=backup.zip"
    else:
        app = app_with(bed, "up-3mib", {"data.bin": random.Random(3).randbytes(3 * 1024 * 1024)})
        zip_arg = "/ZIP=backup.zip"
    assert run(bed, app, zip_arg, f"/FTP={ADDRESS}", *LOGIN, "/DIR=backups") == 0
    local = (app / "backup.zip").read_bytes()
    assert len(local) == {"empty": 22, "two blocks": 64000}.get(kind, len(local))
    stored = server.home / "backups" / "backup.zip"
    assert stored.read_bytes() == local
    commands = server.commands()
    # The login directory is "/": the remote path starts with two slashes.
    assert "MKD //backups" in commands and "CWD //backups" in commands
    assert "TYPE I" in commands
    stored_through_a_temporary_name(commands)
    assert files_under(server.home) == ["backups/backup.zip"]
    assert any(c.startswith("PORT ") for c in commands) and "PASV" not in commands
    assert "PASS ****" in commands


def test_second_run_replaces_the_stored_archive(bed, server):
    app = app_with(bed, "up-twice", {"a.txt": b"first run\r\n" * 100})
    assert run(bed, app, "/ZIP=backup.zip", f"/FTP={ADDRESS}", *LOGIN, "/DIR=backups") == 0
    (app / "a.txt").write_bytes(b"second run, longer\r\n" * 500)
    assert run(bed, app, "/ZIP=backup.zip", f"/FTP={ADDRESS}", *LOGIN, "/DIR=backups") == 0
    assert (server.home / "backups" / "backup.zip").read_bytes() == (app / "backup.zip").read_bytes()
    assert server.commands().count("MKD //backups") == 2
    assert len(server.received()) == 2


@pytest.mark.parametrize("directory, lands_in, code", [
    ("missing/inner", "", 4),       # first level missing: not where asked, so not all was done
    ("", "", 0),                    # "/" + "": the login directory itself, as asked
])
def test_unusable_directory_lands_in_the_login_directory(bed, server, directory, lands_in, code):
    app = app_with(bed, "up-dir", {"a.txt": b"x" * 1000})
    assert run(bed, app, "/ZIP=backup.zip", f"/FTP={ADDRESS}", *LOGIN, f"/DIR={directory}") == code
    assert (server.home / lands_in / "backup.zip").read_bytes() == (app / "backup.zip").read_bytes()
    assert not (server.home / "missing").exists()


def test_wrong_password_shows_the_servers_reply(bed, server):
    app = app_with(bed, "up-login", {"a.txt": b"x" * 1000})
    seen, status, code = failed_run(bed, app, "/ZIP=backup.zip", f"/FTP={ADDRESS}", "/UN=backup", "/PW=wrong",
                                    "/DIR=backups")
    assert_error_box(seen)
    assert seen["text"].startswith("530")
    assert status == f"Connecting to {ADDRESS}"
    assert code == 3
    assert not any(server.home.rglob("*.zip"))
    assert_archive_intact(app)


def test_server_that_refuses_to_store_ends_the_upload(bed, tmp_path):
    with FtpServer(ADDRESS, tmp_path / "ro-home", writable=False) as server:
        app = app_with(bed, "up-refused", {"a.txt": b"x" * 1000})
        seen, _, code = failed_run(bed, app, "/ZIP=backup.zip", f"/FTP={ADDRESS}", *LOGIN)
        assert_error_box(seen)
        assert seen["text"].startswith("550")
        assert code == 3
        assert not any(server.home.rglob("*.zip"))
        assert_archive_intact(app)


def test_nothing_listening_shows_the_systems_text(bed):
    app = app_with(bed, "up-silent", {"a.txt": b"x" * 1000})
    seen, status, code = failed_run(bed, app, "/ZIP=backup.zip", f"/FTP={SILENT}", *LOGIN)
    assert_error_box(seen)
    assert status == f"Connecting to {SILENT}"
    assert code == 3
    assert_archive_intact(app)


def test_server_lost_in_the_middle_of_the_transfer(bed, tmp_path):
    app = app_with(bed, "up-lost", {"data.bin": random.Random(7).randbytes(4 * 1024 * 1024)})
    previous = random.Random(8).randbytes(50_000)
    (tmp_path / "slow-home").mkdir()
    (tmp_path / "slow-home" / "backup.zip").write_bytes(previous)
    with FtpServer(ADDRESS, tmp_path / "slow-home", read_limit=256 * 1024) as server:
        proc = bed.start_vaultkeep(app, "/N", "/FILES=list.txt", "/ZIP=backup.zip", f"/FTP={ADDRESS}", *LOGIN)
        assert server.wait_for(lambda s: any(c.startswith("STOR ") for c in s.commands()), timeout=180)
        time.sleep(1)
        server.kill()
        seen = bed.box(wait_ms=180000)
        bed.box(press="OK")
        code = proc.wait(timeout=60)
    assert_error_box(seen)
    assert code == 3
    assert_archive_intact(app)
    # The server died mid-store: its partial file keeps the temporary name, the good copy stays.
    assert (server.home / "backup.zip").read_bytes() == previous


PREVIOUS = random.Random(9).randbytes(70_000)


@pytest.mark.parametrize("fault, reply", [
    ("552", "552"),                 # the store's final reply, after the last block
    ("cut:320000", None),           # the data connection reset part-way
    ("no-rename", "550"),           # stored whole, but the server will not rename it
])
def test_a_failed_upload_keeps_the_previous_copy_and_leaves_nothing(bed, tmp_path, fault, reply):
    home = tmp_path / "fault-home"
    (home / "backups").mkdir(parents=True)
    (home / "backups" / "backup.zip").write_bytes(PREVIOUS)
    app = app_with(bed, "up-fault", {"data.bin": random.Random(10).randbytes(2 * 1024 * 1024)})
    with FtpServer(ADDRESS, home, fault=fault) as server:
        seen, _, code = failed_run(bed, app, "/ZIP=backup.zip", f"/FTP={ADDRESS}", *LOGIN, "/DIR=backups")
        commands = server.commands()
    assert_error_box(seen)
    if reply:
        assert seen["text"].startswith(reply), seen["text"]
    assert code == 3
    assert (home / "backups" / "backup.zip").read_bytes() == PREVIOUS
    assert files_under(home) == ["backups/backup.zip"]
    temporary = [c[5:] for c in commands if c.startswith("STOR ")][0]
    assert f"DELE {temporary}" in commands
    assert_archive_intact(app)


def test_a_server_that_will_not_rename_over_a_file_gets_it_replaced_all_the_same(bed, tmp_path):
    home = tmp_path / "norename-home"
    (home / "backups").mkdir(parents=True)
    (home / "backups" / "backup.zip").write_bytes(PREVIOUS)
    app = app_with(bed, "up-over", {"a.txt": b"renamed into place\r\n" * 400})
    with FtpServer(ADDRESS, home, fault="no-rename-over") as server:
        assert run(bed, app, "/ZIP=backup.zip", f"/FTP={ADDRESS}", *LOGIN, "/DIR=backups") == 0
        commands = server.commands()
    temporary = stored_through_a_temporary_name(commands)
    # The previous copy went aside, and was deleted only once the new one had its name.
    assert commands.count(f"RNFR {temporary}") == 2 and "DELE backup.zip" not in commands
    aside = commands[commands.index("RNFR backup.zip") + 1][5:]
    assert re.fullmatch(r"backup\.zip\.~vk[0-9A-F]{8}\.tmp", aside) and aside != temporary
    assert commands.index(f"DELE {aside}") > len(commands) - 1 - commands[::-1].index("RNTO backup.zip")
    assert (home / "backups" / "backup.zip").read_bytes() == (app / "backup.zip").read_bytes()
    assert files_under(home) == ["backups/backup.zip"]
    assert zipcheck.check_readers(app / "backup.zip") == {"a.txt": [b"renamed into place\r\n" * 400]}


def test_without_ftp_nothing_is_uploaded(bed, server):
    app = app_with(bed, "up-none", {"a.txt": b"x" * 1000})
    assert run(bed, app, "/ZIP=backup.zip") == 0
    assert server.commands() == []
    assert_archive_intact(app)
