// One way of driving deflate, compiled once against our zlib (ours.cpp) and once against
// Debian's (debian.cpp): the same calls, so that any difference in the bytes is the library's.
#pragma once

#include <stddef.h>

#include <string>

struct DeflateCase {
    int level;
    int memLevel;
    // 0: one stream fed in pieces of `piece` bytes. Otherwise the input in chunks of this size,
    // each a stream of its own primed with the 32 KiB before it, as the archive writer does.
    size_t chunk;
    size_t piece;
    // Within each chunk, after its first `storeAfter` bytes, switch to level 0 and back again
    // `storeAfter` bytes later (0: never): what the fast levels do with data that does not shrink.
    size_t storeAfter;
};

struct Deflated {
    std::string stream; // the raw deflate stream, or "error N" for a zlib result not expected
    // In one stream: after each piece, the bits deflatePending says are held back (those not
    // yet a whole byte of output), one byte each.
    std::string heldBits;
};

namespace ours {
Deflated Deflate(const std::string &input, const DeflateCase &c);
}
namespace debian {
Deflated Deflate(const std::string &input, const DeflateCase &c);
}
