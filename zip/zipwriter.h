// A ZIP archive writer on zlib: one archive file, entries added one file at a time, deflated
// (or stored when shorter than 5 bytes), optionally encrypted: traditional PKWARE encryption, or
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
#include "zipcipher.h"
#include "ziprecords.h"

#include <windows.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

class CCompressAhead;

class CZipWriter {
public:
    static const DWORD kReadBufferSize = CFileDeflater::kReadBlock;
    // Compressed entries held in memory ahead of the one being written, in all.
    static const size_t kAheadBudget = 32u << 20;

    // The number of processors of this machine, the threads worth compressing on.
    static unsigned ProcessorCount();

    CZipWriter();
    ~CZipWriter();
    CZipWriter(const CZipWriter &) = delete;
    CZipWriter &operator=(const CZipWriter &) = delete;

    // Starts a new archive for zipPath, which must not be an existing read-only or busy file.
    // Clears the root path.
    void Create(const char *zipPath);
    // Entry names of later files are relative to this directory (trailing separators dropped).
    void SetRootPath(const char *rootPath);
    // Later entries are encrypted with these bytes; an empty password means no encryption.
    void SetPassword(const char *password);
    // Later encrypted entries are AE-2 AES-256 entries instead of traditional ones. The system's
    // cryptography library is loaded with the first such entry; where it is missing, adding
    // that entry fails with a CZipException naming the reason.
    void SetAesEncryption(bool aes) { m_aes = aes; }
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
    void CompressAhead(std::vector<std::string> paths, unsigned threads, size_t budget = kAheadBudget);
    // Whether threads compress ahead now.
    bool CompressesAhead() const { return m_ahead != nullptr; }
    // Adds one file. Returns false, without a trace in the archive, when the file cannot be
    // found or opened (among them the archive's own file, which is held without sharing).
    bool AddFile(const char *path);
    // Writes the central directory and the end records and puts the archive in place.
    void Close();
    // Abandons an archive that was not closed: the temporary file goes, an old archive stays.
    void Discard();

    bool IsOpen() const { return m_archive != INVALID_HANDLE_VALUE; }
    // The extended-length path of the temporary file being written.
    const std::wstring &TemporaryPath() const { return m_tempPath; }

private:
    enum Encryption { kPlain, kTraditional, kAes };

    bool AddAheadFile(const std::string &path, ZipEntryRecord &entry);
    Encryption PrepareEntry(ZipEntryRecord &entry, const FileFacts &facts);
    void BeginEntryData(ZipEntryRecord &entry, Encryption encryption, const std::string &path);
    void EndEntryData(ZipEntryRecord &entry, Encryption encryption, const std::string &path, uint32_t crc,
                      uint64_t read, uint64_t written);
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
    HANDLE m_archive = INVALID_HANDLE_VALUE;     // the temporary file being written
    HANDLE m_oldArchive = INVALID_HANDLE_VALUE;  // the archive being replaced, held until Close
    std::unique_ptr<CArchiveOutput> m_output;
    std::vector<ZipEntryRecord> m_entries;
    CZipCipher m_cipher;
    bool m_aes = false;
    std::string m_cryptoLibrary = "bcrypt.dll";
    std::unique_ptr<CAesCrypto> m_crypto;          // loaded with the first AES entry
    std::unique_ptr<CAesEntryCipher> m_aesCipher;  // uses m_crypto
    CFileDeflater m_deflater;
    std::unique_ptr<CCompressAhead> m_ahead; // files compressed ahead, when asked for
};
