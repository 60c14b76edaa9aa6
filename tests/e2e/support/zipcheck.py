"""Reading our archives the way users' tools do, and byte by byte.

read_archive() parses the records the format defines (central directory, every local header, data
descriptors, ZIP64 records) and asserts their consistency; check_readers() runs unzip -t, 7z t
and Python's zipfile over the archive and returns the entries' contents as zipfile reads them.
"""
import struct
import subprocess
import zipfile
from dataclasses import dataclass, field
from pathlib import Path


LIMIT32 = 0xFFFFFFFF
ZIP64_TAG, AES_TAG = 0x0001, 0x9901


@dataclass
class Entry:
    name: bytes
    made_by: int
    needed: int
    flags: int
    method: int
    time: int
    date: int
    crc: int
    compressed: int
    size: int
    offset: int
    external: int
    central_extra: bytes
    local_extra: bytes = b""
    descriptor: bytes = b""
    local_needed: int = 0

    @property
    def aes(self):
        """(vendor version, vendor id, strength, real method) of an AES entry's field, else None."""
        data = _extra_fields(self.central_extra).get(AES_TAG)
        return struct.unpack("<H2sBH", data) if data is not None else None

    @property
    def mode(self):
        return self.external >> 16

    @property
    def attributes(self):
        return self.external & 0xFFFF

    @property
    def dos_time(self):
        """(year, month, day, hour, minute, second) as stored."""
        d, t = self.date, self.time
        return (1980 + (d >> 9), (d >> 5) & 15, d & 31, t >> 11, (t >> 5) & 63, (t & 31) * 2)


@dataclass
class Archive:
    entries: list
    zip64_end: bool
    size: int
    end_record: bytes = field(repr=False, default=b"")


def _extra_fields(extra):
    """{tag: data} of an extra block; only the ZIP64 field and then the AES field may appear."""
    fields, pos = {}, 0
    while pos < len(extra):
        tag, length = struct.unpack_from("<HH", extra, pos)
        fields[tag] = extra[pos + 4:pos + 4 + length]
        pos += 4 + length
    assert pos == len(extra), f"extra block {extra!r} overruns"
    assert list(fields) in ([], [ZIP64_TAG], [AES_TAG], [ZIP64_TAG, AES_TAG]), f"extra block {extra!r}"
    return fields


def _zip64_values(extra, wanted):
    """The values of the ZIP64 field (tag 1) in an extra block, in order, as many as wanted."""
    pos = 0
    while pos + 4 <= len(extra):
        tag, length = struct.unpack_from("<HH", extra, pos)
        if tag == 1:
            return list(struct.unpack_from("<%dQ" % wanted, extra, pos + 4))
        pos += 4 + length
    raise AssertionError(f"no ZIP64 field in extra {extra!r}")


def read_archive(path):
    data = Path(path).read_bytes()
    end = data.rfind(b"PK\x05\x06")
    assert end >= 0 and end == len(data) - 22, "end record not last, or an archive comment"
    _, disk, cd_disk, count_disk, count, cd_size, cd_offset, comment = struct.unpack_from("<IHHHHIIH", data, end)
    assert (disk, cd_disk, comment) == (0, 0, 0)
    assert count_disk == count
    zip64_end = data[end - 20:end - 16] == b"PK\x06\x07"
    if zip64_end:
        _, locator_disk, z64_offset, disks = struct.unpack_from("<IIQI", data, end - 20)
        assert (locator_disk, disks) == (0, 1)
        sig, rest, made, needed, d1, d2, n1, n2, size64, offset64 = struct.unpack_from("<IQHHIIQQQQ", data, z64_offset)
        assert (sig, rest, made, needed, d1, d2) == (0x06064B50, 44, 45, 45, 0, 0)
        assert n1 == n2 and z64_offset == offset64 + size64
        assert count == (0xFFFF if n1 > 0xFFFF else n1)
        assert cd_size == (LIMIT32 if size64 >= LIMIT32 else size64)
        assert cd_offset == (LIMIT32 if offset64 >= LIMIT32 else offset64)
        count, cd_size, cd_offset = n1, size64, offset64
    else:
        assert count < 0x10000
    entries = []
    pos = cd_offset
    for _ in range(count):
        (sig, made_by, needed, flags, method, time, date, crc, csize, usize, nlen, xlen, clen, dstart,
         internal, external, offset) = struct.unpack_from("<IHHHHHHIIIHHHHHII", data, pos)
        assert sig == 0x02014B50
        assert (clen, dstart, internal) == (0, 0, 0)
        name = data[pos + 46:pos + 46 + nlen]
        extra = data[pos + 46 + nlen:pos + 46 + nlen + xlen]
        big = [v for v in (usize, csize, offset) if v == LIMIT32]
        if big:
            values = iter(_zip64_values(extra, len(big)))
            usize = next(values) if usize == LIMIT32 else usize
            csize = next(values) if csize == LIMIT32 else csize
            offset = next(values) if offset == LIMIT32 else offset
        else:
            assert ZIP64_TAG not in _extra_fields(extra), f"{name!r}: unexpected ZIP64 field"
        entries.append(Entry(name, made_by, needed, flags, method, time, date, crc, csize, usize,
                             offset, external, extra))
        pos += 46 + nlen + xlen
    assert pos == cd_offset + cd_size
    for e in entries:
        _check_local(data, e)
    return Archive(entries, zip64_end, len(data), data[end:])


def _check_local(data, e):
    (sig, needed, flags, method, time, date, crc, csize, usize, nlen, xlen) = struct.unpack_from("<IHHHHHIIIHH", data, e.offset)
    assert sig == 0x04034B50, f"{e.name!r}: no local header at {e.offset}"
    name = data[e.offset + 30:e.offset + 30 + nlen]
    e.local_extra = data[e.offset + 30 + nlen:e.offset + 30 + nlen + xlen]
    e.local_needed = needed
    assert (name, flags, method, time, date, crc) == (e.name, e.flags, e.method, e.time, e.date, e.crc), e.name
    local_zip64 = ZIP64_TAG in _extra_fields(e.local_extra)
    assert _extra_fields(e.local_extra).get(AES_TAG) == _extra_fields(e.central_extra).get(AES_TAG), e.name
    if local_zip64:
        assert (csize, usize) == (LIMIT32, LIMIT32)
        usize, csize = _zip64_values(e.local_extra, 2)
    assert (csize, usize) == (e.compressed, e.size), f"{e.name!r}: local header not updated"
    data_end = e.offset + 30 + nlen + xlen + e.compressed
    if e.flags & 8:
        wide = local_zip64
        length = 24 if wide else 16
        e.descriptor = data[data_end:data_end + length]
        fmt = "<IIQQ" if wide else "<IIII"
        assert struct.unpack(fmt, e.descriptor) == (0x08074B50, e.crc, e.compressed, e.size), e.name


def files_past_4_gib(work):
    """work/big.bin, 4 GiB + 5000 bytes, sparse (zeros but for its tail), and work/small.txt;
    returns big.bin's path and size."""
    big = Path(work) / "big.bin"
    size = (4 << 30) + 5000
    tail = b"the end of a file past 4 GiB " * 10
    with open(big, "wb") as f:
        f.truncate(size)
        f.seek(size - len(tail))
        f.write(tail)
    (Path(work) / "small.txt").write_bytes(b"after the big one")
    return big, size


def check_readers(path, password=None):
    """Tests the archive with unzip, 7z and Python's zipfile; returns {name: bytes} from zipfile."""
    path = str(path)
    unzip = ["unzip", "-t"] + (["-P", password] if password else []) + [path]
    result = subprocess.run(unzip, capture_output=True, stdin=subprocess.DEVNULL, timeout=900)
    assert result.returncode == 0, b"unzip -t:\n" + result.stdout[-3000:] + result.stderr[-3000:]
    seven = ["7z", "t", "-bd"] + ([b"-p" + password] if password else []) + [path]
    result = subprocess.run(seven, capture_output=True, stdin=subprocess.DEVNULL, timeout=900)
    assert result.returncode == 0 and b"Everything is Ok" in result.stdout, b"7z t:\n" + result.stdout[-3000:]
    contents = {}
    with zipfile.ZipFile(path) as z:
        if password:
            z.setpassword(password)
        assert z.testzip() is None
        for info in z.infolist():
            if info.file_size <= 64 << 20:  # big entries are only tested (in pieces) above
                contents.setdefault(info.filename, []).append(z.read(info))
    return contents
