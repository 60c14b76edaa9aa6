// Contents for the ZIP tests, the same bytes on every run: log-like text, which deflate shrinks
// well, and scrambled bytes, which it cannot shrink at all. The archive of a fixed tree made of
// them is checked byte for byte (level_test.cpp): these must not change.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// A log-like text: repeated words and numbers, as most of a site's files are.
inline std::string LogText(size_t size, uint32_t seed)
{
    static const char *const words[] = {"INFO ", "WARN ", "order ", "customer ", "2026-11-30 ", "queue ",
                                        "engine ", "done\r\n", "id=", "total "};
    std::string out;
    uint32_t x = seed * 747796405u + 2891336453u;
    while (out.size() < size) {
        x = x * 1664525u + 1013904223u;
        out += words[(x >> 20) % 10];
        if ((x >> 9) % 5 == 0)
            out += std::to_string(x % 9973);
    }
    out.resize(size);
    return out;
}

// Bytes with no pattern deflate can use.
inline std::string Scrambled(size_t size, uint32_t seed)
{
    std::string out(size, '\0');
    uint32_t x = seed | 1;
    for (char &c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 3);
    }
    return out;
}
