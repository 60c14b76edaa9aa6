// One file's data as a ZIP entry holds it before encryption: the file read to its end in blocks
// of 64 KiB, the CRC-32 of the bytes read, and the bytes deflated with the archive's settings
// (raw deflate, zlib level 6 unless another is set, 32 KiB window, memory level 8) or copied as
// they are.
//
// A file is deflated in chunks of 256 KiB, each by a stream of its own that is primed with the
// 32 KiB before it and ends on a byte boundary (a sync flush; the last chunk finishes the
// stream). Together they are one ordinary deflate stream, which any reader inflates, and chunks
// of one file can be deflated on several threads at once and still give the same bytes.
#pragma once

#include "filelist.h"
#include "uniquehandle.h"
#include "zipio.h"

#include <stdint.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// What a look-up found out about a listed file before its data.
struct FileFacts {
    bool skipped = false;     // attributes unreadable or the file not openable: no entry
    DWORD skipError = 0;      // the system's reason then
    DWORD attributes = 0;
    FILETIME lastWrite = {};  // the current time when it cannot be read
    bool lastWriteKnown = false;
    bool sizeKnown = false;   // the size could be read without sharing the file for writing
                              // (only asked of a file shorter than the rules' bound)
    uint64_t size = 0;        // that size
    uint64_t sizeAtOpen = 0;  // the size of the file opened for reading
    bool sizeAtOpenKnown = false;
};

// Looks the file up in `files` and opens it for reading, letting others read and write it
// meanwhile: `opened` is then the open file (null when skipped).
// The entry's size rules apply below `rulesBelow` bytes: whether the size can be read without
// sharing the file for writing is asked only of a file shorter than that.
FileFacts LookUpFile(CFileSource &files, const char *path, uint64_t rulesBelow, std::unique_ptr<CSourceFile> &opened);

// The same for a file its listing described: the attributes and the time are the listing's,
// and the file is only opened (and its size asked of the open file, and the rule size as above).
FileFacts OpenListedFile(CFileSource &files, const char *path, const ListedFacts &listed, uint64_t rulesBelow,
                         std::unique_ptr<CSourceFile> &opened);

// The steps of LookUpFile, for a caller that opens and reads files on one thread, has them
// looked up on others, and learns a small file's size by reading it to its end.
// LookUpAttributes fills in the attributes and the last-write time; false, with the file marked
// skipped, when not even the attributes can be read. OpenShared opens the file for reading,
// letting others read and write it meanwhile; false, with the file marked skipped, when it
// cannot be opened. TakeOpen is OpenShared's end for an open made elsewhere (`file`, null for
// `error`). FindRuleSize then asks, of a file whose `sizeAtOpen` is below `rulesBelow`, the size
// the entry's rules go by.
bool LookUpAttributes(CFileSource &files, const char *path, FileFacts &facts);
bool OpenShared(CFileSource &files, const char *path, FileFacts &facts, std::unique_ptr<CSourceFile> &opened);
bool TakeOpen(std::unique_ptr<CSourceFile> file, DWORD error, FileFacts &facts, std::unique_ptr<CSourceFile> &opened);
void FindRuleSize(CFileSource &files, const char *path, uint64_t rulesBelow, FileFacts &facts);

// A deflate stream with its buffers, reused from file to file (deflateReset, not a new stream
// per file: that is several times slower on small files).
class CFileDeflater {
public:
    static const DWORD kReadBlock = 65536;
    static const DWORD kOutputBlock = 65536;
    static const size_t kChunk = 4 * static_cast<size_t>(kReadBlock);
    static const size_t kWindow = 32768;
    // zlib's levels: 1 fastest .. 9 smallest; 6, zlib's default, unless another is set.
    static constexpr int kFastestLevel = 1;
    static constexpr int kSmallestLevel = 9;
    static constexpr int kDefaultLevel = 6;
    // At the fast levels (up to this one) a chunk whose first kProbe bytes do not shrink by
    // kProbe / 32 is taken for data compressed already (pictures, media, archives): the rest of
    // the chunk goes into stored blocks, a copy instead of a search that finds nothing. The
    // choice is made of the chunk's own bytes, so chunks deflated on several threads still make
    // the stream one thread makes. The default and smaller levels search every byte.
    static constexpr int kStoreUnshrunkUpTo = 3;
    static const size_t kProbe = 16384;

    CFileDeflater();
    ~CFileDeflater();
    CFileDeflater(const CFileDeflater &) = delete;
    CFileDeflater &operator=(const CFileDeflater &) = delete;

    // Later files and chunks are deflated at `level` (kFastestLevel .. kSmallestLevel); false,
    // and the level unchanged, for any other.
    bool SetLevel(int level);

    // Receives each piece of output; may change the bytes in place. False stops the reading.
    using Sink = std::function<bool(uint8_t *data, size_t length)>;

    // Reads `file` (reported as `path`) to its end. Throws CFileException when a read fails,
    // CZipException or CMemoryException when compressing fails. False when `sink` stopped it.
    bool Run(CSourceFile *file, const std::string &path, bool deflate, const Sink &sink, uint32_t &crc,
             uint64_t &read);
    // The same for a file whose first `length` bytes were read already into `start` (which the
    // sink may change as it does the bytes read here): they count as the file's first bytes, and
    // `file` is read on after them unless `ended` says that the file ended with them (`file` is
    // then not used, and may be null). The entry is the one Run makes of the same bytes, deflated or not.
    bool RunAfter(uint8_t *start, size_t length, bool ended, CSourceFile *file, const std::string &path, bool deflate,
                  const Sink &sink, uint32_t &crc, uint64_t &read);

    // kWindow + kChunk bytes: room for the window before a chunk, then the chunk.
    uint8_t *ChunkBuffer();
    // Reads the next chunk of `file` into `chunk` in blocks of kReadBlock, up to kChunk bytes or
    // a short read, which ends the file: a result below kChunk makes this the last chunk.
    // Throws CFileException when a read fails.
    static size_t ReadChunk(CSourceFile &file, const std::string &path, uint8_t *chunk);
    // Reads `file` into `buffer` up to `capacity` bytes or a short read, which ends the file.
    // Throws CFileException when a read fails.
    static size_t ReadUpTo(CSourceFile &file, const std::string &path, uint8_t *buffer, size_t capacity);
    // Deflates one chunk of a file's stream: `window` holds the `windowLength` (at most kWindow)
    // bytes before it, none for the first chunk. False when `sink` stopped it.
    bool DeflateChunk(const uint8_t *window, size_t windowLength, const uint8_t *chunk, size_t length, bool last,
                      const std::string &path, const Sink &sink);

private:
    void Prepare();
    void Reset(const std::string &path);
    // Sets the stream's level within a chunk after a sync flush; what the flush still makes goes
    // to `sink`. False when `sink` stopped it.
    bool SwitchLevel(int level, const std::string &path, const Sink &sink);
    bool Deflate(uint8_t *data, size_t length, int flush, const std::string &path, const Sink &sink);

    z_stream m_stream;
    bool m_ready = false;
    int m_level = kDefaultLevel;
    bool m_storing = false; // the stream was switched to stored blocks within the last chunk
    // Not cleared when made: every byte is written before it is read, and clearing them cost a
    // compressing thread more than a small file does.
    std::unique_ptr<uint8_t[]> m_in;  // kWindow + kChunk bytes, once Prepare ran
    std::unique_ptr<uint8_t[]> m_out; // kOutputBlock bytes
};
