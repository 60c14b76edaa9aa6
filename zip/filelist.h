// The files of a backup as their listing found them, kept compactly, as a list may hold a great
// many: each one's full path (UTF-8) and what the listing said of it (attributes, last-write
// time, size). The paths under the list's root are kept relative to it, in one block of names for
// the whole list; the facts of each file are packed beside its name's place.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <string>
#include <vector>

// What a directory listing says of a file, so that nothing need ask again.
struct ListedFacts {
    DWORD attributes = 0;
    FILETIME lastWrite = {};
    uint64_t size = 0;
};

class CFileList {
public:
    // Empties the list; later paths that begin with `root` and a backslash are kept relative to it.
    void Reset(const std::string &root);
    // Adds the file at `path` unless the list holds that path already (the same bytes: two
    // names that differ in letter case are two files). `facts` null: the listing told nothing
    // of it, and the writer looks it up. True when added. Throws std::bad_alloc.
    bool AddUnique(const std::string &path, const ListedFacts *facts);
    // Adds the file at `path` whether the list holds it already or not.
    void Add(const std::string &path, const ListedFacts *facts);

    size_t Count() const { return m_records.size(); }
    bool IsEmpty() const { return m_records.empty(); }
    std::string Path(size_t index) const;
    // False when the listing told nothing of the file.
    bool Facts(size_t index, ListedFacts &facts) const;
    // 0 when unknown.
    uint64_t Size(size_t index) const;
    // Bytes held for the list now, all of its blocks (what a test of its compactness counts).
    size_t BytesHeld() const;

private:
    // 28 bytes per file, beside its name: 4-byte fields, so that no padding is added.
    struct Record {
        uint32_t name = 0;   // where the name starts in m_names
        uint32_t length = 0; // the name's bytes, with the flags below
        uint32_t attributes = 0;
        uint32_t timeLow = 0;
        uint32_t timeHigh = 0;
        uint32_t sizeLow = 0;
        uint32_t sizeHigh = 0;
    };
    static const uint32_t kRelative = 0x80000000u; // the name is under the root
    static const uint32_t kListed = 0x40000000u;   // the facts are the listing's
    static const uint32_t kLengthMask = 0x3FFFFFFFu;

    bool Holds(const Record &record, const std::string &path) const;
    // Where `path` is in m_slots, or the empty slot where it would go.
    size_t Slot(const std::string &path) const;
    void Append(const std::string &path, const ListedFacts *facts, size_t slot);
    void Rehash(size_t slots);
    static size_t Hash(const std::string &path);

    std::string m_root; // with its trailing backslash
    std::vector<char> m_names;
    std::vector<Record> m_records;
    // Open addressing on the full paths' hashes: a record's index + 1, or 0 for an empty slot;
    // kept at most half full.
    std::vector<uint32_t> m_slots;
};
