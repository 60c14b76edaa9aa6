/*
 * Packs entry records into fixed-size fields plus one block of names, and unpacks them on request.
 * Add and At mirror each other field by field, so a new field needs a line in both or it comes
 * back with its default.
 */
#include "writtenentries.h"

#include <new>

void CWrittenEntries::Clear()
{
    std::string().swap(m_names);
    std::vector<Packed>().swap(m_entries);
}

void CWrittenEntries::Reserve(size_t count)
{
    // Only the records get room; the name block still grows as names arrive.
    m_entries.reserve(m_entries.size() + count);
}

void CWrittenEntries::Add(const ZipEntryRecord &entry)
{
    // A stored name is at most 0xFFFF bytes: the writer refuses longer ones first.
    if (entry.name.size() > 0xFFFF || m_names.size() + entry.name.size() > 0xFFFFFFFFu)
        throw std::bad_alloc();
    Packed packed;
    packed.compressedSize = entry.compressedSize;
    packed.uncompressedSize = entry.uncompressedSize;
    packed.localHeaderOffset = entry.localHeaderOffset;
    // Names lie end to end without terminators: after "a.txt", the next name starts at 5.
    packed.name = static_cast<uint32_t>(m_names.size());
    packed.crc = entry.crc;
    packed.externalAttributes = entry.externalAttributes;
    packed.nameLength = static_cast<uint16_t>(entry.name.size());
    packed.flags = entry.flags;
    packed.method = entry.method;
    packed.time = entry.time;
    packed.date = entry.date;
    // A UTF-8 name with AES gives 1 | 4 = 5.
    packed.bits = static_cast<uint16_t>((entry.utf8Name ? kUtf8Name : 0) | (entry.zip64Sizes ? kZip64Sizes : 0) |
                                        (entry.aes ? kAes : 0));
    m_entries.push_back(packed);
    try {
        m_names.append(entry.name);
    } catch (...) {
        // Keeps records and names in step, so Count() doesn't include an entry whose name wasn't
        // stored.
        m_entries.pop_back();
        throw;
    }
}

ZipEntryRecord CWrittenEntries::At(size_t index) const
{
    // The index isn't checked and must be below Count().
    const Packed &packed = m_entries[index];
    ZipEntryRecord entry;
    entry.name.assign(m_names, packed.name, packed.nameLength);
    entry.utf8Name = (packed.bits & kUtf8Name) != 0;
    entry.flags = packed.flags;
    entry.method = packed.method;
    entry.time = packed.time;
    entry.date = packed.date;
    entry.crc = packed.crc;
    entry.compressedSize = packed.compressedSize;
    entry.uncompressedSize = packed.uncompressedSize;
    entry.localHeaderOffset = packed.localHeaderOffset;
    entry.externalAttributes = packed.externalAttributes;
    entry.zip64Sizes = (packed.bits & kZip64Sizes) != 0;
    entry.aes = (packed.bits & kAes) != 0;
    return entry;
}
