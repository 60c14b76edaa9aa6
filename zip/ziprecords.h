// The records of a ZIP archive as PKWARE's APPNOTE lays them out, field by field: local file
// header, data descriptor, central directory header and the end records. ZIP64 forms appear only
// for the values that do not fit the 16- and 32-bit fields.
#pragma once

#include <stdint.h>

#include <string>

// A 32-bit size or offset at or above this value needs ZIP64 (the value itself marks ZIP64).
const uint64_t kZip32Limit = 0xFFFFFFFFu;
// More entries than this need the ZIP64 end records.
const uint64_t kZip16EntryLimit = 0xFFFF;

const uint16_t kFlagEncrypted = 0x0001;
const uint16_t kFlagDataDescriptor = 0x0008;
// The language-encoding flag (general-purpose bit 11): the name is UTF-8.
const uint16_t kFlagUtf8Name = 0x0800;
const uint16_t kMethodStored = 0;
const uint16_t kMethodDeflated = 8;
// The method field of an AE-2 (AES) entry; its real method is in the AES extra field.
const uint16_t kMethodAes = 99;

struct ZipEntryRecord {
    std::string name; // as stored: OEM code page, or UTF-8 when utf8Name; "/" separators
    bool utf8Name = false; // written as kFlagUtf8Name beside the flags
    uint16_t flags = 0;
    uint16_t method = kMethodDeflated; // the compression; an AES entry's headers say kMethodAes
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0; // with the 12-byte encryption header of an encrypted entry
    uint64_t uncompressedSize = 0;
    uint64_t localHeaderOffset = 0;
    uint32_t externalAttributes = 0;
    // The local header carries a ZIP64 field with both sizes. Chosen before the data is written,
    // for files that may reach 4 GiB; the header keeps its length when it is rewritten in place.
    bool zip64Sizes = false;
    // An AE-2 entry (AES-256): method 99 and the AES extra field, after any ZIP64 field.
    bool aes = false;
};

// The entry needs version 4.5 (ZIP64) rather than 2.0 (an AES entry needs 5.1 either way).
bool UsesZip64(const ZipEntryRecord &entry);

std::string LocalFileHeader(const ZipEntryRecord &entry);
std::string DataDescriptor(const ZipEntryRecord &entry);
std::string CentralDirectoryHeader(const ZipEntryRecord &entry);
// The end of central directory record, preceded by the ZIP64 end record and its locator when the
// count, the size or the offset does not fit.
std::string EndRecords(uint64_t entryCount, uint64_t directoryOffset, uint64_t directorySize);
