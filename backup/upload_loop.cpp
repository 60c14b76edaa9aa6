#include "upload_loop.h"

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
