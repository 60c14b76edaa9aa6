#include "ziprecords.h"

namespace {

const uint16_t kVersion20 = 20;
const uint16_t kHostNtfs = 10;
const uint16_t kVersion45 = 45;
const uint16_t kVersion51 = 51; // AES encryption
const uint16_t kZip64ExtraTag = 0x0001;
const uint16_t kAesExtraTag = 0x9901;
const uint16_t kAesVendorVersion = 2; // AE-2: the CRC-32 field is 0
const uint8_t kAesStrength256 = 3;

void Put16(std::string &out, uint64_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string &out, uint64_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, (value >> 16) & 0xFFFF);
}

void Put64(std::string &out, uint64_t value)
{
    Put32(out, value & 0xFFFFFFFFu);
    Put32(out, value >> 32);
}

bool Over32(uint64_t value)
{
    return value >= kZip32Limit;
}

uint16_t VersionOf(const ZipEntryRecord &entry)
{
    if (entry.aes)
        return kVersion51;
    return UsesZip64(entry) ? kVersion45 : kVersion20;
}

// The AES extra field: vendor version, vendor id "AE", key strength, the real method.
void PutAesExtra(std::string &extra, const ZipEntryRecord &entry)
{
    if (!entry.aes)
        return;
    Put16(extra, kAesExtraTag);
    Put16(extra, 7);
    Put16(extra, kAesVendorVersion);
    extra += "AE";
    extra += static_cast<char>(kAesStrength256);
    Put16(extra, entry.method);
}

// The fields that local and central headers share, from version needed to extract to CRC-32.
void PutVersionToCrc(std::string &out, const ZipEntryRecord &entry)
{
    Put16(out, VersionOf(entry));
    Put16(out, static_cast<uint16_t>(entry.flags | (entry.utf8Name ? kFlagUtf8Name : 0)));
    Put16(out, entry.aes ? kMethodAes : entry.method);
    Put16(out, entry.time);
    Put16(out, entry.date);
    Put32(out, entry.crc);
}

} // namespace

bool UsesZip64(const ZipEntryRecord &entry)
{
    return entry.zip64Sizes || Over32(entry.compressedSize) || Over32(entry.uncompressedSize) ||
           Over32(entry.localHeaderOffset);
}

std::string LocalFileHeader(const ZipEntryRecord &entry)
{
    std::string extra;
    if (entry.zip64Sizes) {
        Put16(extra, kZip64ExtraTag);
        Put16(extra, 16);
        Put64(extra, entry.uncompressedSize);
        Put64(extra, entry.compressedSize);
    }
    PutAesExtra(extra, entry);
    std::string out;
    Put32(out, 0x04034B50);
    PutVersionToCrc(out, entry);
    Put32(out, entry.zip64Sizes ? kZip32Limit : entry.compressedSize);
    Put32(out, entry.zip64Sizes ? kZip32Limit : entry.uncompressedSize);
    Put16(out, entry.name.size());
    Put16(out, extra.size());
    out += entry.name;
    out += extra;
    return out;
}

std::string DataDescriptor(const ZipEntryRecord &entry)
{
    std::string out;
    Put32(out, 0x08074B50);
    Put32(out, entry.crc);
    if (entry.zip64Sizes) {
        Put64(out, entry.compressedSize);
        Put64(out, entry.uncompressedSize);
    } else {
        Put32(out, entry.compressedSize);
        Put32(out, entry.uncompressedSize);
    }
    return out;
}

std::string CentralDirectoryHeader(const ZipEntryRecord &entry)
{
    // The ZIP64 field holds exactly the values whose 32-bit fields are marked, in this order.
    std::string values;
    if (Over32(entry.uncompressedSize))
        Put64(values, entry.uncompressedSize);
    if (Over32(entry.compressedSize))
        Put64(values, entry.compressedSize);
    if (Over32(entry.localHeaderOffset))
        Put64(values, entry.localHeaderOffset);
    std::string extra;
    if (!values.empty()) {
        Put16(extra, kZip64ExtraTag);
        Put16(extra, values.size());
        extra += values;
    }
    PutAesExtra(extra, entry);
    std::string out;
    Put32(out, 0x02014B50);
    // Host system 0 (MS-DOS attributes) for names in the OEM code page; 10 (Windows NTFS, the same
    // attributes) for UTF-8 names: Info-ZIP's unzip converts the names of MS-DOS entries from
    // the OEM code page whatever their language-encoding flag says.
    Put16(out, static_cast<uint16_t>(VersionOf(entry) | (entry.utf8Name ? kHostNtfs << 8 : 0)));
    PutVersionToCrc(out, entry);
    Put32(out, Over32(entry.compressedSize) ? kZip32Limit : entry.compressedSize);
    Put32(out, Over32(entry.uncompressedSize) ? kZip32Limit : entry.uncompressedSize);
    Put16(out, entry.name.size());
    Put16(out, extra.size());
    Put16(out, 0); // file comment length
    Put16(out, 0); // disk number start
    Put16(out, 0); // internal file attributes
    Put32(out, entry.externalAttributes);
    Put32(out, Over32(entry.localHeaderOffset) ? kZip32Limit : entry.localHeaderOffset);
    out += entry.name;
    out += extra;
    return out;
}

std::string EndRecords(uint64_t entryCount, uint64_t directoryOffset, uint64_t directorySize)
{
    bool manyEntries = entryCount > kZip16EntryLimit;
    std::string out;
    if (manyEntries || Over32(directoryOffset) || Over32(directorySize)) {
        uint64_t zip64EndOffset = directoryOffset + directorySize;
        Put32(out, 0x06064B50);
        Put64(out, 44); // size of the rest of this record
        Put16(out, kVersion45);
        Put16(out, kVersion45);
        Put32(out, 0); // number of this disk
        Put32(out, 0); // disk where the central directory starts
        Put64(out, entryCount);
        Put64(out, entryCount);
        Put64(out, directorySize);
        Put64(out, directoryOffset);

        Put32(out, 0x07064B50);
        Put32(out, 0); // disk of the ZIP64 end record
        Put64(out, zip64EndOffset);
        Put32(out, 1); // total number of disks
    }
    Put32(out, 0x06054B50);
    Put16(out, 0); // number of this disk
    Put16(out, 0); // disk where the central directory starts
    Put16(out, manyEntries ? kZip16EntryLimit : entryCount);
    Put16(out, manyEntries ? kZip16EntryLimit : entryCount);
    Put32(out, Over32(directorySize) ? kZip32Limit : directorySize);
    Put32(out, Over32(directoryOffset) ? kZip32Limit : directoryOffset);
    Put16(out, 0); // comment length
    return out;
}
