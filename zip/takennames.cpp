/*
 * Keeps a hash table over one shared block of text that tells which path took an entry name. Claim
 * appends the name, adds the path only where DerivedPath can't rebuild it from the first root, and
 * files the record's index in a slot. Find follows the same probe and copies or rebuilds the path.
 */
#include "takennames.h"

#include "entryname.h"

#include <functional>
#include <new>

namespace {

uint32_t KeyHash(const std::wstring &key)
{
    size_t hash = std::hash<std::wstring>()(key);
    // Folds the upper half of a 64-bit hash in; the widening keeps the shift by 32 defined where
    // size_t has 32 bits.
    return static_cast<uint32_t>(hash ^ (static_cast<uint64_t>(hash) >> 32));
}

} // namespace

void CTakenNames::Clear()
{
    // Swapping with an empty object gives the memory back, which clear() need not do.
    std::string().swap(m_root);
    m_rooted = false;
    std::string().swap(m_text);
    std::vector<Taken>().swap(m_taken);
    std::vector<uint64_t>().swap(m_slots);
}

std::string CTakenNames::DerivedPath(const std::string &name, const std::string &root)
{
    std::string path = root + "\\" + name;
    // A folder's entry ends in "/": root "C:\data" and name "docs/" give "C:\data\docs".
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    for (char &c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

size_t CTakenNames::Slot(const std::wstring &key, uint32_t hash) const
{
    // The mask works because the size is a power of two, 64 and then doubled. The table must not
    // be empty; a free slot ends the probe.
    size_t mask = m_slots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        uint64_t slot = m_slots[at];
        if (slot == 0)
            return at;
        if (static_cast<uint32_t>(slot >> 32) != hash)
            continue;
        const Taken &taken = m_taken[static_cast<uint32_t>(slot) - 1];
        if (EntryNameKey(m_text.substr(taken.at, taken.nameLength)) == key)
            return at;
    }
}

void CTakenNames::Grow()
{
    // Slots carry their full hash, so they move without building any key again.
    std::vector<uint64_t> fresh(m_slots.empty() ? 64 : 2 * m_slots.size(), 0);
    size_t mask = fresh.size() - 1;
    for (uint64_t slot : m_slots) {
        if (slot == 0)
            continue;
        size_t at = static_cast<uint32_t>(slot >> 32) & mask;
        while (fresh[at] != 0)
            at = (at + 1) & mask;
        fresh[at] = slot;
    }
    m_slots.swap(fresh);
}

bool CTakenNames::Find(const std::string &name, std::string &path) const
{
    if (m_slots.empty())
        return false;
    std::wstring key = EntryNameKey(name);
    uint64_t slot = m_slots[Slot(key, KeyHash(key))];
    if (slot == 0)
        return false;
    const Taken &taken = m_taken[static_cast<uint32_t>(slot) - 1];
    if (taken.pathLength == 0)
        path = DerivedPath(m_text.substr(taken.at, taken.nameLength), m_root);
    else
        path = m_text.substr(taken.at + taken.nameLength, taken.pathLength);
    return true;
}

void CTakenNames::Claim(const std::string &name, const std::string &path, const std::string &root)
{
    // Done before Slot, as growing moves the slots. The 33rd claim finds 66 > 64 and doubles the
    // table to 128.
    if (2 * (m_taken.size() + 1) > m_slots.size())
        Grow();
    std::wstring key = EntryNameKey(name);
    uint32_t hash = KeyHash(key);
    size_t at = Slot(key, hash);
    if (!m_rooted) {
        m_root = root;
        m_rooted = true;
    }
    bool derived = !path.empty() && root == m_root && DerivedPath(name, root) == path;
    size_t extra = derived ? 0 : path.size();
    if (m_text.size() + name.size() + extra > 0xFFFFFFFFu || m_taken.size() >= 0xFFFFFFFFu)
        throw std::bad_alloc();
    Taken taken;
    taken.at = static_cast<uint32_t>(m_text.size());
    taken.nameLength = static_cast<uint32_t>(name.size());
    taken.pathLength = static_cast<uint32_t>(extra);
    m_taken.push_back(taken);
    try {
        m_text.append(name);
        if (!derived)
            m_text.append(path);
    } catch (...) {
        m_text.resize(taken.at);
        m_taken.pop_back();
        throw;
    }
    // Written last, so a claim that threw leaves no slot behind. A key claimed again points to the
    // later record.
    m_slots[at] = (static_cast<uint64_t>(hash) << 32) | m_taken.size();
}
