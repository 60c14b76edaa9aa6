// What the fuzz targets share: a property that fails stops the run with a message (libFuzzer
// records the input as a crash), and a reader that takes the fuzzer's bytes apart.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
            abort();                                                                       \
        }                                                                                  \
    } while (0)

class FuzzInput {
public:
    FuzzInput(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    bool Empty() const { return m_pos >= m_size; }
    size_t Remaining() const { return m_pos < m_size ? m_size - m_pos : 0; }
    // One byte, 0 past the end.
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    // `n` bytes little-endian, 0s past the end.
    uint64_t Number(int n)
    {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= static_cast<uint64_t>(Byte()) << (8 * i);
        return v;
    }
    // The bytes up to the next `stop` (which is consumed), or the rest.
    std::string Until(char stop)
    {
        size_t begin = m_pos;
        while (m_pos < m_size && m_data[m_pos] != static_cast<uint8_t>(stop))
            ++m_pos;
        std::string text(reinterpret_cast<const char *>(m_data + begin), m_pos - begin);
        if (m_pos < m_size)
            ++m_pos;
        return text;
    }
    // Every byte not read yet.
    std::string Rest()
    {
        size_t begin = m_pos < m_size ? m_pos : m_size;
        m_pos = m_size;
        return std::string(reinterpret_cast<const char *>(m_data + begin), m_size - begin);
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};
