"""A small application directory with every kind of file the archive rules care about, and what
its entries must look like."""
import os
import random
import time
from dataclasses import dataclass
from pathlib import Path

MODE_PLAIN, MODE_READONLY, MODE_HIDDEN = 0o100664, 0o100444, 0o100220


@dataclass
class SampleFile:
    rel: str            # path below the tree's root, "/" separators, as Python writes it
    content: bytes
    entry: bytes        # expected entry name (OEM code page 437)
    mode: int = MODE_PLAIN
    mtime: tuple = None  # local time to set (year, month, day, hour, minute, second)
    stored_time: tuple = None  # what the archive must hold for it

    @property
    def size(self):
        return len(self.content)


def _local_timestamp(t):
    return time.mktime((*t, 0, 0, -1))


def sample_files():
    rnd = random.Random(1234)
    text = b"".join(b"line %06d of the application log, nothing to see here\r\n" % i for i in range(20000))
    return [
        SampleFile("Data/app.log", text, b"Data/app.log"),
        SampleFile("Data/Sub/random.bin", rnd.randbytes(300_000), b"Data/Sub/random.bin"),
        SampleFile("Data/Sub/Deeper/block-64k-1.bin", rnd.randbytes(65535), b"Data/Sub/Deeper/block-64k-1.bin"),
        SampleFile("Data/Sub/Deeper/block-64k.bin", bytes(65536), b"Data/Sub/Deeper/block-64k.bin"),
        SampleFile("Data/Sub/Deeper/block-64k+1.bin", b"ab" * 32768 + b"c", b"Data/Sub/Deeper/block-64k+1.bin"),
        SampleFile("empty.dat", b"", b"empty.dat"),
        SampleFile("one.bin", b"1", b"one.bin"),
        SampleFile("four.bin", b"\x00\xff\x10\x80", b"four.bin"),
        SampleFile("five.txt", b"12345", b"five.txt"),
        SampleFile(".settings.cfg", b"[hidden]\r\nkey=1\r\n", b".settings.cfg", MODE_HIDDEN),
        SampleFile("readonly.ini", b"[Launcher]\r\nPreventExecution=0\r\n", b"readonly.ini", MODE_READONLY),
        SampleFile("Data/caf\u00e9 cr\u00e8me.txt", b"non-ASCII name\r\n", b"Data/caf\x82 cr\x8ame.txt"),
        SampleFile("Data/old.txt", b"written in 1975\r\n", b"Data/old.txt",
                   mtime=(1975, 6, 15, 12, 30, 45), stored_time=(1980, 6, 15, 12, 30, 44)),
        SampleFile("Data/odd.txt", b"odd second\r\n", b"Data/odd.txt",
                   mtime=(2021, 3, 4, 5, 6, 7), stored_time=(2021, 3, 4, 5, 6, 6)),
    ]


def make_tree(root):
    """Writes the sample files below root; returns them."""
    files = sample_files()
    for f in files:
        path = Path(root) / f.rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(f.content)
        if f.mtime:
            stamp = _local_timestamp(f.mtime)
            os.utime(path, (stamp, stamp))
        if f.mode == MODE_READONLY:
            path.chmod(0o444)
    return files


def check_entry(entry, f, encrypted):
    """The fields fixed for one entry of an archive within the format's limits."""
    what = f.rel
    assert entry.name == f.entry, what
    assert (entry.made_by, entry.needed, entry.local_needed) == (20, 20, 20), what
    assert entry.central_extra == b"" and entry.local_extra == b"", what
    encrypted = encrypted and f.size > 0
    assert entry.flags == (9 if encrypted else 0), what
    assert bool(entry.descriptor) == encrypted, what
    assert entry.method == (0 if f.size < 5 else 8), what
    assert entry.size == f.size, what
    if entry.method == 0:
        assert entry.compressed == f.size + (12 if encrypted else 0), what
    assert entry.mode == f.mode, f"{what}: mode {entry.mode:o}"
    expected_attributes = {MODE_PLAIN: 0x20, MODE_READONLY: 0x21, MODE_HIDDEN: 0x22}[f.mode]
    assert entry.attributes == expected_attributes, f"{what}: attributes {entry.attributes:#x}"
    if f.stored_time:
        assert entry.dos_time == f.stored_time, what
    else:
        assert entry.dos_time[5] % 2 == 0 and entry.dos_time[0] >= 2020, what
