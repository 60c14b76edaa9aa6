// The entry names an archive has taken, each with the listed path of the file that took it,
// compared as Windows compares file names (EntryNameKey). Kept compactly, as an archive may hold
// a great many entries: the names in one block of text, a path beside its name only where it is
// not the root and the name itself, and a table of the keys' hashes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

class CTakenNames {
public:
    void Clear();
    // Whether an entry has taken `name` (UTF-8, "/" separators); `path` is then the path of the
    // file whose entry it is.
    bool Find(const std::string &name, std::string &path) const;
    // `name` taken by the file at `path`, whose entry name was made relative to `root` (without
    // its trailing separator). Throws std::bad_alloc.
    void Claim(const std::string &name, const std::string &path, const std::string &root);

private:
    struct Taken {
        uint32_t at = 0;         // where the name starts in m_text
        uint32_t nameLength = 0;
        uint32_t pathLength = 0; // the path's bytes after the name's, 0: m_root + "\" + the name
    };

    static std::string DerivedPath(const std::string &name, const std::string &root);
    // The slot of `key`'s entry, or the empty one where it would go.
    size_t Slot(const std::wstring &key, uint32_t hash) const;
    void Grow();

    std::string m_root; // the root of the first claim: paths that follow from it are not kept
    bool m_rooted = false;
    std::string m_text;
    std::vector<Taken> m_taken;
    // Open addressing: the key's hash in the high half, the index in m_taken + 1 in the low half
    // (0: an empty slot); kept at most half full.
    std::vector<uint64_t> m_slots;
};
