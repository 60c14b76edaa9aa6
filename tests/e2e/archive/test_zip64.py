"""Past the classic format's limits: more than 65535 entries, and a file of more than 4 GiB.
The writer adds ZIP64 records for exactly what does not fit; outside readers open the result."""
import os

import pytest

import winebed
import zipcheck
from test_writer import run_driver

FOUR_GIB = 4 << 30


@pytest.fixture(scope="module")
def env():
    return winebed.wine_env()


def test_more_than_65535_entries(env):
    work = winebed.scratch_dir("zip64-many")
    count = 65540
    lines = [f"create {winebed.winpath(work / 'many.zip')}", f"root {winebed.winpath(work / 'app')}"]
    for n in range(count):
        path = work / "app" / f"d{n // 1000:02}" / f"f{n:05}.txt"
        if n % 1000 == 0:
            path.parent.mkdir(parents=True)
        path.write_bytes(b"%d" % n)
        lines.append(f"add {winebed.winpath(path)}")
    lines.append("close")
    code, out = run_driver(env, work, lines)
    assert code == 0, out[-2000:]
    assert out.count("added ") == count

    archive = zipcheck.read_archive(work / "many.zip")
    assert archive.zip64_end
    assert len(archive.entries) == count
    # only the end records are ZIP64: every entry is as within the limits
    assert all(e.needed == 20 and e.central_extra == b"" for e in archive.entries)
    assert archive.entries[-1].name == b"d65/f65539.txt"
    assert archive.end_record[8:12] == b"\xff\xff\xff\xff"
    contents = zipcheck.check_readers(work / "many.zip")
    assert len(contents) == count
    assert contents["d65/f65539.txt"] == [b"65539"]


def test_file_of_more_than_4_gib(env):
    work = winebed.scratch_dir("zip64-big")
    big = work / "big.bin"
    size = FOUR_GIB + 5000
    tail = b"the end of a file past 4 GiB " * 10
    with open(big, "wb") as f:  # sparse: zeros but for its tail
        f.truncate(size)
        f.seek(size - len(tail))
        f.write(tail)
    (work / "small.txt").write_bytes(b"after the big one")
    zip_path = work / "big.zip"
    try:
        code, out = run_driver(env, work, [
            f"create {winebed.winpath(zip_path)}", f"root {winebed.winpath(work)}",
            f"add {winebed.winpath(big)}",
            "password " + b"pw".hex(), f"add {winebed.winpath(big)}",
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
        zip_path.unlink(missing_ok=True)
