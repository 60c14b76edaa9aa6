// The entries an archive holds so far, as its central directory needs them, kept compactly, as an
// archive may hold a great many: the fields of each packed (48 bytes), the names in one block.
#pragma once

#include "ziprecords.h"

#include <stdint.h>

#include <string>
#include <vector>

class CWrittenEntries {
public:
    void Clear();
    // Room for `count` more entries. Throws std::bad_alloc.
    void Reserve(size_t count);
    // Throws std::bad_alloc.
    void Add(const ZipEntryRecord &entry);
    size_t Count() const { return m_entries.size(); }
    ZipEntryRecord At(size_t index) const;

    // In order, as a range of records made one at a time (`for (const ZipEntryRecord &entry :
    // entries)`), with the count as a container's.
    class Iterator {
    public:
        Iterator(const CWrittenEntries &entries, size_t index) : m_entries(&entries), m_index(index) {}
        ZipEntryRecord operator*() const { return m_entries->At(m_index); }
        Iterator &operator++()
        {
            ++m_index;
            return *this;
        }
        bool operator!=(const Iterator &other) const { return m_index != other.m_index; }

    private:
        const CWrittenEntries *m_entries;
        size_t m_index;
    };
    Iterator begin() const { return Iterator(*this, 0); }
    Iterator end() const { return Iterator(*this, Count()); }
    size_t size() const { return Count(); }

private:
    struct Packed {
        uint64_t compressedSize = 0;
        uint64_t uncompressedSize = 0;
        uint64_t localHeaderOffset = 0;
        uint32_t name = 0; // where the name starts in m_names
        uint32_t crc = 0;
        uint32_t externalAttributes = 0;
        uint16_t nameLength = 0;
        uint16_t flags = 0;
        uint16_t method = 0;
        uint16_t time = 0;
        uint16_t date = 0;
        uint16_t bits = 0; // kUtf8Name, kZip64Sizes, kAes
    };
    static const uint16_t kUtf8Name = 1;
    static const uint16_t kZip64Sizes = 2;
    static const uint16_t kAes = 4;

    std::string m_names;
    std::vector<Packed> m_entries;
};
