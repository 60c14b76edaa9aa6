#include "filelist.h"

#include <string.h>

#include <new>

void CFileList::Reset(const std::string &root)
{
    m_root = root.empty() || root.back() == '\\' ? root : root + "\\";
    std::vector<char>().swap(m_names);
    std::vector<Record>().swap(m_records);
    std::vector<uint32_t>().swap(m_slots);
}

size_t CFileList::Hash(const std::string &path)
{
    // FNV-1a: paths of one tree differ in their last bytes, which it mixes in last.
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : path)
        hash = (hash ^ c) * 1099511628211ull;
    return static_cast<size_t>(hash ^ (hash >> 32));
}

bool CFileList::Holds(const Record &record, const std::string &path) const
{
    size_t length = record.length & kLengthMask;
    const char *name = m_names.data() + record.name;
    if (!(record.length & kRelative))
        return path.size() == length && memcmp(path.data(), name, length) == 0;
    return path.size() == m_root.size() + length && path.compare(0, m_root.size(), m_root) == 0 &&
           memcmp(path.data() + m_root.size(), name, length) == 0;
}

void CFileList::Rehash(size_t slots)
{
    std::vector<uint32_t> fresh(slots, 0);
    for (size_t i = 0; i < m_records.size(); ++i) {
        size_t at = Hash(Path(i)) & (slots - 1);
        while (fresh[at] != 0)
            at = (at + 1) & (slots - 1);
        fresh[at] = static_cast<uint32_t>(i + 1);
    }
    m_slots.swap(fresh);
}

size_t CFileList::Slot(const std::string &path) const
{
    size_t mask = m_slots.size() - 1;
    size_t at = Hash(path) & mask;
    while (m_slots[at] != 0 && !Holds(m_records[m_slots[at] - 1], path))
        at = (at + 1) & mask;
    return at;
}

bool CFileList::AddUnique(const std::string &path, const ListedFacts *facts)
{
    if (2 * (m_records.size() + 1) > m_slots.size())
        Rehash(m_slots.empty() ? 64 : 2 * m_slots.size());
    size_t slot = Slot(path);
    if (m_slots[slot] != 0)
        return false;
    Append(path, facts, slot);
    return true;
}

void CFileList::Add(const std::string &path, const ListedFacts *facts)
{
    if (2 * (m_records.size() + 1) > m_slots.size())
        Rehash(m_slots.empty() ? 64 : 2 * m_slots.size());
    size_t slot = Slot(path);
    if (m_slots[slot] != 0) {
        // Listed again: the slot keeps the first; the next empty one takes nothing.
        slot = m_slots.size();
    }
    Append(path, facts, slot);
}

void CFileList::Append(const std::string &path, const ListedFacts *facts, size_t slot)
{
    bool relative = !m_root.empty() && path.size() > m_root.size() && path.compare(0, m_root.size(), m_root) == 0;
    size_t skip = relative ? m_root.size() : 0;
    size_t length = path.size() - skip;
    if (length > kLengthMask || m_names.size() + length > 0xFFFFFFFFu || m_records.size() >= 0x7FFFFFFFu)
        throw std::bad_alloc();
    Record record;
    record.name = static_cast<uint32_t>(m_names.size());
    record.length = static_cast<uint32_t>(length) | (relative ? kRelative : 0) | (facts ? kListed : 0);
    if (facts) {
        record.attributes = facts->attributes;
        record.timeLow = facts->lastWrite.dwLowDateTime;
        record.timeHigh = facts->lastWrite.dwHighDateTime;
        record.sizeLow = static_cast<uint32_t>(facts->size);
        record.sizeHigh = static_cast<uint32_t>(facts->size >> 32);
    }
    m_records.push_back(record);
    try {
        m_names.insert(m_names.end(), path.data() + skip, path.data() + path.size());
    } catch (...) {
        m_records.pop_back();
        throw;
    }
    if (slot < m_slots.size())
        m_slots[slot] = static_cast<uint32_t>(m_records.size());
}

std::string CFileList::Path(size_t index) const
{
    const Record &record = m_records[index];
    const char *name = m_names.data() + record.name;
    size_t length = record.length & kLengthMask;
    if (!(record.length & kRelative))
        return std::string(name, length);
    std::string path;
    path.reserve(m_root.size() + length);
    path.append(m_root).append(name, length);
    return path;
}

bool CFileList::Facts(size_t index, ListedFacts &facts) const
{
    const Record &record = m_records[index];
    if (!(record.length & kListed))
        return false;
    facts.attributes = record.attributes;
    facts.lastWrite.dwLowDateTime = record.timeLow;
    facts.lastWrite.dwHighDateTime = record.timeHigh;
    facts.size = Size(index);
    return true;
}

uint64_t CFileList::Size(size_t index) const
{
    const Record &record = m_records[index];
    return (static_cast<uint64_t>(record.sizeHigh) << 32) | record.sizeLow;
}

size_t CFileList::BytesHeld() const
{
    return m_root.capacity() + m_names.capacity() + m_records.capacity() * sizeof(Record) +
           m_slots.capacity() * sizeof(uint32_t);
}
