// Reading an archive back as a ZIP reader does, to prove it before it replaces the one it
// follows: the end records lead to the central directory; every entry's local header agrees
// with its central header; every entry's data decrypts with the password (traditional: the
// check byte of its encryption header; AE-2: the password verifier and the authentication
// code), inflates to exactly its stored size, and has its stored CRC-32 (AE-2 entries store no
// CRC-32; their authentication code covers the data); a data descriptor repeats the values.
#pragma once

#include "aescrypto.h"

#include <windows.h>
#include <stdint.h>

#include <string>

struct ZipVerifyFailure {
    std::string entry;  // the entry's name as stored; empty for the archive's own records
    std::string reason; // what does not hold, as a sentence without its full stop
};

// Checks the archive in `file` (open for reading; its file pointer is moved), entries encrypted
// with `password`. `crypto` serves AE-2 entries and may be null when there is none.
// Returns false with the first failure found.
bool VerifyZipArchive(HANDLE file, const std::string &password, CAesCrypto *crypto, ZipVerifyFailure &failure);
