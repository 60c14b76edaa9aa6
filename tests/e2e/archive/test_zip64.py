"""Past the classic format's limits: a backup run of more than 65535 files, and a file of more
than 4 GiB (through the writer's driver, plain and encrypted in one archive). ZIP64 records
appear for exactly what does not fit; outside readers open the result."""
import os
import shutil


from support import winebed
from support import zipcheck
from test_writer import run_driver

VAULTKEEP = winebed.VAULTKEEP


env = winebed.prefix_fixture("zip64", utf8=True)


def test_run_past_65535_entries(env):
    """A vaultkeep run (/APP) over a tree of more files than the classic format can count."""
    work = winebed.scratch_dir("zip64-many")
    app = work / "app"
    count = 65540
    for n in range(count):
        path = app / f"d{n // 1000:02}" / f"f{n:05}.txt"
        if n % 1000 == 0:
            path.parent.mkdir(parents=True)
        path.write_bytes(b"%d" % n)
    shutil.copy2(VAULTKEEP, app / "vaultkeep.exe")
    zip_path = work / "many.zip"
    result = winebed.run(env, app / "vaultkeep.exe", "/N", "/H", "/APP", "/ZIP=" + winebed.winpath(zip_path),
                         timeout=600)
    assert result.returncode == 0

    archive = zipcheck.read_archive(zip_path)
    assert archive.zip64_end
    assert len(archive.entries) == count + 1
    # only the end records are ZIP64: every entry is as within the limits
    assert all(e.needed == 20 and e.central_extra == b"" for e in archive.entries)
    assert archive.end_record[8:12] == b"\xff\xff\xff\xff"
    contents = zipcheck.check_readers(zip_path)
    assert len(contents) == count + 1
    assert contents["d65/f65539.txt"] == [b"65539"]


@winebed.skip_when_emulated
def test_file_of_more_than_4_gib(env):
    work = winebed.scratch_dir("zip64-big")
    big, size = zipcheck.files_past_4_gib(work)
    zip_path = work / "big.zip"
    # The same data again under another name (an entry name is taken once): a second link.
    again = work / "big-again.bin"
    os.link(big, again)
    try:
        code, out = run_driver(env, work, [
            f"create {winebed.winpath(zip_path)}", f"root {winebed.winpath(work)}",
            f"add {winebed.winpath(big)}",
            "password " + b"pw".hex(), f"add {winebed.winpath(again)}",
            f"add {winebed.winpath(work / 'small.txt')}", "close"])
        assert code == 0, out
        archive = zipcheck.read_archive(zip_path)
        plain, encrypted, small = archive.entries
        assert not archive.zip64_end
        for e in (plain, encrypted):
            assert e.size == size and e.needed == 45 and e.local_needed == 45
            assert len(e.local_extra) == 20          # both sizes in the local header
            assert len(e.central_extra) == 12        # only the size that does not fit
        assert (plain.flags, encrypted.flags) == (0, 9)
        assert len(encrypted.descriptor) == 24       # ZIP64 data descriptor
        assert (small.needed, small.central_extra, small.local_extra) == (20, b"", b"")

        zipcheck.check_readers(zip_path, b"pw")
    finally:
        big.unlink()
        again.unlink()
        zip_path.unlink(missing_ok=True)
