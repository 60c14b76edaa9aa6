// Our zlib has local changes for speed: slide_hash with SSE2 and longest_match comparing words
// (deflate.c), and compress_block moving its codes a word at a time (trees.c). None may change a
// byte of output, so every archive stays the one zlib 1.2.13 makes: here both builds deflate the
// same inputs in the ways the archive writer does, at every level and both memory levels it
// uses, and must give the same streams, and hold back the same bits between calls.
#include "deflaterun.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace {

struct Random {
    uint32_t state;
    uint32_t Next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

// Shaped like a program's code and tables: repeated runs of a few pieces, small numbers, noise.
std::string Binary(size_t size, uint32_t seed)
{
    Random r{seed};
    std::vector<std::string> pieces(32);
    for (std::string &p : pieces)
        for (int i = 0; i < 64; i++)
            p += static_cast<char>(r.Next());
    std::string out;
    while (out.size() < size) {
        uint32_t kind = r.Next() % 10;
        if (kind < 5) {
            const std::string &p = pieces[r.Next() % pieces.size()];
            for (uint32_t n = 1 + r.Next() % 4; n > 0; n--)
                out += p;
        } else if (kind < 8) {
            for (int i = 0; i < 256; i++)
                out += static_cast<char>(r.Next() % 17);
        } else {
            for (int i = 0; i < 512; i++)
                out += static_cast<char>(r.Next());
        }
    }
    out.resize(size);
    return out;
}

// Lines of words: many matches of every length, most short.
std::string Text(size_t size, uint32_t seed)
{
    static const char *const words[] = {"order", "customer", "2026-12-31", "total", "the", "of",
                                        "invoice", "0000", "account", "closed", "\r\n", ";"};
    Random r{seed};
    std::string out;
    while (out.size() < size) {
        out += words[r.Next() % (sizeof words / sizeof words[0])];
        out += r.Next() % 7 ? " " : "\r\n";
    }
    out.resize(size);
    return out;
}

std::string Noise(size_t size, uint32_t seed)
{
    Random r{seed};
    std::string out(size, '\0');
    for (char &c : out)
        c = static_cast<char>(r.Next());
    return out;
}

// Long matches: runs longer than a match may be, a period of two, and one byte in 300 changed,
// so that matches end at every offset of the compared words.
std::string Runs(size_t size, uint32_t seed)
{
    Random r{seed};
    std::string out;
    while (out.size() < size) {
        size_t run = 1 + r.Next() % 700;
        char a = static_cast<char>(r.Next() % 4), b = static_cast<char>(r.Next() % 4);
        for (size_t i = 0; i < run; i++)
            out += i % 300 == 299 ? static_cast<char>(r.Next()) : (i % 2 ? a : b);
        out.append(r.Next() % 600, a);
    }
    out.resize(size);
    return out;
}

struct Input {
    const char *name;
    std::string bytes;
};

std::vector<Input> Inputs()
{
    std::string mixed = Binary(200000, 7) + Noise(70000, 8) + Text(300000, 9) + Runs(150000, 10);
    return {
        {"empty", ""},
        {"one byte", "x"},
        {"three bytes", "abc"},
        {"258 equal bytes", std::string(258, 'a')},
        {"259 equal bytes", std::string(259, 'a')},
        {"just past the window", Text(65537, 1)},
        {"short text", Text(3000, 2)},
        {"text", Text(400000, 3)},
        {"binary", Binary(400000, 4)},
        {"noise", Noise(100000, 5)},
        {"runs", Runs(300000, 6)},
        {"mixed", mixed},
    };
}

TEST(DeflateLikeZlib, EveryLevelAndWayMakesTheStreamsOfDebiansBuild)
{
    const std::vector<Input> inputs = Inputs();
    std::vector<DeflateCase> cases;
    for (int level = 1; level <= 9; level++) {
        for (int memLevel : {8, 9}) {
            cases.push_back({level, memLevel, 0, 4096, 0});      // one stream, small pieces
            cases.push_back({level, memLevel, 262144, 0, 0});    // the writer's chunks
        }
        cases.push_back({level, 8, 0, 1 << 20, 0});              // one stream, all at once
        cases.push_back({level, 9, 100000, 0, 16384});           // chunks switched to stored and back
    }
    for (const Input &input : inputs) {
        for (const DeflateCase &c : cases) {
            Deflated ours = ours::Deflate(input.bytes, c);
            Deflated debian = debian::Deflate(input.bytes, c);
            ASSERT_NE(ours.stream.substr(0, 6), "error ") << ours.stream;
            ASSERT_NE(debian.stream.substr(0, 6), "error ") << debian.stream;
            std::string what = std::string(input.name) + ": level " + std::to_string(c.level) + ", memLevel " +
                               std::to_string(c.memLevel) + ", chunk " + std::to_string(c.chunk) + ", piece " +
                               std::to_string(c.piece) + ", stored after " + std::to_string(c.storeAfter);
            ASSERT_TRUE(ours.stream == debian.stream)
                << what << ": " << ours.stream.size() << " bytes against " << debian.stream.size();
            ASSERT_TRUE(ours.heldBits == debian.heldBits) << what << ": the bits held back differ";
        }
    }
}

} // namespace
