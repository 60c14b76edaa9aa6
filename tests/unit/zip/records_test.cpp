/*
 * Checks the ZIP records byte by byte at the offsets the format fixes: local header, central
 * header, data descriptor and end records. Entry supplies a record with fixed metadata and chosen
 * sizes and offset, the function under test turns it into a string, and Le reads numbers back out
 * of that string. Much of the checking is about the ZIP64 limits, where a value leaves its 16-bit
 * or 32-bit field for a 64-bit one.
 */
#include "ziprecords.h"

#include <gtest/gtest.h>

namespace {

// Reads a little-endian number by going from its last byte down to its first, so the bytes 50 4B
// 03 04 give 0x04034B50. The at() call throws when the record is too short, which fails the test
// instead of reading past the end.
uint64_t Le(const std::string &bytes, size_t offset, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(bytes.at(offset + i));
    return value;
}

// The compressed size comes first here, while the ZIP64 extra field stores the uncompressed size
// first. The name is 10 bytes long, which is the 10 in the expected lengths and offsets below.
ZipEntryRecord Entry(uint64_t compressed, uint64_t uncompressed, uint64_t offset, bool zip64Sizes = false)
{
    ZipEntryRecord e;
    e.name = "Data/x.txt";
    // The two flags are 1 and 8, so the headers must show 9.
    e.flags = kFlagEncrypted | kFlagDataDescriptor;
    e.method = kMethodDeflated;
    e.time = 0x6A35;
    e.date = 0x5921;
    e.crc = 0xCAFEBABE;
    e.compressedSize = compressed;
    e.uncompressedSize = uncompressed;
    e.localHeaderOffset = offset;
    e.externalAttributes = 0x20 | (0100664u << 16);
    e.zip64Sizes = zip64Sizes;
    return e;
}

TEST(ZipRecords, LocalHeaderWithinTheLimits)
{
    std::string h = LocalFileHeader(Entry(112, 100, 0));
    // 30 fixed bytes and the name, with no extra field.
    ASSERT_EQ(30u + 10u, h.size());
    EXPECT_EQ(0x04034B50u, Le(h, 0, 4));
    EXPECT_EQ(20u, Le(h, 4, 2));
    EXPECT_EQ(9u, Le(h, 6, 2));
    EXPECT_EQ(8u, Le(h, 8, 2));
    EXPECT_EQ(0x6A35u, Le(h, 10, 2));
    EXPECT_EQ(0x5921u, Le(h, 12, 2));
    EXPECT_EQ(0xCAFEBABEu, Le(h, 14, 4));
    EXPECT_EQ(112u, Le(h, 18, 4));
    EXPECT_EQ(100u, Le(h, 22, 4));
    EXPECT_EQ(10u, Le(h, 26, 2));
    EXPECT_EQ(0u, Le(h, 28, 2));
    EXPECT_EQ("Data/x.txt", h.substr(30));
}

TEST(ZipRecords, CentralHeaderWithinTheLimits)
{
    std::string h = CentralDirectoryHeader(Entry(112, 100, 0x12345678));
    ASSERT_EQ(46u + 10u, h.size());
    EXPECT_EQ(0x02014B50u, Le(h, 0, 4));
    EXPECT_EQ(20u, Le(h, 4, 2));  // made by: MS-DOS, 2.0
    EXPECT_EQ(20u, Le(h, 6, 2));
    EXPECT_EQ(9u, Le(h, 8, 2));
    EXPECT_EQ(112u, Le(h, 20, 4));
    EXPECT_EQ(100u, Le(h, 24, 4));
    EXPECT_EQ(0u, Le(h, 30, 2));  // extra
    EXPECT_EQ(0u, Le(h, 32, 2));  // comment
    EXPECT_EQ(0u, Le(h, 34, 2));  // disk
    EXPECT_EQ(0u, Le(h, 36, 2));  // internal attributes
    EXPECT_EQ(0x20u | (0100664u << 16), Le(h, 38, 4));
    EXPECT_EQ(0x12345678u, Le(h, 42, 4));
}

// Which values move into the central header's ZIP64 field, in the order the format gives.
TEST(ZipRecords, CentralZip64FieldHoldsExactlyTheLargeValues)
{
    // 5 GiB is 0x140000000, too large for a 32-bit field.
    const uint64_t G5 = 5ull << 30;
    const struct {
        uint64_t compressed, uncompressed, offset;
        // Expected 64-bit values in their stored order: uncompressed size, compressed size,
        // offset, leaving out those that fit.
        std::vector<uint64_t> extra;
        uint16_t version;
    } cases[] = {
        {G5 + 12, G5, 0, {G5, G5 + 12}, 45},
        {100, G5, 0, {G5}, 45},
        {10, 20, G5, {G5}, 45},
        {G5 + 1, G5, G5 * 2, {G5, G5 + 1, G5 * 2}, 45},
        {0xFFFFFFFEu, 0xFFFFFFFEu, 0xFFFFFFFEu, {}, 20},
        {0xFFFFFFFFu, 1, 0, {0xFFFFFFFFu}, 45},
    };
    for (const auto &c : cases) {
        std::string h = CentralDirectoryHeader(Entry(c.compressed, c.uncompressed, c.offset));
        SCOPED_TRACE(std::to_string(c.compressed) + "/" + std::to_string(c.uncompressed) + "@" +
                     std::to_string(c.offset));
        EXPECT_EQ(c.version, Le(h, 4, 2));
        EXPECT_EQ(c.version, Le(h, 6, 2));
        // 0xFFFFFFFF in a 32-bit field means that the real value is in the ZIP64 field. A value of
        // exactly 0xFFFFFFFF therefore has to move there too, and 0xFFFFFFFE is the largest that
        // stays.
        EXPECT_EQ(c.compressed >= 0xFFFFFFFFu ? 0xFFFFFFFFu : c.compressed, Le(h, 20, 4));
        EXPECT_EQ(c.uncompressed >= 0xFFFFFFFFu ? 0xFFFFFFFFu : c.uncompressed, Le(h, 24, 4));
        EXPECT_EQ(c.offset >= 0xFFFFFFFFu ? 0xFFFFFFFFu : c.offset, Le(h, 42, 4));
        // Two bytes of id, two of length, then 8 for each value: three values take 28 bytes, and
        // no values mean no field at all.
        size_t extraLength = c.extra.empty() ? 0 : 4 + 8 * c.extra.size();
        ASSERT_EQ(extraLength, Le(h, 30, 2));
        ASSERT_EQ(46 + 10 + extraLength, h.size());
        if (extraLength) {
            // The extra field follows the 46 fixed bytes and the name, so it starts at 56 and its
            // values at 60.
            EXPECT_EQ(1u, Le(h, 56, 2));
            EXPECT_EQ(8 * c.extra.size(), Le(h, 58, 2));
            for (size_t i = 0; i < c.extra.size(); ++i)
                EXPECT_EQ(c.extra[i], Le(h, 60 + 8 * i, 8));
        }
    }
}

TEST(ZipRecords, LocalHeaderAndDescriptorWithZip64Sizes)
{
    const uint64_t G5 = 5ull << 30;
    ZipEntryRecord e = Entry(G5 + 12, G5, 0, true);
    std::string h = LocalFileHeader(e);
    // The local ZIP64 field carries both sizes: 4 + 16 = 20 bytes, starting at 30 + 10 = 40.
    ASSERT_EQ(30u + 10u + 20u, h.size());
    EXPECT_EQ(45u, Le(h, 4, 2));
    EXPECT_EQ(0xFFFFFFFFu, Le(h, 18, 4));
    EXPECT_EQ(0xFFFFFFFFu, Le(h, 22, 4));
    EXPECT_EQ(20u, Le(h, 28, 2));
    EXPECT_EQ(1u, Le(h, 40, 2));
    EXPECT_EQ(16u, Le(h, 42, 2));
    EXPECT_EQ(G5, Le(h, 44, 8));
    EXPECT_EQ(G5 + 12, Le(h, 52, 8));

    std::string d = DataDescriptor(e);
    // Signature and CRC-32 take 8 bytes and the two sizes 8 each. The descriptor puts the
    // compressed size first, the reverse of the ZIP64 field above. With 32-bit sizes it shrinks to
    // 16 bytes.
    ASSERT_EQ(24u, d.size());
    EXPECT_EQ(0x08074B50u, Le(d, 0, 4));
    EXPECT_EQ(G5 + 12, Le(d, 8, 8));
    EXPECT_EQ(G5, Le(d, 16, 8));

    std::string small = DataDescriptor(Entry(112, 100, 0));
    ASSERT_EQ(16u, small.size());
    EXPECT_EQ(0xCAFEBABEu, Le(small, 4, 4));
    EXPECT_EQ(112u, Le(small, 8, 4));
    EXPECT_EQ(100u, Le(small, 12, 4));

    // A header at 4 GiB or beyond needs version 4.5 but keeps its sizes in the 32-bit fields.
    std::string far = LocalFileHeader(Entry(112, 100, G5));
    EXPECT_EQ(40u, far.size());
    EXPECT_EQ(45u, Le(far, 4, 2));
}

TEST(ZipRecords, EndRecords)
{
    const uint64_t G5 = 5ull << 30;
    const struct {
        uint64_t count, offset, size;
        bool zip64;
    } cases[] = {
        {0, 0, 0, false},
        {3, 1000, 200, false},
        {65535, 0xFFFFFFFEu - 10, 10, false},
        {65536, 1000, 200, true},
        {3, G5, 200, true},
        {3, 0xFFFFFFFFu, 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " entries at " + std::to_string(c.offset));
        std::string r = EndRecords(c.count, c.offset, c.size);
        // The ZIP64 end record (56 bytes) and its locator (20) come before the ordinary 22-byte
        // end record, which then starts at 76.
        size_t end = c.zip64 ? 56 + 20 : 0;
        ASSERT_EQ(end + 22, r.size());
        EXPECT_EQ(0x06054B50u, Le(r, end, 4));
        // A count of 65535 is still written without ZIP64 records; 65536 is the first that needs
        // them.
        uint64_t count16 = c.count > 0xFFFF ? 0xFFFF : c.count;
        EXPECT_EQ(count16, Le(r, end + 8, 2));
        EXPECT_EQ(count16, Le(r, end + 10, 2));
        EXPECT_EQ(c.size, Le(r, end + 12, 4));
        EXPECT_EQ(c.offset >= 0xFFFFFFFFu ? 0xFFFFFFFFu : c.offset, Le(r, end + 16, 4));
        EXPECT_EQ(0u, Le(r, end + 20, 2));
        if (c.zip64) {
            EXPECT_EQ(0x06064B50u, Le(r, 0, 4));
            // The record's own length leaves out the signature and the length field: 56 - 12 = 44.
            EXPECT_EQ(44u, Le(r, 4, 8));
            EXPECT_EQ(45u, Le(r, 12, 2));
            EXPECT_EQ(45u, Le(r, 14, 2));
            EXPECT_EQ(c.count, Le(r, 24, 8));
            EXPECT_EQ(c.count, Le(r, 32, 8));
            EXPECT_EQ(c.size, Le(r, 40, 8));
            EXPECT_EQ(c.offset, Le(r, 48, 8));
            EXPECT_EQ(0x07064B50u, Le(r, 56, 4));
            // The ZIP64 end record starts right after the central directory, so the locator must
            // point to offset + size. In the last row that is 0xFFFFFFFF + 1, just past 32 bits.
            EXPECT_EQ(c.offset + c.size, Le(r, 64, 8));
            EXPECT_EQ(1u, Le(r, 72, 4));
        }
    }
}

} // namespace
