// Upload block arithmetic: TransferBlocks sends every byte read in 32000-byte blocks and stops
// at the first short one; the percentage is floor(sent * 100 / total) exactly for any sizes, so
// it never falls and shows 100 only when everything is sent.
//
// Input: the archive's total length (8 bytes), then read sizes (2 bytes each, at most 32000).
#include "check.h"
#include "upload_loop.h"

#include <stdexcept>
#include <vector>

namespace {

// The exact percentage, floor(sent * 100 / total), in 128 bits.
int ExactPercent(unsigned long long sent, unsigned long long total)
{
    if (total == 0 || sent >= total)
        return 100;
    return static_cast<int>(static_cast<unsigned __int128>(sent) * 100 / total);
}

void CheckPercent(unsigned long long sent, unsigned long long total)
{
    int p = UploadPercent(sent, total);
    FUZZ_CHECK(p == ExactPercent(sent, total));
}

// A block's identity in a few of its bytes: the first, the last and every 1024th hold its
// number. (Filling and comparing every byte of up to 64 blocks of 32000 bytes each cost more
// than the rest of an execution; a block is still told apart from the one before it and from
// its neighbours, and a read or write past the buffer still reaches its last byte.)
const unsigned kMarkStep = 1024;

void Mark(unsigned char *block, unsigned length, unsigned char number)
{
    for (unsigned i = 0; i < length; i += kMarkStep)
        block[i] = number;
    if (length > 0)
        block[length - 1] = number;
}

bool Marked(const unsigned char *block, unsigned length, unsigned char number)
{
    for (unsigned i = 0; i < length; i += kMarkStep) {
        if (block[i] != number)
            return false;
    }
    return length == 0 || block[length - 1] == number;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    unsigned long long total = in.Number(8);
    std::vector<unsigned> reads;
    while (!in.Empty() && reads.size() < 64)
        reads.push_back(static_cast<unsigned>(in.Number(2) % (kUploadBlock + 1)));

    CheckPercent(total, total);
    CheckPercent(total / 2, total);
    CheckPercent(total - (total > 0), total);
    CheckPercent(reads.empty() ? 0 : reads[0] * 1000003ULL, total);

    // Block b is marked b + 1 (never 0, what a fresh buffer may hold): a block lost, repeated or
    // sent twice, or sent from the wrong place, shows in the bytes written.
    size_t nextRead = 0;
    unsigned long long readBytes = 0, written = 0;
    size_t blocks = 0;
    int lastPercent = -1;
    UploadCallbacks io;
    io.read = [&](void *buffer, unsigned size) -> unsigned {
        FUZZ_CHECK(size == kUploadBlock);
        unsigned n = nextRead < reads.size() ? reads[nextRead] : 0;
        Mark(static_cast<unsigned char *>(buffer), n, static_cast<unsigned char>(nextRead + 1));
        ++nextRead;
        readBytes += n;
        return n;
    };
    io.write = [&](const void *data, unsigned count) {
        FUZZ_CHECK(count <= kUploadBlock);
        FUZZ_CHECK(Marked(static_cast<const unsigned char *>(data), count, static_cast<unsigned char>(blocks + 1)));
        written += count;
    };
    io.report = [&](const std::string &status, const std::string &tip, int percent) {
        ++blocks;
        FUZZ_CHECK(percent >= lastPercent && percent == UploadPercent(written, total));
        lastPercent = percent;
        FUZZ_CHECK(status == TransferStatusText(written, total));
        FUZZ_CHECK(tip == UploadTipText(percent));
    };
    unsigned long long sent = TransferBlocks(total, io);

    FUZZ_CHECK(sent == readBytes && sent == written);
    FUZZ_CHECK(blocks == nextRead);
    // Every block but the last was full.
    for (size_t i = 0; i + 1 < blocks && i < reads.size(); ++i)
        FUZZ_CHECK(reads[i] == kUploadBlock);
    return 0;
}
