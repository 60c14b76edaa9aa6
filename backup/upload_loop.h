// The transfer loop of the upload, apart from WinInet and the window so that it can be tested:
// 32000-byte blocks, the last one short or empty, a report after every block.
#pragma once

#include <functional>
#include <string>

const unsigned kUploadBlock = 32000;

// Percentage of total that sent is, rounded down: 100 for an empty archive and once everything
// is sent, below 100 before; exact for any sizes.
int UploadPercent(unsigned long long sent, unsigned long long total);

// "N of M bytes transferred".
std::string TransferStatusText(unsigned long long sent, unsigned long long total);

// "Uploading: N% Complete".
std::string UploadTipText(int percent);

struct UploadCallbacks {
    // Reads up to size bytes into buffer; returns the count (0 at the end). Throws on failure.
    std::function<unsigned(void *buffer, unsigned size)> read;
    // Writes count bytes (also 0). Throws on failure.
    std::function<void(const void *data, unsigned count)> write;
    // Called after every block with the status text, the tip text and the percentage.
    std::function<void(const std::string &status, const std::string &tip, int percent)> report;
};

// Sends everything read, block by block, until a block shorter than kUploadBlock; total is the
// archive's length when the transfer starts. Returns the number of bytes sent.
unsigned long long TransferBlocks(unsigned long long total, const UploadCallbacks &io);

// Whether a server's reply (one or more lines) ends with the reply of a completed store: 226
// (closing the data connection) or 250 (file action completed). Any other final reply, or
// none, means the server did not keep the file.
bool IsStoreCompleteReply(const std::string &reply);

// How long the upload waits for the server when nothing moves: no byte of a block accepted,
// no reply to a command. Long enough for a slow link to take a block of 32000 bytes.
const unsigned kDefaultUploadTimeoutSeconds = 300;
const unsigned kMaxUploadTimeoutSeconds = 24 * 60 * 60;

// The TIMEOUT value in seconds: empty gives the default; whole seconds from 1 to a day, in
// decimal digits only. False for anything else.
bool ParseUploadTimeout(const std::string &value, unsigned &seconds);
