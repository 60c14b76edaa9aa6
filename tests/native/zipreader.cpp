/*
 * Checks a ZIP archive held in one string, starting from its end and stopping at the first thing
 * that does not fit. ReadZip takes the directory's place and count from the end record, or from
 * the ZIP64 records when a field is at its limit, then walks the central headers with one Bytes
 * cursor and opens others on local headers and descriptors. Zip64Extra completes the sizes of both
 * headers before they are compared, and Inflate unpacks deflated data. Bytes does not check its
 * own reads, so a Has call or a known length must come first.
 */
#include "zipreader.h"

#include <zlib.h>

namespace {

// A little-endian cursor over a string it does not own: the string must outlive it, and several
// cursors may stand on the same one.
class Bytes {
public:
    Bytes(const std::string &data, size_t at) : m_data(data), m_at(at) {}
    // Compares before it subtracts: with 10 bytes and the cursor at 12, 10 - 12 would wrap to a
    // huge count and pass.
    bool Has(size_t n) const { return m_at <= m_data.size() && m_data.size() - m_at >= n; }
    uint16_t U16()
    {
        uint16_t v = static_cast<uint16_t>(Byte(0) | Byte(1) << 8);
        m_at += 2;
        return v;
    }
    uint32_t U32()
    {
        uint32_t v = Byte(0) | Byte(1) << 8 | Byte(2) << 16 | static_cast<uint32_t>(Byte(3)) << 24;
        m_at += 4;
        return v;
    }
    uint64_t U64()
    {
        // The low half is read in its own statement because the operands of | have no fixed order
        // of evaluation, and each U32 moves the cursor.
        uint64_t low = U32();
        return low | static_cast<uint64_t>(U32()) << 32;
    }
    std::string Text(size_t n)
    {
        // substr shortens its result when the data ends early and throws when the start is past
        // the end, while m_at moves by the full n; call Has(n) first.
        std::string s = m_data.substr(m_at, n);
        m_at += n;
        return s;
    }
    size_t At() const { return m_at; }

private:
    // Without the cast to unsigned char, a byte of 0x80 or more would be sign-extended where char
    // is signed and spoil the higher bits.
    uint32_t Byte(size_t i) const { return static_cast<unsigned char>(m_data[m_at + i]); }
    const std::string &m_data;
    size_t m_at;
};

struct Sizes {
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    uint64_t offset = 0;
};

// Takes 64-bit values from a ZIP64 extra field for the 32-bit fields that hold 0xFFFFFFFF.
bool Zip64Extra(const std::string &extra, Sizes &sizes, bool wantOffset)
{
    Bytes in(extra, 0);
    while (in.Has(4)) {
        uint16_t id = in.U16();
        uint16_t length = in.U16();
        if (!in.Has(length))
            return false;
        if (id != 1) {
            in.Text(length);
            continue;
        }
        // A second cursor reads the values from where the record's content begins.
        Bytes field(extra, in.At());
        // The order is fixed: uncompressed, compressed, offset, and a value is there only for a
        // field at its limit. If just the offset is 0xFFFFFFFF, the first 8 bytes are the offset.
        if (sizes.uncompressed == 0xFFFFFFFFu) {
            if (!field.Has(8))
                return false;
            sizes.uncompressed = field.U64();
        }
        if (sizes.compressed == 0xFFFFFFFFu) {
            if (!field.Has(8))
                return false;
            sizes.compressed = field.U64();
        }
        // A local header has no offset field, so its caller passes false and sizes.offset stays 0.
        if (wantOffset && sizes.offset == 0xFFFFFFFFu) {
            if (!field.Has(8))
                return false;
            sizes.offset = field.U64();
        }
        return true;
    }
    // Without a ZIP64 record the sizes are right only if no wanted field asks for one.
    return sizes.compressed != 0xFFFFFFFFu && sizes.uncompressed != 0xFFFFFFFFu &&
           (!wantOffset || sizes.offset != 0xFFFFFFFFu);
}

bool Inflate(const std::string &data, uint64_t size, std::string &out, std::string &error)
{
    z_stream z = {};
    // Negative window bits select raw deflate: ZIP data carries no zlib header or checksum.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        error = "inflateInit2 failed";
        return false;
    }
    out.assign(size, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef *>(&out[0]);
    z.avail_out = static_cast<uInt>(size);
    // One byte of room more: a stream that would give more than its size shows it.
    char extra = 0;
    int result = inflate(&z, Z_FINISH);
    // The output is full but the end of the stream has not been seen. If the stated size is 5 and
    // the stream gives 6 bytes, this second call writes one into extra, total_out becomes 6 and
    // the test below fails.
    if (result == Z_BUF_ERROR && z.avail_out == 0) {
        z.next_out = reinterpret_cast<Bytef *>(&extra);
        z.avail_out = 1;
        result = inflate(&z, Z_FINISH);
    }
    // avail_in must be 0 too, so bytes left over after the stream's end count as an error.
    bool whole = result == Z_STREAM_END && z.total_out == size && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole)
        error = "the data does not inflate to its size (zlib " + std::to_string(result) + ")";
    return whole;
}

} // namespace

// On failure, entries keeps those that passed before the bad one; error is written only on
// failure.
bool ReadZip(const std::string &archive, std::vector<ReadZipEntry> &entries, std::string &error)
{
    entries.clear();
    if (archive.size() < 22) {
        error = "shorter than an end record";
        return false;
    }
    // The writer leaves no comment: the end record is the last 22 bytes.
    Bytes end(archive, archive.size() - 22);
    // Signatures are read as little-endian numbers: this one is the bytes 50 4b 05 06.
    if (end.U32() != 0x06054b50) {
        error = "no end record at the end";
        return false;
    }
    uint16_t disk = end.U16();
    uint16_t directoryDisk = end.U16();
    uint64_t countHere = end.U16();
    uint64_t count = end.U16();
    uint64_t directorySize = end.U32();
    uint64_t directoryOffset = end.U32();
    uint16_t commentLength = end.U16();
    size_t directoryEnd = archive.size() - 22;
    if (count == 0xFFFF || directorySize == 0xFFFFFFFFu || directoryOffset == 0xFFFFFFFFu) {
        // The ZIP64 end record and its locator sit before the end record.
        if (directoryEnd < 20 + 56) {
            error = "no room for the ZIP64 end records";
            return false;
        }
        // The locator takes the 20 bytes before the end record, and the ZIP64 end record the 56
        // before that.
        Bytes locator(archive, directoryEnd - 20);
        if (locator.U32() != 0x07064b50) {
            error = "no ZIP64 locator";
            return false;
        }
        locator.U32();
        uint64_t at = locator.U64();
        // This exact match also guarantees that the 56 bytes read below lie inside the archive.
        if (at != directoryEnd - 20 - 56) {
            error = "the ZIP64 end record is not where its locator says";
            return false;
        }
        Bytes zip64(archive, at);
        if (zip64.U32() != 0x06064b50) {
            error = "no ZIP64 end record";
            return false;
        }
        // Steps over 20 bytes (record size, two versions, two disk numbers) to reach the four
        // 64-bit fields.
        zip64.U64();
        zip64.U16();
        zip64.U16();
        zip64.U32();
        zip64.U32();
        countHere = zip64.U64();
        count = zip64.U64();
        directorySize = zip64.U64();
        directoryOffset = zip64.U64();
        // The directory must now end at the ZIP64 record instead of the end record.
        directoryEnd = at;
    }
    if (disk != 0 || directoryDisk != 0 || countHere != count || commentLength != 0) {
        error = "end record: disks, counts or comment wrong";
        return false;
    }
    // With no ZIP64 records in a 200-byte archive, the end record begins at 178, so a directory of
    // 60 bytes must start at 118.
    if (directoryOffset + directorySize != directoryEnd) {
        error = "the central directory does not end where the end records begin";
        return false;
    }
    Bytes central(archive, directoryOffset);
    // Where the next local header must begin; each entry moves it past its data and descriptor.
    uint64_t nextLocal = 0;
    for (uint64_t i = 0; i < count; ++i) {
        // 46 bytes is the fixed part of a central header, so the reads up to the offset field need
        // no further check.
        if (!central.Has(46) || central.U32() != 0x02014b50) {
            error = "central header " + std::to_string(i) + " missing";
            return false;
        }
        ReadZipEntry entry;
        central.U16(); // version made by
        central.U16(); // version needed
        entry.flags = central.U16();
        entry.method = central.U16();
        entry.time = central.U16();
        entry.date = central.U16();
        entry.crc = central.U32();
        Sizes sizes;
        sizes.compressed = central.U32();
        sizes.uncompressed = central.U32();
        uint16_t nameLength = central.U16();
        uint16_t extraLength = central.U16();
        uint16_t entryCommentLength = central.U16();
        central.U16(); // disk
        central.U16(); // internal attributes
        entry.externalAttributes = central.U32();
        sizes.offset = central.U32();
        if (!central.Has(size_t(nameLength) + extraLength + entryCommentLength)) {
            error = "central header " + std::to_string(i) + " runs past the directory";
            return false;
        }
        entry.name = central.Text(nameLength);
        std::string extra = central.Text(extraLength);
        // Read only to move the cursor to the next central header.
        central.Text(entryCommentLength);
        if (!Zip64Extra(extra, sizes, true)) {
            error = entry.name + ": ZIP64 field wrong";
            return false;
        }
        if (sizes.offset != nextLocal) {
            error = entry.name + ": not right after the entry before it";
            return false;
        }

        Bytes local(archive, sizes.offset);
        if (!local.Has(30) || local.U32() != 0x04034b50) {
            error = entry.name + ": no local header";
            return false;
        }
        local.U16();
        uint16_t localFlags = local.U16();
        uint16_t localMethod = local.U16();
        uint16_t localTime = local.U16();
        uint16_t localDate = local.U16();
        uint32_t localCrc = local.U32();
        Sizes localSizes;
        localSizes.compressed = local.U32();
        localSizes.uncompressed = local.U32();
        uint16_t localNameLength = local.U16();
        uint16_t localExtraLength = local.U16();
        if (!local.Has(size_t(localNameLength) + localExtraLength)) {
            error = entry.name + ": local header runs past the archive";
            return false;
        }
        std::string localName = local.Text(localNameLength);
        std::string localExtra = local.Text(localExtraLength);
        // Zip64Extra must run first, as it replaces the limit values in localSizes that are
        // compared after it. The CRC-32 and sizes must agree even when a data descriptor follows.
        if (!Zip64Extra(localExtra, localSizes, false) || localName != entry.name || localFlags != entry.flags ||
            localMethod != entry.method || localTime != entry.time || localDate != entry.date ||
            localCrc != entry.crc || localSizes.compressed != sizes.compressed ||
            localSizes.uncompressed != sizes.uncompressed) {
            error = entry.name + ": local header differs from the central one";
            return false;
        }
        size_t dataAt = local.At();
        // dataAt cannot exceed the archive's size after the Has checks, so the subtraction does
        // not wrap, whereas adding a huge compressed size to dataAt could.
        if (archive.size() - dataAt < sizes.compressed) {
            error = entry.name + ": data runs past the archive";
            return false;
        }
        std::string data = archive.substr(dataAt, sizes.compressed);
        nextLocal = dataAt + sizes.compressed;
        if (entry.flags & 0x0008) {
            // The data descriptor: signature, CRC-32, sizes (8 bytes each with a ZIP64 field).
            Bytes descriptor(archive, nextLocal);
            // Looks for id 1 in the first record of the local extra field only; a ZIP64 record
            // behind another one would not count as wide.
            bool wide = localExtra.size() >= 4 && localExtra[0] == 1 && localExtra[1] == 0;
            size_t length = wide ? 24 : 16;
            // || goes from left to right, so the fields are read in their stored order, and only
            // once Has has passed. The length is 4 + 4 + 8 + 8 = 24 or 4 + 4 + 4 + 4 = 16.
            if (!descriptor.Has(length) || descriptor.U32() != 0x08074b50 || descriptor.U32() != entry.crc ||
                (wide ? descriptor.U64() : descriptor.U32()) != sizes.compressed ||
                (wide ? descriptor.U64() : descriptor.U32()) != sizes.uncompressed) {
                error = entry.name + ": data descriptor wrong";
                return false;
            }
            nextLocal += length;
        }
        // Bit 0 marks encryption: such an entry skips the method, size and CRC-32 checks on its
        // content.
        if (!(entry.flags & 0x0001)) {
            if (entry.method == 8) {
                if (!Inflate(data, sizes.uncompressed, entry.content, error)) {
                    error = entry.name + ": " + error;
                    return false;
                }
            } else if (entry.method == 0) {
                if (sizes.compressed != sizes.uncompressed) {
                    error = entry.name + ": stored with two sizes";
                    return false;
                }
                entry.content = data;
            } else {
                error = entry.name + ": method " + std::to_string(entry.method);
                return false;
            }
            // The inner call returns zlib's starting value, 0, so an empty file must state a
            // CRC-32 of 0.
            uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(entry.content.data()),
                              static_cast<uInt>(entry.content.size()));
            if (crc != entry.crc) {
                error = entry.name + ": CRC-32 differs";
                return false;
            }
        }
        entries.push_back(entry);
    }
    // Catches a count that is too low: headers left over would keep the cursor short of the
    // directory's end.
    if (central.At() != directoryOffset + directorySize) {
        error = "the central directory holds more than its entries";
        return false;
    }
    // With no entries nextLocal is still 0, so the directory offset must be 0 as well.
    if (nextLocal != directoryOffset) {
        error = "bytes between the last entry and the central directory";
        return false;
    }
    return true;
}
