// Bytes written as hexadecimal text in the tables of the ZIP tests, and back.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

inline std::string FromHex(const char *hex)
{
    std::string bytes;
    for (const char *p = hex; p[0] && p[1]; p += 2)
        bytes += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    return bytes;
}

inline std::string Hex(const uint8_t *data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}
