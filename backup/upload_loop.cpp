#include "upload_loop.h"

#include <ctype.h>

#include <vector>

namespace {

// floor(10 * part / whole) and what remains of 10 * part, for part < whole, without forming
// 10 * part (which may not fit 64 bits): ten additions of part, taking whole away on the way.
unsigned TenthsOf(unsigned long long part, unsigned long long whole, unsigned long long *remainder)
{
    unsigned digit = 0;
    unsigned long long rest = 0; // always below whole
    for (int i = 0; i < 10; ++i) {
        if (rest >= whole - part) {
            rest -= whole - part;
            ++digit;
        } else {
            rest += part;
        }
    }
    *remainder = rest;
    return digit;
}

} // namespace

int UploadPercent(unsigned long long sent, unsigned long long total)
{
    if (total == 0 || sent >= total)
        return 100;
    // floor(sent * 100 / total), exactly for any sizes: below 100 until everything is sent.
    unsigned long long rest = 0;
    unsigned tens = TenthsOf(sent, total, &rest);
    unsigned ones = TenthsOf(rest, total, &rest);
    return static_cast<int>(tens * 10 + ones);
}

std::string TransferStatusText(unsigned long long sent, unsigned long long total)
{
    return std::to_string(sent) + " of " + std::to_string(total) + " bytes transferred";
}

std::string UploadTipText(int percent)
{
    return "Uploading: " + std::to_string(percent) + "% Complete";
}

unsigned long long TransferBlocks(unsigned long long total, const UploadCallbacks &io)
{
    std::vector<char> buffer(kUploadBlock);
    unsigned long long sent = 0;
    unsigned length = kUploadBlock;
    while (length == kUploadBlock) {
        length = io.read(buffer.data(), kUploadBlock);
        io.write(buffer.data(), length);
        sent += length;
        int percent = UploadPercent(sent, total);
        io.report(TransferStatusText(sent, total), UploadTipText(percent), percent);
    }
    return sent;
}

bool IsStoreCompleteReply(const std::string &reply)
{
    // The last line that begins with a three-digit code and a space ends a reply (RFC 959).
    size_t end = reply.size();
    while (end > 0) {
        size_t start = reply.rfind('\n', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        std::string line = reply.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() >= 4 && isdigit(static_cast<unsigned char>(line[0])) &&
            isdigit(static_cast<unsigned char>(line[1])) && isdigit(static_cast<unsigned char>(line[2])) &&
            line[3] == ' ')
            return line.compare(0, 3, "226") == 0 || line.compare(0, 3, "250") == 0;
        if (start == 0)
            break;
        end = start - 1;
    }
    return false;
}

bool ParseUploadTimeout(const std::string &value, unsigned &seconds)
{
    if (value.empty()) {
        seconds = kDefaultUploadTimeoutSeconds;
        return true;
    }
    unsigned long long n = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
        if (n > kMaxUploadTimeoutSeconds)
            return false;
    }
    if (n == 0)
        return false;
    seconds = static_cast<unsigned>(n);
    return true;
}
