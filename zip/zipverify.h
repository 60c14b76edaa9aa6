// Reading an archive back as a ZIP reader does, to prove it before it replaces the one it
// follows: the end records lead to the central directory; every entry's local header agrees
// with its central header; every entry's data decrypts with the password (traditional: the
// check byte of its encryption header; AE-2: the password verifier and the authentication
// code), inflates to exactly its stored size, and has its stored CRC-32 (AE-2 entries store no
// CRC-32; their authentication code covers the data); a data descriptor repeats the values.
// Given what the writer meant to write, every header and end record is also compared byte for
// byte with it, so that no byte outside the entries' data goes unchecked.
#pragma once

#include "aescrypto.h"
#include "writtenentries.h"
#include "ziprecords.h"

#include <windows.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

struct ZipVerifyFailure {
    std::string entry;  // the entry's name in UTF-8; empty for the archive's own records
    std::string reason; // what does not hold, as a sentence without its full stop
};

// What the writer meant to write: its entries in order, and where their central directory
// begins. The local headers, data descriptors, central headers and end records that follow from
// them must be the archive's bytes exactly, and tile it with the entries' data.
struct ZipWrittenRecords {
    const CWrittenEntries *entries = nullptr;
    uint64_t directoryOffset = 0;
    // Told how far the read-back is, as each block of the archive is read: `done` of `size`.
    std::function<void(uint64_t done, uint64_t size)> progress;
};

// Checks the archive in `file` (open for reading; its file pointer is moved), entries encrypted
// with `password`. `crypto` serves AE-2 entries and may be null when there is none; `meant`,
// when given, is what the writer wrote. The file is read in aligned blocks, so `file` may be
// opened without the system's cache. Returns false with the first failure found.
bool VerifyZipArchive(HANDLE file, const std::string &password, CAesCrypto *crypto, ZipVerifyFailure &failure,
                      const ZipWrittenRecords *meant = nullptr);

// Opens the archive at `path` (an extended-length path) for reading past the system's cache
// (FILE_FLAG_NO_BUFFERING), so that what is read is what reached the disk, and checks it as
// VerifyZipArchive does.
bool VerifyZipFile(const std::wstring &path, const std::string &password, CAesCrypto *crypto,
                   const ZipWrittenRecords &meant, ZipVerifyFailure &failure);
