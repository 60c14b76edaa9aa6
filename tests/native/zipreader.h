// A small ZIP reader for the native tests and the writer's fuzz target, written from PKWARE's
// APPNOTE apart from the writer's own record code: the end record leads to the central
// directory; each central header leads to its local header, which must agree with it; each
// entry's data is inflated by zlib (or taken as stored) to exactly its stated size and CRC-32.
// Encrypted entries are checked for their place and sizes only (their data is not read).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct ReadZipEntry {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc = 0;
    uint32_t externalAttributes = 0;
    std::string content; // the inflated data (empty for an encrypted entry)
};

// Reads `archive` whole; false with `error` saying what does not hold. Also checks the layout
// the writer promises: entries one after the other from offset 0, then the central directory,
// then the end record, which ends the archive.
bool ReadZip(const std::string &archive, std::vector<ReadZipEntry> &entries, std::string &error);
