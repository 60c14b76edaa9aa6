/*
 * Reads a finished ZIP archive back and stops at the first thing wrong, told as an entry name and
 * a reason. The end records lead to the central directory, which is held in memory while each
 * entry's local header, data and data descriptor are read in file order. Entries must follow one
 * another without gaps from offset 0 to the directory, so a running end offset ties each to the
 * next. Given the writer's records, the headers and end records are rebuilt and compared with the
 * file. Reads go through one CArchiveReader, whose single buffered block favours ascending
 * offsets.
 */
#include "zipverify.h"

#include "zipcipher.h"
#include "ziprecords.h"

#include "exception.h"

#include <zlib.h>

#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// An entry's name in UTF-8, for the text of a failure: stored in the OEM code page unless the
// language-encoding flag says UTF-8.
std::string NameInUtf8(const std::string &stored, bool utf8)
{
    return utf8 ? stored : RecodedText(stored, CP_OEMCP, CP_UTF8);
}

const uint32_t kLocalSignature = 0x04034B50;
const uint32_t kCentralSignature = 0x02014B50;
const uint32_t kEndSignature = 0x06054B50;
const uint32_t kZip64EndSignature = 0x06064B50;
const uint32_t kZip64LocatorSignature = 0x07064B50;
const uint32_t kDescriptorSignature = 0x08074B50;
const size_t kLocalFixed = 30;
const size_t kCentralFixed = 46;
const size_t kEndFixed = 22;
const size_t kTraditionalHeader = 12;
const size_t kBlock = 65536;

// Builds the value byte by byte, low byte first, so p needs no alignment: the bytes 34 12 give
// 0x1234. The caller must have made sure that the bytes are there, as for the two functions below.
uint16_t Get16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Get32(const uint8_t *p)
{
    // The casts come before the shifts because a byte of 0x80 or more, promoted to int and shifted
    // by 24, would run into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t Get64(const uint8_t *p)
{
    return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}

// The archive, read in aligned blocks of kReadBlock bytes into a page-aligned buffer: what a
// handle opened without the system's cache needs (offsets and lengths whole sectors), and as
// good for any other handle.
class CArchiveReader {
public:
    // Must stay a multiple of the disk's sector size, since both the offsets and the lengths of
    // the reads are made from it.
    static const size_t kReadBlock = 1 << 20;

    using Progress = std::function<void(uint64_t done, uint64_t size)>;

    // The handle stays the caller's: the destructor frees only the buffer. If VirtualAlloc fails
    // the buffer is null, which is not told here but makes each later Load, and so each read,
    // return false.
    CArchiveReader(HANDLE file, uint64_t size, Progress progress)
        : m_file(file), m_size(size), m_progress(std::move(progress)), m_buffer(static_cast<uint8_t *>(
                            VirtualAlloc(nullptr, kReadBlock, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)))
    {
    }
    ~CArchiveReader()
    {
        if (m_buffer != nullptr)
            VirtualFree(m_buffer, 0, MEM_RELEASE);
    }
    CArchiveReader(const CArchiveReader &) = delete;
    CArchiveReader &operator=(const CArchiveReader &) = delete;

    HANDLE Handle() const { return m_file; }
    // From now on each block read is reported (the entries, read in order, after the end
    // records and the central directory).
    void ReportFromNowOn() { m_reporting = true; }

    // Copies a range of any alignment by walking the blocks it touches. Reading 10 bytes at offset
    // 1048570 takes 6 from the block at 0, loads the block at 1048576 and takes 4 from it. On
    // false the buffer may be partly filled.
    bool ReadAt(uint64_t offset, void *buffer, size_t length)
    {
        uint8_t *p = static_cast<uint8_t *>(buffer);
        while (length > 0) {
            uint64_t block = offset / kReadBlock * kReadBlock;
            if (!m_loaded || block != m_blockOffset) {
                if (!Load(block))
                    return false;
            }
            uint64_t within = offset - m_blockOffset;
            // Checked before the subtraction below, which would wrap for an offset past the
            // block's length; it also ends the loop when a block came back with 0 bytes.
            if (within >= m_blockLength)
                return false; // past the end of the file
            size_t take = static_cast<size_t>(m_blockLength - within);
            if (take > length)
                take = length;
            memcpy(p, m_buffer + within, take);
            p += take;
            offset += take;
            length -= take;
        }
        return true;
    }

private:
    bool Load(uint64_t block)
    {
        // Cleared first, so that after a failed read, which may have overwritten part of the
        // buffer, the old block is not taken for a valid one.
        m_loaded = false;
        if (m_buffer == nullptr)
            return false;
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(block);
        DWORD got = 0;
        // A whole block is asked for even at the end of the file, which keeps the length
        // sector-aligned; the read then succeeds with a smaller count in got.
        if (!SetFilePointerEx(m_file, at, nullptr, FILE_BEGIN) ||
            !ReadFile(m_file, m_buffer, static_cast<DWORD>(kReadBlock), &got, nullptr))
            return false;
        m_blockOffset = block;
        m_blockLength = got;
        m_loaded = true;
        if (m_progress && m_reporting) {
            // The entries are read in order: the furthest block read tells how far it is.
            uint64_t end = block + got;
            // Going back to an earlier block, as the comparison with the written records does,
            // reports nothing, so the figure only grows.
            if (end > m_furthest) {
                m_furthest = end;
                m_progress(end < m_size ? end : m_size, m_size);
            }
        }
        return true;
    }

    HANDLE m_file;
    uint64_t m_size;
    Progress m_progress;
    uint64_t m_furthest = 0;
    bool m_reporting = false;
    uint8_t *m_buffer;
    bool m_loaded = false;
    uint64_t m_blockOffset = 0;
    uint64_t m_blockLength = 0;
};

bool ReadAt(CArchiveReader &file, uint64_t offset, void *buffer, size_t length)
{
    return file.ReadAt(offset, buffer, length);
}

// Whether the archive's bytes at `offset` are `meant`.
bool BytesAre(CArchiveReader &file, uint64_t offset, const std::string &meant)
{
    std::string found(meant.size(), '\0');
    return meant.empty() || (ReadAt(file, offset, &found[0], found.size()) && found == meant);
}

// What a local or central header says of an entry, with its ZIP64 and AES fields taken in.
struct HeaderValues {
    uint16_t versionNeeded = 0, flags = 0, method = 0, time = 0, date = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0, uncompressedSize = 0, localHeaderOffset = 0;
    std::string name;
    bool zip64Sizes = false; // (local header) the sizes are in the ZIP64 field
    bool aes = false;
    uint16_t aesVersion = 0, aesMethod = 0;
    uint8_t aesStrength = 0;
};

// The extra field's records: ZIP64 values for the fields marked, in their order, and AES.
bool TakeExtra(const uint8_t *extra, size_t length, bool uncompressed, bool compressed, bool offset,
               HeaderValues &v, std::string &reason)
{
    bool zip64Seen = false;
    for (size_t at = 0; at < length;) {
        // A record is a 2-byte tag and a 2-byte size, then the data. Both length tests subtract
        // from what is left, which cannot wrap because at never passes length.
        if (length - at < 4) {
            reason = "its extra field is cut short";
            return false;
        }
        uint16_t tag = Get16(extra + at), size = Get16(extra + at + 2);
        const uint8_t *data = extra + at + 4;
        if (size > length - at - 4) {
            reason = "its extra field is cut short";
            return false;
        }
        if (tag == 0x0001) {
            // The field holds values only for the header fields that are marked. With only the
            // compressed size marked, need is 8 and the first value is the compressed size; with
            // both sizes marked, need is 16 and it comes second.
            size_t need = (uncompressed ? 8 : 0) + (compressed ? 8 : 0) + (offset ? 8 : 0);
            if (size < need) {
                reason = "its ZIP64 field lacks a value its header marks";
                return false;
            }
            if (uncompressed) {
                v.uncompressedSize = Get64(data);
                data += 8;
            }
            if (compressed) {
                v.compressedSize = Get64(data);
                data += 8;
            }
            if (offset)
                v.localHeaderOffset = Get64(data);
            zip64Seen = true;
        } else if (tag == 0x9901) {
            // Seven bytes: version (2), the letters AE (2), key strength (1) and the real method
            // (2), which puts the strength at data[4] and the method at data + 5.
            if (size != 7 || data[2] != 'A' || data[3] != 'E') {
                reason = "its AES field is not one of AE-x";
                return false;
            }
            v.aes = true;
            v.aesVersion = Get16(data);
            v.aesStrength = data[4];
            v.aesMethod = Get16(data + 5);
        }
        // Records with other tags are skipped by their size rather than refused.
        at += 4 + size;
    }
    // Without this test the marker 0xFFFFFFFF itself would be taken for the size or offset.
    if ((uncompressed || compressed || offset) && !zip64Seen) {
        reason = "its header marks a ZIP64 value but has no ZIP64 field";
        return false;
    }
    return true;
}

// The traditional PKWARE cipher, deciphering: the same keys, driven by the plain bytes.
class TraditionalDecipher {
public:
    // Lets CZipCipher turn the password into keys, then copies the three keys and runs the
    // deciphering on its own copy.
    explicit TraditionalDecipher(const std::string &password) : m_table(get_crc_table())
    {
        CZipCipher cipher;
        cipher.Init(password);
        for (int i = 0; i < 3; ++i)
            m_keys[i] = cipher.Key(i);
    }
    // Works in place and carries the keys over from call to call, so the 12-byte header and then
    // the data must pass through one object, in order and without gaps.
    void Decrypt(uint8_t *data, size_t length)
    {
        for (size_t i = 0; i < length; ++i) {
            // The key-stream byte depends on the third key only. If its low 16 bits are 0x0100,
            // temp is 0x0102, 258 * 259 is 66822, shifted right by 8 that is 261, and its low
            // byte, 5, is combined with the data.
            uint32_t temp = (m_keys[2] & 0xFFFF) | 2;
            uint8_t plain = static_cast<uint8_t>(data[i] ^ static_cast<uint8_t>((temp * (temp ^ 1)) >> 8));
            data[i] = plain;
            // The keys advance with the plain byte, as they did in encrypting; the enciphered byte
            // would spoil everything after it. The order matters too, as each key is fed from the
            // one just updated.
            m_keys[0] = Crc(m_keys[0], plain);
            m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFF)) * 134775813u + 1;
            m_keys[2] = Crc(m_keys[2], static_cast<uint8_t>(m_keys[1] >> 24));
        }
    }

private:
    // One step of the CRC-32 by zlib's table, without the inversions that crc32() makes before and
    // after its work, so that function cannot stand in for this one.
    uint32_t Crc(uint32_t crc, uint8_t byte) const
    {
        return static_cast<uint32_t>(m_table[(crc ^ byte) & 0xFF]) ^ (crc >> 8);
    }
    const z_crc_t *m_table;
    uint32_t m_keys[3];
};

// AE-2's counter mode, deciphering, and the authentication code over the enciphered bytes.
class AesDecipher {
public:
    explicit AesDecipher(CAesCrypto &crypto) : m_crypto(crypto) {}
    ~AesDecipher()
    {
        if (m_key)
            m_crypto.DestroyKey(m_key);
        if (m_hmac)
            m_crypto.DestroyHmac(m_hmac);
    }
    AesDecipher(const AesDecipher &) = delete;
    AesDecipher &operator=(const AesDecipher &) = delete;
    // False with the reason; `wrongPassword` when the verifier says the password is another.
    bool Init(const std::string &password, const uint8_t *salt, const uint8_t *verifier, bool &wrongPassword,
              std::string &reason)
    {
        // Tells the two kinds of false apart: when the verifier differs, no reason is given here
        // and the caller words the failure itself.
        wrongPassword = false;
        AesEntryKeys keys;
        if (!m_crypto.DeriveEntryKeys(password, salt, keys, reason))
            return false;
        if (memcmp(keys.verifier, verifier, kAesVerifierSize) != 0) {
            wrongPassword = true;
            return false;
        }
        return m_crypto.CreateAesKey(keys.aes, m_key, reason) && m_crypto.CreateHmac(keys.hmac, kAesKeySize, m_hmac, reason);
    }
    // Deciphers in place by combining the data with enciphered counter blocks. It goes on at the
    // key-stream byte where the last call stopped, so pieces may have any length but must come in
    // order.
    bool Decrypt(uint8_t *data, size_t length, std::string &reason)
    {
        if (length == 0)
            return true;
        // The authentication code covers the enciphered bytes, so they must be taken in before the
        // loop overwrites them.
        if (!m_crypto.AddToHmac(m_hmac, data, length, reason))
            return false;
        for (size_t done = 0; done < length;) {
            // A fresh 4096 bytes of key stream, 256 AES blocks of 16 bytes, are made only when the
            // last are used up. A first call with 5000 bytes uses one whole stream and 904 bytes
            // of the next, leaving m_used at 904.
            if (m_used == sizeof m_stream) {
                uint8_t counters[sizeof m_stream];
                for (size_t offset = 0; offset < sizeof counters; offset += kAesBlockSize)
                    AesCounterBlock(m_nextBlock++, counters + offset);
                if (!m_crypto.EncryptBlocks(m_key, counters, m_stream, sizeof m_stream, reason))
                    return false;
                m_used = 0;
            }
            size_t span = sizeof m_stream - m_used;
            if (span > length - done)
                span = length - done;
            for (size_t i = 0; i < span; ++i)
                data[done + i] ^= m_stream[m_used + i];
            m_used += span;
            done += span;
        }
        return true;
    }
    // Finishes the code, so it can be asked only once, after the last Decrypt. Of the digest's 20
    // bytes only the first kAesAuthCodeSize are compared, as the archive stores no more.
    bool CodeMatches(const uint8_t *code, bool &matches, std::string &reason)
    {
        uint8_t digest[20];
        if (!m_crypto.FinishHmac(m_hmac, digest, reason))
            return false;
        // Once finished, the handle is dropped so that the destructor does not destroy it again;
        // when FinishHmac fails it is left to the destructor.
        m_hmac = nullptr;
        matches = memcmp(digest, code, kAesAuthCodeSize) == 0;
        return true;
    }

private:
    CAesCrypto &m_crypto;
    CAesCrypto::Handle m_key = nullptr;
    CAesCrypto::Handle m_hmac = nullptr;
    uint64_t m_nextBlock = 0;
    // Starts at the size of m_stream, meaning that nothing is left, so the first Decrypt makes the
    // first key stream. It must change together with that size.
    size_t m_used = 4096;
    uint8_t m_stream[4096];
};

std::string Hex(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

// The end records: where the central directory lies and how many entries it has.
bool FindCentralDirectory(CArchiveReader &file, uint64_t fileSize, uint64_t &offset, uint64_t &size, uint64_t &count,
                          std::string &reason)
{
    // The end record is 22 bytes and an archive comment at most 65535, so the record must begin
    // within the last 65557 bytes; a smaller file is read whole.
    size_t tail = static_cast<size_t>(fileSize < kEndFixed + 65535 ? fileSize : kEndFixed + 65535);
    std::vector<uint8_t> buffer(tail);
    if (tail < kEndFixed || !ReadAt(file, fileSize - tail, buffer.data(), tail)) {
        reason = "the archive's end record cannot be read";
        return false;
    }
    size_t at = tail - kEndFixed;
    for (;; --at) {
        // The search runs backwards. A signature alone could be chance bytes in a comment, so the
        // comment length must also reach exactly to the end of the file: in a 100-byte tail, a
        // record at 68 needs a comment of 100 - 68 - 22 = 10 bytes.
        if (Get32(&buffer[at]) == kEndSignature && Get16(&buffer[at + 20]) == tail - at - kEndFixed)
            break;
        if (at == 0) {
            reason = "the archive has no end record";
            return false;
        }
    }
    const uint8_t *end = &buffer[at];
    uint64_t endOffset = fileSize - tail + at;
    count = Get16(end + 10);
    size = Get32(end + 12);
    offset = Get32(end + 16);
    // The archive must lie on one disk: both disk numbers are 0, and the count for this disk
    // equals the total.
    if (Get16(end + 8) != count || Get16(end + 4) != 0 || Get16(end + 6) != 0) {
        reason = "the archive's end record counts its entries twice differently";
        return false;
    }
    if (count == 0xFFFF || size == 0xFFFFFFFFu || offset == 0xFFFFFFFFu) {
        uint8_t locator[20], zip64End[56];
        if (endOffset < sizeof locator || !ReadAt(file, endOffset - sizeof locator, locator, sizeof locator) ||
            Get32(locator) != kZip64LocatorSignature) {
            reason = "the archive's ZIP64 end locator is missing";
            return false;
        }
        uint64_t zip64Offset = Get64(locator + 8);
        if (!ReadAt(file, zip64Offset, zip64End, sizeof zip64End) || Get32(zip64End) != kZip64EndSignature) {
            reason = "the archive's ZIP64 end record is missing";
            return false;
        }
        count = Get64(zip64End + 32);
        size = Get64(zip64End + 40);
        offset = Get64(zip64End + 48);
        if (Get64(zip64End + 24) != count) {
            reason = "the archive's ZIP64 end record counts its entries twice differently";
            return false;
        }
        // The directory now has to end where the ZIP64 end record begins, not at the ordinary end
        // record.
        endOffset = zip64Offset;
    }
    // The first test keeps the subtraction from wrapping. Directory and end records must touch: a
    // directory at 1000 with its end at 1200 must be 200 bytes long.
    if (offset > endOffset || size != endOffset - offset) {
        reason = "the archive's central directory is not where its end record says";
        return false;
    }
    return true;
}

// Takes the header at the position and moves the position past its name, extra field and comment,
// ready for the next call: a name of 8 and an extra field of 20 bytes move it by 46 + 8 + 20 = 74.
// It never passes the directory's size, so the subtraction below cannot wrap.
bool ReadCentralHeader(const std::vector<uint8_t> &directory, size_t &at, HeaderValues &v, std::string &reason)
{
    if (directory.size() - at < kCentralFixed || Get32(&directory[at]) != kCentralSignature) {
        reason = "the central directory has fewer entries than the end record counts";
        return false;
    }
    const uint8_t *p = &directory[at];
    v.versionNeeded = Get16(p + 6);
    v.flags = Get16(p + 8);
    v.method = Get16(p + 10);
    v.time = Get16(p + 12);
    v.date = Get16(p + 14);
    v.crc = Get32(p + 16);
    // Kept as read, because the test for the marker 0xFFFFFFFF needs the 32-bit values while v may
    // take the ZIP64 ones.
    uint32_t compressed = Get32(p + 20), uncompressed = Get32(p + 24), offset = Get32(p + 42);
    v.compressedSize = compressed;
    v.uncompressedSize = uncompressed;
    v.localHeaderOffset = offset;
    size_t nameLength = Get16(p + 28), extraLength = Get16(p + 30), commentLength = Get16(p + 32);
    if (directory.size() - at - kCentralFixed < nameLength + extraLength + commentLength) {
        reason = "the central directory is cut short";
        return false;
    }
    v.name.assign(reinterpret_cast<const char *>(p + kCentralFixed), nameLength);
    at += kCentralFixed + nameLength + extraLength + commentLength;
    return TakeExtra(p + kCentralFixed + nameLength, extraLength, uncompressed == 0xFFFFFFFFu,
                     compressed == 0xFFFFFFFFu, offset == 0xFFFFFFFFu, v, reason);
}

// The entry's local header; `dataOffset` is where its data begins.
bool ReadLocalHeader(CArchiveReader &file, uint64_t offset, HeaderValues &v, uint64_t &dataOffset, std::string &reason)
{
    uint8_t fixed[kLocalFixed];
    if (!ReadAt(file, offset, fixed, sizeof fixed) || Get32(fixed) != kLocalSignature) {
        reason = "there is no local header where the central directory says";
        return false;
    }
    v.versionNeeded = Get16(fixed + 4);
    v.flags = Get16(fixed + 6);
    v.method = Get16(fixed + 8);
    v.time = Get16(fixed + 10);
    v.date = Get16(fixed + 12);
    v.crc = Get32(fixed + 14);
    uint32_t compressed = Get32(fixed + 18), uncompressed = Get32(fixed + 22);
    v.compressedSize = compressed;
    v.uncompressedSize = uncompressed;
    size_t nameLength = Get16(fixed + 26), extraLength = Get16(fixed + 28);
    std::vector<uint8_t> rest(nameLength + extraLength);
    if (!rest.empty() && !ReadAt(file, offset + kLocalFixed, rest.data(), rest.size())) {
        reason = "its local header is cut short";
        return false;
    }
    v.name.assign(reinterpret_cast<const char *>(rest.data()), nameLength);
    // Kept for the data descriptor, whose sizes take 8 bytes each instead of 4 when this is set.
    v.zip64Sizes = uncompressed == 0xFFFFFFFFu || compressed == 0xFFFFFFFFu;
    dataOffset = offset + kLocalFixed + nameLength + extraLength;
    // A local header has no offset field, so none can be marked here.
    return TakeExtra(rest.data() + nameLength, extraLength, uncompressed == 0xFFFFFFFFu, compressed == 0xFFFFFFFFu,
                     false, v, reason);
}

// The first field in which the two headers differ; empty when they agree.
std::string Disagreement(const HeaderValues &local, const HeaderValues &central)
{
    // Both headers have had their ZIP64 values taken in, so a size held in the ZIP64 field of one
    // and in the 32-bit field of the other still agrees.
    if (local.name != central.name)
        return "name";
    if (local.versionNeeded != central.versionNeeded)
        return "version needed";
    if (local.flags != central.flags)
        return "flags";
    if (local.method != central.method)
        return "method";
    if (local.time != central.time || local.date != central.date)
        return "time";
    if (local.crc != central.crc)
        return "CRC-32";
    if (local.compressedSize != central.compressedSize)
        return "compressed size";
    if (local.uncompressedSize != central.uncompressedSize)
        return "size";
    if (local.aes != central.aes || local.aesVersion != central.aesVersion ||
        local.aesStrength != central.aesStrength || local.aesMethod != central.aesMethod)
        return "AES field";
    return std::string();
}

// Reads the entry's data, deciphers and inflates it; checks size, CRC-32 and the codes.
bool CheckEntryData(CArchiveReader &file, uint64_t dataOffset, const HeaderValues &v, const std::string &password,
                    CAesCrypto *crypto, std::string &reason)
{
    uint64_t remaining = v.compressedSize;
    uint64_t at = dataOffset;
    const bool encrypted = (v.flags & kFlagEncrypted) != 0;
    uint16_t method = v.aes ? v.aesMethod : v.method;
    if (method != kMethodStored && method != kMethodDeflated) {
        reason = "its compression method " + std::to_string(method) + " is not one this writer makes";
        return false;
    }
    // Method 99 and the AES field must come together, and an AES entry must have the encrypted
    // flag; the branches below choose the cipher by these alone.
    if (v.aes != (v.method == kMethodAes) || (v.aes && !encrypted)) {
        reason = "its method and AES field do not agree";
        return false;
    }
    if (encrypted && password.empty()) {
        reason = "it is encrypted, and the archive has no password";
        return false;
    }

    std::unique_ptr<TraditionalDecipher> traditional;
    std::unique_ptr<AesDecipher> aes;
    if (encrypted && !v.aes) {
        uint8_t header[kTraditionalHeader];
        if (remaining < sizeof header || !ReadAt(file, at, header, sizeof header)) {
            reason = "its encryption header is cut short";
            return false;
        }
        // The header must go through the cipher before the data, since the keys it leaves behind
        // are the ones the data starts with.
        traditional.reset(new TraditionalDecipher(password));
        traditional->Decrypt(header, sizeof header);
        // With a data descriptor, the check byte is the high byte of the time.
        uint8_t check = (v.flags & kFlagDataDescriptor) ? static_cast<uint8_t>(v.time >> 8) : static_cast<uint8_t>(v.crc >> 24);
        // Only the last of the 12 bytes is compared. It can tell a wrong password before the data
        // is read; the size and CRC-32 checks still follow.
        if (header[11] != check) {
            reason = "the password does not open it (its encryption header's check byte)";
            return false;
        }
        at += sizeof header;
        remaining -= sizeof header;
    } else if (v.aes) {
        if (crypto == nullptr || v.aesStrength != 3) {
            reason = "its AES strength is not AES-256";
            return false;
        }
        uint8_t saltAndVerifier[kAesSaltSize + kAesVerifierSize];
        if (remaining < sizeof saltAndVerifier + kAesAuthCodeSize ||
            !ReadAt(file, at, saltAndVerifier, sizeof saltAndVerifier)) {
            reason = "its AES header is cut short";
            return false;
        }
        aes.reset(new AesDecipher(*crypto));
        bool wrongPassword = false;
        std::string failure;
        if (!aes->Init(password, saltAndVerifier, saltAndVerifier + kAesSaltSize, wrongPassword, failure)) {
            reason = wrongPassword ? "the password does not open it (its AES password verifier)" : "AES failed: " + failure;
            return false;
        }
        at += sizeof saltAndVerifier;
        // The compressed size counts salt, verifier and code. With AE-2's 16, 2 and 10 bytes, a
        // compressed size of 100 leaves 72 for the data. The code is taken off here as well, so
        // the loop below stops in front of it.
        remaining -= sizeof saltAndVerifier + kAesAuthCodeSize;
    }

    z_stream inflater = {};
    bool deflated = method == kMethodDeflated;
    // Negative window bits mean raw deflate without zlib's header and checksum, as ZIP stores it,
    // so the CRC-32 has to be worked out here.
    if (deflated && inflateInit2(&inflater, -MAX_WBITS) != Z_OK) {
        reason = "zlib could not start inflating";
        return false;
    }
    struct InflateEnd { // NOLINT(cppcoreguidelines-special-member-functions): this scope's guard, never copied
        z_stream *stream;
        bool active;
        // Frees the inflater on each return below; active is false for a stored entry, whose
        // stream was never initialised.
        ~InflateEnd()
        {
            if (active)
                inflateEnd(stream);
        }
    } ender{&inflater, deflated};

    std::vector<uint8_t> input(kBlock), output(kBlock);
    uLong crc = crc32(0, nullptr, 0);
    uint64_t produced = 0;
    // Stored data has no end mark of its own, so it counts as ended from the start.
    bool ended = !deflated;
    // What broke the inflating; for an AE-2 entry the reading goes on to its authentication
    // code, which names the damage more surely.
    std::string broken;
    while (remaining > 0) {
        size_t chunk = remaining < kBlock ? static_cast<size_t>(remaining) : kBlock;
        if (!ReadAt(file, at, input.data(), chunk)) {
            reason = "its data cannot be read";
            return false;
        }
        at += chunk;
        remaining -= chunk;
        if (traditional)
            traditional->Decrypt(input.data(), chunk);
        if (aes) {
            std::string failure;
            if (!aes->Decrypt(input.data(), chunk, failure)) {
                reason = "AES failed: " + failure;
                return false;
            }
        }
        // Damaged AES data is still deciphered above, since that feeds the authentication code,
        // but it is no longer inflated.
        if (!broken.empty())
            continue;
        if (!deflated) {
            crc = crc32(crc, input.data(), static_cast<uInt>(chunk));
            produced += chunk;
            continue;
        }
        // The deflate stream ended exactly with an earlier chunk, yet there is more data.
        if (ended) {
            broken = "its deflated data ends before its compressed size";
            if (!aes) {
                reason = broken;
                return false;
            }
            continue;
        }
        inflater.next_in = input.data();
        inflater.avail_in = static_cast<uInt>(chunk);
        do {
            inflater.next_out = output.data();
            inflater.avail_out = static_cast<uInt>(output.size());
            int status = inflate(&inflater, Z_NO_FLUSH);
            // Z_BUF_ERROR is not damage: it says that inflate could make no progress without more
            // input or more room for output.
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                broken = std::string("its data does not inflate (") + (inflater.msg ? inflater.msg : "zlib error") + ")";
                break;
            }
            size_t got = output.size() - inflater.avail_out;
            crc = crc32(crc, output.data(), static_cast<uInt>(got));
            produced += got;
            if (status == Z_STREAM_END) {
                ended = true;
                if (inflater.avail_in != 0)
                    broken = "its deflated data ends before its compressed size";
                break;
            }
            // When a round fills the output exactly, the loop asks again in case more is pending;
            // if nothing is, inflate answers Z_BUF_ERROR and the next chunk is needed.
            if (status == Z_BUF_ERROR && inflater.avail_in == 0)
                break;
        } while (inflater.avail_in > 0 || inflater.avail_out == 0);
        if (!broken.empty() && !aes) {
            reason = broken;
            return false;
        }
    }
    // This also catches a deflated entry with no data at all, as even an empty deflate stream has
    // an end block.
    if (broken.empty() && !ended)
        broken = "its deflated data is cut short";
    // The code covers the enciphered bytes: it tells a damaged AE-2 entry before what inflated.
    if (aes) {
        uint8_t code[kAesAuthCodeSize];
        bool matches = false;
        std::string failure;
        if (!ReadAt(file, at, code, sizeof code)) {
            reason = "its authentication code cannot be read";
            return false;
        }
        if (!aes->CodeMatches(code, matches, failure)) {
            reason = "AES failed: " + failure;
            return false;
        }
        if (!matches) {
            reason = "its AES authentication code does not match its data";
            return false;
        }
    }
    if (!broken.empty()) {
        reason = broken;
        return false;
    }
    if (produced != v.uncompressedSize) {
        reason = "it inflates to " + std::to_string(produced) + " bytes, not the " +
                 std::to_string(v.uncompressedSize) + " its headers say";
        return false;
    }
    // An AE-2 entry has 0 in its CRC-32 field; the authentication code has covered its data
    // instead.
    if (!v.aes && static_cast<uint32_t>(crc) != v.crc) {
        reason = "its CRC-32 is " + Hex(static_cast<uint32_t>(crc)) + ", not the " + Hex(v.crc) + " its headers say";
        return false;
    }
    return true;
}

// The descriptor holds a signature, the CRC-32 and both sizes: 4 + 4 + 4 + 4 = 16 bytes, or 4 + 4
// + 8 + 8 = 24 when the local header marked its sizes as ZIP64. The offset must be the first byte
// after the entry's data.
bool CheckDataDescriptor(CArchiveReader &file, uint64_t offset, const HeaderValues &v, std::string &reason)
{
    uint8_t descriptor[24];
    size_t length = v.zip64Sizes ? 24 : 16;
    if (!ReadAt(file, offset, descriptor, length) || Get32(descriptor) != kDescriptorSignature) {
        reason = "its data descriptor is missing";
        return false;
    }
    uint64_t compressed = v.zip64Sizes ? Get64(descriptor + 8) : Get32(descriptor + 8);
    uint64_t uncompressed = v.zip64Sizes ? Get64(descriptor + 16) : Get32(descriptor + 12);
    if (Get32(descriptor + 4) != v.crc || compressed != v.compressedSize || uncompressed != v.uncompressedSize) {
        reason = "its data descriptor differs from its headers";
        return false;
    }
    return true;
}

// Every record the writer wrote, at its place, byte for byte: the local headers (and data
// descriptors) around each entry's data, the central directory and the end records, up to the
// archive's last byte. A byte changed anywhere outside the entries' data shows here.
bool MatchesWhatWasWritten(CArchiveReader &file, uint64_t fileSize, const ZipWrittenRecords &meant,
                           ZipVerifyFailure &failure)
{
    // The entries pointer must not be null. The records are built again by the functions of
    // ziprecords.cpp and compared as bytes, which also covers fields the parsing above passes
    // over, such as the external attributes.
    const CWrittenEntries &entries = *meant.entries;
    for (const ZipEntryRecord &entry : entries) {
        failure.entry = NameInUtf8(entry.name, entry.utf8Name);
        std::string local = LocalFileHeader(entry);
        if (!BytesAre(file, entry.localHeaderOffset, local)) {
            failure.reason = "its local header is not what was written";
            return false;
        }
        if ((entry.flags & kFlagDataDescriptor) &&
            !BytesAre(file, entry.localHeaderOffset + local.size() + entry.compressedSize, DataDescriptor(entry))) {
            failure.reason = "its data descriptor is not what was written";
            return false;
        }
    }
    // Central headers stand one after another, so the position moves by each one's length and in
    // the end gives the directory's size for the end records.
    uint64_t at = meant.directoryOffset;
    for (const ZipEntryRecord &entry : entries) {
        failure.entry = NameInUtf8(entry.name, entry.utf8Name);
        std::string central = CentralDirectoryHeader(entry);
        if (!BytesAre(file, at, central)) {
            failure.reason = "its central header is not what was written";
            return false;
        }
        at += central.size();
    }
    failure.entry.clear();
    std::string end = EndRecords(entries.size(), meant.directoryOffset, at - meant.directoryOffset);
    if (!BytesAre(file, at, end)) {
        failure.reason = "the archive's end records are not what was written";
        return false;
    }
    // The end records must be the last bytes, so anything appended shows as a difference in
    // length.
    if (at + end.size() != fileSize) {
        failure.reason = "the archive is not as long as what was written";
        return false;
    }
    return true;
}

} // namespace

// Leaves the handle open, with its file position moved. Without the written records the archive is
// checked only against itself; with them it is also compared with what was meant, and their
// progress function is used.
bool VerifyZipArchive(HANDLE handle, const std::string &password, CAesCrypto *crypto, ZipVerifyFailure &failure,
                      const ZipWrittenRecords *meant)
{
    failure = ZipVerifyFailure();
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size)) {
        failure.reason = "the archive's size cannot be read";
        return false;
    }
    uint64_t fileSize = static_cast<uint64_t>(size.QuadPart);
    CArchiveReader file(handle, fileSize, meant != nullptr ? meant->progress : nullptr);
    uint64_t directoryOffset = 0, directorySize = 0, count = 0;
    if (!FindCentralDirectory(file, fileSize, directoryOffset, directorySize, count, failure.reason))
        return false;
    std::vector<uint8_t> directory;
    // The size is known to fit within the file by now, but a very large directory may still be
    // more than memory can hold.
    try {
        directory.resize(static_cast<size_t>(directorySize));
    } catch (const std::bad_alloc &) {
        failure.reason = "the central directory does not fit in memory";
        return false;
    }
    if (!directory.empty() && !ReadAt(file, directoryOffset, directory.data(), directory.size())) {
        failure.reason = "the central directory cannot be read";
        return false;
    }
    // Must not come earlier: the end records lie at the end of the file, and once that block was
    // reported no earlier one would be, as only a further one counts.
    file.ReportFromNowOn();
    size_t at = 0;
    uint64_t dataEnd = 0; // where the entries before this one ended
    for (uint64_t i = 0; i < count; ++i) {
        HeaderValues central, local;
        if (!ReadCentralHeader(directory, at, central, failure.reason))
            return false;
        failure.entry = NameInUtf8(central.name, (central.flags & kFlagUtf8Name) != 0);
        uint64_t dataOffset = 0;
        // The first entry must begin at 0 and each later one where the data or descriptor before
        // it ended, so stray bytes between entries are found.
        if (central.localHeaderOffset != dataEnd) {
            failure.reason = "its local header is not where the entry before it ends";
            return false;
        }
        if (!ReadLocalHeader(file, central.localHeaderOffset, local, dataOffset, failure.reason))
            return false;
        local.localHeaderOffset = central.localHeaderOffset;
        std::string differs = Disagreement(local, central);
        if (!differs.empty()) {
            failure.reason = "its local and central headers differ (" + differs + ")";
            return false;
        }
        // Written with a subtraction so that large values cannot overflow a sum: with the
        // directory at 1000 and 300 bytes of data, the data may begin at 700 at the latest.
        if (central.compressedSize > directoryOffset || dataOffset > directoryOffset - central.compressedSize) {
            failure.reason = "its data runs into the central directory";
            return false;
        }
        // The compared fields are equal by now, but only the local header has zip64Sizes filled
        // in, which the descriptor check below needs.
        if (!CheckEntryData(file, dataOffset, local, password, crypto, failure.reason))
            return false;
        dataEnd = dataOffset + central.compressedSize;
        if (local.flags & kFlagDataDescriptor) {
            if (!CheckDataDescriptor(file, dataEnd, local, failure.reason))
                return false;
            dataEnd += local.zip64Sizes ? 24 : 16;
        }
    }
    failure.entry.clear();
    if (at != directory.size()) {
        failure.reason = "the central directory holds more than the entries its end record counts";
        return false;
    }
    // Closes the chain of entries; an archive without entries must have its directory at 0.
    if (dataEnd != directoryOffset) {
        failure.reason = "bytes lie between the last entry and the central directory";
        return false;
    }
    return meant == nullptr || MatchesWhatWasWritten(file, fileSize, *meant, failure);
}

bool VerifyZipFile(const std::wstring &path, const std::string &password, CAesCrypto *crypto,
                   const ZipWrittenRecords &meant, ZipVerifyFailure &failure)
{
    // Unbuffered, so the bytes do not come from the system's file cache; this is what makes the
    // reader's aligned blocks necessary. Sharing only reads keeps writers out meanwhile, and the
    // open fails while someone has the file open for writing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        failure = ZipVerifyFailure();
        failure.reason = "the archive cannot be opened to be read back (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    bool verified = VerifyZipArchive(file, password, crypto, failure, &meant);
    CloseHandle(file);
    return verified;
}
