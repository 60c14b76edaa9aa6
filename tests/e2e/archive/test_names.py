"""Every file of a tree, exactly: vaultkeep's selection and entry names over names of every
kind (look-alikes, letter case, trailing dots, scripts outside the code pages, long paths, empty
folders, directory links), read back by every ZIP reader at hand."""
import calendar
import hashlib
import os
import shutil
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
