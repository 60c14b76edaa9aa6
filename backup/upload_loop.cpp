#include "upload_loop.h"

#include <ctype.h>

#include <vector>

int UploadPercent(unsigned long long sent, unsigned long long total)
{
    if (total == 0 || sent >= total)
        return 100;
    // sent < total here. Past 2^64 / 100 bytes, halve both until sent * 100 fits in 64 bits.
    while (sent > ~0ULL / 100) {
        sent >>= 1;
        total >>= 1;
    }
    return static_cast<int>(sent * 100 / total);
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
