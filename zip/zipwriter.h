// A ZIP archive writer on zlib: one archive file, entries added one file at a time, deflated at
// a level of zlib's (or stored when shorter than 5 bytes, or at level 0), optionally encrypted: traditional PKWARE encryption, or
// AE-2 AES-256 (WinZip's form, read by 7-Zip and WinZip) when asked for.
//
// The archive is written to a temporary file of its own beside the path (see tempname.h) and
// takes the path's place only when Close has flushed it to disk; an existing archive at the
// path stays untouched, and held open without sharing, until then. Discarding an unclosed
// archive removes the temporary file; Create removes those a killed run left.
//
// Failures throw CFileException (archive or listed file), CMemoryException or CZipException.
#pragma once

#include "aescrypto.h"
#include "archiveoutput.h"
#include "filedata.h"
#include "takennames.h"
#include "win32io.h"
#include "writtenentries.h"
#include "zipcipher.h"
#include "ziprecords.h"

#include <windows.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CCompressAhead;

// Why AddFile left a file out, beyond the system's own errors (application-defined codes).
// Another file of the archive has the entry name (compared as Windows compares file names):
// two listed paths that differ in any way, letter case too, are two files.
const DWORD kErrorNameTaken = 0x20000001;
// The file changed while it was read (its size or last-write time moved): no entry.
const DWORD kErrorChangedWhileRead = 0x20000002;
// The file itself is in the archive already (listed again): nothing to add, nothing missing.
const DWORD kErrorAlreadyAdded = 0x20000003;
// A path that is not valid UTF-8 gives ERROR_NO_UNICODE_TRANSLATION.

// What became of a file given to AddFile or AddFileContent: added, or left out for `error` (the
// system's reason or one of the codes above).
struct ZipAddResult {
    bool added = false;
    DWORD error = 0; // 0 when added

    static ZipAddResult Added() { return {true, 0}; }
    static ZipAddResult LeftOut(DWORD error) { return {false, error}; }
    explicit operator bool() const { return added; }
};

class CZipWriter {
public:
    static const DWORD kReadBufferSize = CFileDeflater::kReadBlock;
    // Compressed entries held in memory ahead of the one being written, in all.
    static const size_t kAheadBudget = 32u << 20;
    // Compression levels: 0 stores every file as it is, 1 deflates fastest .. 9 smallest; 6 is
    // the level every archive had before levels could be chosen, and stays the default.
    static constexpr int kStoreLevel = 0;
    static constexpr int kFastestLevel = CFileDeflater::kFastestLevel;
    static constexpr int kSmallestLevel = CFileDeflater::kSmallestLevel;
    static constexpr int kDefaultLevel = CFileDeflater::kDefaultLevel;

    // The processors this process may use (see processors.h), the threads worth compressing on.
    // Defined with them in processors.cpp, which builds for Windows only.
    static unsigned ProcessorCount();

    CZipWriter();
    ~CZipWriter();
    CZipWriter(const CZipWriter &) = delete;
    CZipWriter &operator=(const CZipWriter &) = delete;

    // Starts a new archive for zipPath (ANSI, as the command line gives it), which must not be
    // an existing read-only or busy file. Clears the root path. The listed files' paths and the
    // root path are UTF-8.
    void Create(const char *zipPath);
    // Starts a new archive written to `sink` from its start, failures reported under
    // `reportName`, with no file of its own: Close writes the central directory and the end
    // records to it and nothing more (no flush to disk, no read-back, nothing replaced), and
    // Discard leaves what was written. For tests and fuzzing; `sink` outlives the archive.
    // Clears the root path.
    void CreateOn(CArchiveSink &sink, const char *reportName);
    // The listed files are found in `files` (which outlives the writer) instead of the
    // system's file system: for tests and fuzzing. Call before CompressAhead.
    void SetFileSource(CFileSource &files) { m_files = &files; }
    // Entry names of later files are relative to this directory (trailing separators dropped).
    void SetRootPath(const char *rootPath);
    // Later entries are encrypted with these bytes; an empty password means no encryption.
    void SetPassword(const char *password);
    // Later encrypted entries are AE-2 AES-256 entries instead of traditional ones. The system's
    // cryptography library is loaded with the first such entry; where it is missing, adding
    // that entry fails with a CZipException naming the reason.
    void SetAesEncryption(bool aes) { m_aes = aes; }
    // Later entries are compressed at `level` (kStoreLevel .. kSmallestLevel, see above); Create
    // and CreateOn do not change it. False, and the level unchanged, for a level out of that
    // range, and while threads compress ahead (they took the level of their start).
    bool SetCompressionLevel(int level);
    int CompressionLevel() const { return m_level; }
    // The library that holds the AES cryptography: bcrypt.dll unless a test names another.
    void SetCryptoLibrary(const char *libraryName);
    // Compresses the files of `paths` on `threads` threads ahead of AddFile, which then takes
    // them in this order: the archive's bytes are those of AddFile alone (except the random
    // bytes of encrypted entries), the entries' look-ups only happen earlier. Entries ahead of
    // the one being written hold at most `budget` bytes; a file that would pass it is compressed
    // when its turn comes, while it is written. A call of AddFile for another path than the
    // next of the list is served by this thread as usual. Fewer than 2 threads, or a list of one
    // file too short for its chunks to be shared out: nothing ahead.
    // Call after Create; Create, Close and Discard end it.
    void CompressAhead(const std::vector<std::string> &paths, unsigned threads, size_t budget = kAheadBudget);
    // The same for the files of `list` at `indices` (in this order), which outlives the threads:
    // what the listing said of a file (its attributes, time and size) is not asked again.
    void CompressAhead(const CFileList &list, std::vector<uint32_t> indices, unsigned threads,
                       size_t budget = kAheadBudget);
    // Whether threads compress ahead now.
    bool CompressesAhead() const { return m_ahead != nullptr; }
    // Adds one file. Returns false, without a trace in the archive, when the file cannot be
    // found or opened (among them the archive's own file, which is held without sharing), when
    // its path is not valid UTF-8, when an entry of the archive has
    // its name already (see kErrorNameTaken, kErrorAlreadyAdded), and when it changed while it
    // was read (kErrorChangedWhileRead: its size at the open against the bytes read, its size
    // and last-write time before and after). The result's error then tells which.
    // An entry made with a password never holds a plain byte: a file left unencrypted because it
    // was found empty and that has bytes when read changed while it was read.
    // `listed`, when given, is what the file's listing said of it: its attributes and time go into
    // the entry without another look-up, and its last-write time after the read must still be
    // the listed one (else the file is looked up and read again, as one the listing did not
    // describe, with the checks above).
    ZipAddResult AddFile(const char *path, const ListedFacts *listed = nullptr);
    // Adds `content` as the entry of file `path`, with the attributes and time of `facts` (what
    // the file was before this run changed it): the same entry AddFile makes of a file of these
    // bytes. Left out, as by AddFile, when the name cannot be stored or is taken.
    ZipAddResult AddFileContent(const char *path, const std::string &content, const FileFacts &facts);
    // Adds the directory at `path` as a directory entry ("name/", stored, no data, its time and
    // attributes): how an empty folder goes in. Left out, as by AddFile, when it cannot be looked
    // up (ERROR_DIRECTORY when it is a file), its name cannot be stored or is taken.
    ZipAddResult AddDirectory(const char *path);
    // For tests: called with a file's path between its look-up and the read of its data (on
    // a compressing thread for files compressed ahead: set it before CompressAhead).
    void SetLookUpHook(std::function<void(const std::string &path)> hook) { m_lookUpHook = std::move(hook); }
    // Called on this thread as each piece of a file's data is written, in list order: `done` of
    // the file's bytes, of `size` (its size when opened), are in the archive, or at most a chunk
    // more (see filedata.h). Of a file compressed ahead, whole chunks count once their last
    // piece is written, whatever the threads ahead have read since; one compressed ahead whole
    // (shorter than two chunks) stays at 0 until it is in.
    using DataProgress = std::function<void(uint64_t done, uint64_t size)>;
    void SetDataProgress(DataProgress progress) { m_dataProgress = std::move(progress); }
    // Close reads the archive back before it takes the path's place (see zipverify.h): a check
    // that fails throws a CZipException (verifyFailed) naming the entry and the reason, and the
    // archive goes as Discard has it, an old one staying.
    void SetVerify(bool verify) { m_verify = verify; }
    // Called on this thread as the read-back goes: `done` of the archive's `size` bytes read.
    using VerifyProgress = std::function<void(uint64_t done, uint64_t size)>;
    void SetVerifyProgress(VerifyProgress progress) { m_verifyProgress = std::move(progress); }
    // For tests only: called with the finished temporary file, open for reading and writing,
    // just before it is read back (a test damages it there).
    void SetBeforeVerifyHook(std::function<void(HANDLE archive)> hook) { m_beforeVerifyHook = std::move(hook); }
    // Writes the central directory and the end records and puts the archive in place.
    void Close();
    // Abandons an archive that was not closed: the temporary file goes, an old archive stays.
    void Discard();

    bool IsOpen() const { return m_archive.valid() || m_outsideSink != nullptr; }
    // The extended-length path of the temporary file being written.
    const std::wstring &TemporaryPath() const { return m_tempPath; }

private:
    enum Encryption { kPlain, kTraditional, kAes };

    // Forgets the entries and names of the archive before (Create, CreateOn).
    void Restart();
    // Writes the central directory and the end records, and flushes the output.
    void WriteDirectory();
    // Reads the closed-off temporary file back; throws (the archive discarded) when it fails.
    void VerifyBeforeReplacing();
    ZipAddResult AddAheadFile(const std::string &path, const std::string &name, ZipEntryRecord &entry);
    // The entry name of `path` (UTF-8) and its stored form; false when it is not storable
    // (ERROR_NO_UNICODE_TRANSLATION; the ahead job of the path then taken and dropped).
    bool StorableName(const std::string &path, std::string &name, ZipEntryRecord &entry);
    // 0 when the name is free, else the reason the file is left out.
    DWORD NameTaken(const std::string &name, const std::string &path) const;
    void ClaimName(const std::string &name, const std::string &path);
    // Takes the head job of the files compressed ahead and drops what it made.
    void DropHead();
    Encryption PrepareEntry(ZipEntryRecord &entry, const FileFacts &facts);
    void BeginEntryData(ZipEntryRecord &entry, Encryption encryption, const std::string &path);
    // False when the file changed while it was read (kErrorChangedWhileRead): the entry is then
    // taken back out of the archive. `readTime`, when known, is the file's last-write time from
    // the other side of its read than facts.lastWrite (after it, or before it for a file read
    // whole ahead), which must match.
    bool EndEntryData(ZipEntryRecord &entry, Encryption encryption, const std::string &path, uint32_t crc,
                      uint64_t read, uint64_t written, const FileFacts &facts, const FILETIME *readTime);
    static uint64_t EncryptionBytes(Encryption encryption);
    void EmitData(uint8_t *data, size_t length, Encryption encryption, const std::string &path,
                  uint64_t &written);
    void WriteEncryptionHeader(const ZipEntryRecord &entry, const std::string &path);
    void WriteAesHeader(const std::string &path);
    void WriteAesAuthenticationCode(const std::string &path);

    std::string m_zipPath;
    std::wstring m_zipLongPath;
    std::wstring m_tempPath;
    std::string m_root;
    std::string m_password;
    UniqueFileHandle m_archive;    // the temporary file being written
    UniqueFileHandle m_oldArchive; // the archive being replaced, held until Close
    std::unique_ptr<CWin32ArchiveSink> m_archiveSink; // writes m_archive
    CArchiveSink *m_outsideSink = nullptr; // the sink of CreateOn, instead of a file
    std::unique_ptr<CArchiveOutput> m_output;
    CFileSource *m_files = &Win32Files();
    CWrittenEntries m_entries;
    CZipCipher m_cipher;
    bool m_aes = false;
    int m_level = kDefaultLevel;
    std::string m_cryptoLibrary = "bcrypt.dll";
    std::unique_ptr<CAesCrypto> m_crypto;          // loaded with the first AES entry
    std::unique_ptr<CAesEntryCipher> m_aesCipher;  // uses m_crypto
    CFileDeflater m_deflater;
    std::unique_ptr<CFileList> m_aheadList;  // the paths given to CompressAhead, when given as paths
    std::unique_ptr<CCompressAhead> m_ahead; // files compressed ahead, when asked for
    // The entry names taken, with the full path of the file of each.
    CTakenNames m_names;
    // A plain entry of an archive with a password got bytes: the file was found empty and is not.
    bool m_plainBytesRefused = false;
    std::function<void(const std::string &path)> m_lookUpHook;
    DataProgress m_dataProgress;
    bool m_verify = false;
    VerifyProgress m_verifyProgress;
    uint64_t m_directoryOffset = 0; // where WriteDirectory put the central directory
    std::function<void(HANDLE archive)> m_beforeVerifyHook;
};
