#include "zipwriter.h"

#include "zipverify.h"

#include "compressahead.h"
#include "dostime.h"
#include "entryname.h"
#include "tempname.h"
#include "zipexception.h"

#include <ntsecapi.h>

#include <new>
#include <utility>

namespace {

const uint64_t kEncryptionHeaderSize = 12;
// An AES entry's data is framed by the salt and the password verifier before it and the
// authentication code after it.
const uint64_t kAesFrameSize = kAesSaltSize + kAesVerifierSize + kAesAuthCodeSize;
// Shorter files are stored: deflate cannot make them smaller.
const uint64_t kStoreBelow = 5;

// The largest deflate output of a file of this size (zlib's bound for its default settings)
// plus the encryption's own bytes: files that may reach 4 GiB get ZIP64 sizes in their local header.
bool MayReach4GiB(uint64_t size, uint64_t encryptionBytes)
{
    uint64_t bound = size + (size >> 12) + (size >> 14) + (size >> 25) + 13 + encryptionBytes;
    return bound >= kZip32Limit;
}

// Whether a list of this one file gains from threads ahead: only its chunks can be deflated side by
// side, and a file too short for that is best compressed by the writer alone.
bool WorthSharing(CFileSource &files, const CFileList &list, uint32_t index)
{
    ListedFacts listed;
    if (!list.Facts(index, listed)) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!files.AttributeData(list.Path(index).c_str(), data))
            return false;
        listed.attributes = data.dwFileAttributes;
        listed.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    return !(listed.attributes & FILE_ATTRIBUTE_DIRECTORY) && listed.size >= CCompressAhead::kShareFrom;
}

} // namespace

CZipWriter::CZipWriter() = default;

CZipWriter::~CZipWriter()
{
    Discard();
}

void CZipWriter::Restart()
{
    m_tempPath.clear();
    m_root.clear();
    m_names.Clear();
    m_entries.Clear();
}

void CZipWriter::Create(const char *zipPath)
{
    Discard();
    m_zipPath = zipPath;
    m_zipLongPath = ExtendedLengthPath(m_zipPath);
    Restart();

    // The old archive is replaced only at Close; holding it now proves it can be replaced
    // (not read-only, not in use) and keeps it out of the archive, like the new file.
    // A read-only file cannot be replaced; Windows refuses to open it for writing, and so do we
    // where the platform would let an administrator do it.
    DWORD oldAttributes = GetFileAttributesA(zipPath);
    if (oldAttributes != INVALID_FILE_ATTRIBUTES && (oldAttributes & FILE_ATTRIBUTE_READONLY))
        throw CFileException(CFileException::accessDenied, ERROR_ACCESS_DENIED, zipPath);
    m_oldArchive.reset(CreateFileA(zipPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!m_oldArchive) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            throw CFileException(CFileException::CauseFromOsError(error), error, zipPath);
    }
    if (m_zipLongPath.empty()) {
        m_oldArchive.reset();
        throw CFileException(CFileException::badPath, ERROR_BAD_PATHNAME, zipPath);
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    RemoveStaleTemporaries(m_zipLongPath, now);
    m_archive.reset(CreateTemporaryArchive(m_zipLongPath, m_tempPath));
    if (!m_archive) {
        CFileException failure = CFileException::FromLastError(zipPath);
        m_oldArchive.reset();
        throw failure;
    }
    try {
        m_archiveSink.reset(new CWin32ArchiveSink(m_archive.get()));
        m_output.reset(new CArchiveOutput(*m_archiveSink, m_zipPath));
    } catch (const std::bad_alloc &) {
        Discard();
        throw CMemoryException();
    }
}

void CZipWriter::CreateOn(CArchiveSink &sink, const char *reportName)
{
    Discard();
    m_zipPath = reportName;
    m_zipLongPath.clear();
    Restart();
    try {
        m_output.reset(new CArchiveOutput(sink, m_zipPath));
    } catch (const std::bad_alloc &) {
        throw CMemoryException();
    }
    m_outsideSink = &sink;
}

void CZipWriter::SetRootPath(const char *rootPath)
{
    m_root = TrimTrailingSeparators(rootPath ? rootPath : "");
}

void CZipWriter::SetPassword(const char *password)
{
    m_password = password ? password : "";
}

bool CZipWriter::SetCompressionLevel(int level)
{
    if (level < kStoreLevel || level > kSmallestLevel || m_ahead)
        return false;
    if (level != kStoreLevel && !m_deflater.SetLevel(level))
        return false;
    m_level = level;
    return true;
}

void CZipWriter::SetCryptoLibrary(const char *libraryName)
{
    m_aesCipher.reset();
    m_crypto.reset();
    m_cryptoLibrary = libraryName;
}

void CZipWriter::CompressAhead(const std::vector<std::string> &paths, unsigned threads, size_t budget)
{
    m_ahead.reset();
    m_aheadList.reset();
    if (!IsOpen() || threads < 2 || paths.empty())
        return;
    std::vector<uint32_t> indices;
    try {
        m_aheadList.reset(new CFileList);
        indices.reserve(paths.size());
        for (const std::string &path : paths) {
            indices.push_back(static_cast<uint32_t>(m_aheadList->Count()));
            m_aheadList->Add(TrimTrailingSeparators(path), nullptr);
        }
    } catch (const std::bad_alloc &) {
        // No room for the list: this thread compresses every file itself.
        m_aheadList.reset();
        return;
    }
    CompressAhead(*m_aheadList, std::move(indices), threads, budget);
}

void CZipWriter::CompressAhead(const CFileList &list, std::vector<uint32_t> indices, unsigned threads, size_t budget)
{
    m_ahead.reset();
    if (!IsOpen() || threads < 2 || indices.empty())
        return;
    try {
        if (indices.size() == 1 && (m_level == kStoreLevel || !WorthSharing(*m_files, list, indices[0])))
            return;
        // Room for every listed file's entry at once: grown step by step, the records would
        // reach twice their size, and once both sizes at the moment of moving.
        m_entries.Reserve(indices.size());
        m_ahead.reset(new CCompressAhead(*m_files, list, std::move(indices), threads, budget, kStoreBelow, m_level,
                                         m_lookUpHook));
    } catch (...) {
        // No threads to be had (memory, handles): this thread compresses every file itself.
        m_ahead.reset();
    }
}

ZipAddResult CZipWriter::AddFile(const char *listedPath, const ListedFacts *listed)
{
    if (!IsOpen())
        return ZipAddResult::LeftOut(ERROR_INVALID_HANDLE);
    std::string path = TrimTrailingSeparators(listedPath);
    ZipEntryRecord entry;
    std::string name;
    if (!StorableName(path, name, entry))
        return ZipAddResult::LeftOut(ERROR_NO_UNICODE_TRANSLATION);
    if (m_ahead && m_ahead->HeadPath() == path)
        return AddAheadFile(path, name, entry);

    std::unique_ptr<CSourceFile> opened;
    FileFacts facts = listed ? OpenListedFile(*m_files, path.c_str(), *listed, kStoreBelow, opened)
                             : LookUpFile(*m_files, path.c_str(), kStoreBelow, opened);
    if (facts.skipped)
        return ZipAddResult::LeftOut(facts.skipError);
    if (DWORD taken = NameTaken(name, path))
        return ZipAddResult::LeftOut(taken);
    if (m_lookUpHook)
        m_lookUpHook(path);
    Encryption encryption = PrepareEntry(entry, facts);
    BeginEntryData(entry, encryption, path);
    uint64_t written = 0;
    uint32_t crc = 0;
    uint64_t read = 0;
    auto emit = [&](uint8_t *data, size_t length) {
        EmitData(data, length, encryption, path, written);
        if (m_dataProgress)
            m_dataProgress(read, facts.sizeAtOpen);
        return true;
    };
    m_deflater.Run(opened.get(), path, entry.method == kMethodDeflated, emit, crc, read);
    FILETIME lastWriteAfter;
    bool afterKnown = opened->LastWriteTime(lastWriteAfter);
    opened.reset();
    if (!EndEntryData(entry, encryption, path, crc, read, written, facts, afterKnown ? &lastWriteAfter : nullptr)) {
        // Written to since it was listed, or while it was read: looked up and read again, the
        // time on both sides of that read compared as for a file that was not listed.
        if (listed)
            return AddFile(listedPath, nullptr);
        return ZipAddResult::LeftOut(kErrorChangedWhileRead);
    }
    ClaimName(name, path);
    return ZipAddResult::Added();
}

ZipAddResult CZipWriter::AddFileContent(const char *listedPath, const std::string &content, const FileFacts &given)
{
    if (!IsOpen())
        return ZipAddResult::LeftOut(ERROR_INVALID_HANDLE);
    std::string path = TrimTrailingSeparators(listedPath);
    ZipEntryRecord entry;
    std::string name;
    if (!StorableName(path, name, entry))
        return ZipAddResult::LeftOut(ERROR_NO_UNICODE_TRANSLATION);
    if (m_ahead && m_ahead->HeadPath() == path)
        DropHead();
    if (DWORD taken = NameTaken(name, path))
        return ZipAddResult::LeftOut(taken);
    FileFacts facts = given;
    facts.skipped = false;
    facts.sizeKnown = facts.sizeAtOpenKnown = true;
    facts.size = facts.sizeAtOpen = content.size();
    Encryption encryption = PrepareEntry(entry, facts);
    BeginEntryData(entry, encryption, path);
    std::vector<uint8_t> data;
    try {
        data.assign(content.begin(), content.end());
    } catch (const std::bad_alloc &) {
        throw CMemoryException();
    }
    uint64_t written = 0;
    uint32_t crc = 0;
    uint64_t read = 0;
    auto emit = [&](uint8_t *bytes, size_t length) {
        EmitData(bytes, length, encryption, path, written);
        return true;
    };
    m_deflater.RunAfter(data.data(), data.size(), true, nullptr, path, entry.method == kMethodDeflated, emit, crc,
                        read);
    if (!EndEntryData(entry, encryption, path, crc, read, written, facts, nullptr))
        return ZipAddResult::LeftOut(kErrorChangedWhileRead);
    ClaimName(name, path);
    return ZipAddResult::Added();
}

ZipAddResult CZipWriter::AddDirectory(const char *listedPath)
{
    if (!IsOpen())
        return ZipAddResult::LeftOut(ERROR_INVALID_HANDLE);
    std::string path = TrimTrailingSeparators(listedPath);
    ZipEntryRecord entry;
    std::string name;
    if (!StorableName(path, name, entry))
        return ZipAddResult::LeftOut(ERROR_NO_UNICODE_TRANSLATION);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!m_files->AttributeData(path.c_str(), data)) {
        DWORD error = ERROR_PATH_NOT_FOUND;
        m_files->Attributes(path.c_str(), error);
        return ZipAddResult::LeftOut(error);
    }
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return ZipAddResult::LeftOut(ERROR_DIRECTORY);
    // A directory entry is its name and a trailing slash, stored, with no data: never encrypted,
    // as no reader asks a password for a folder.
    name += '/';
    entry.name += '/';
    if (DWORD taken = NameTaken(name, path))
        return ZipAddResult::LeftOut(taken);
    DosDateTime dos = DosDateTimeFromFileTime(data.ftLastWriteTime);
    entry.date = dos.date;
    entry.time = dos.time;
    entry.externalAttributes = ZipExternalAttributes(data.dwFileAttributes);
    entry.method = kMethodStored;
    entry.localHeaderOffset = m_output->Position();
    m_output->Write(LocalFileHeader(entry));
    try {
        m_entries.Add(entry);
    } catch (const std::bad_alloc &) {
        throw CMemoryException();
    }
    ClaimName(name, path);
    return ZipAddResult::Added();
}

bool CZipWriter::StorableName(const std::string &path, std::string &name, ZipEntryRecord &entry)
{
    name = ZipEntryNameUtf8(path, m_root);
    if (name.size() > 0xFFFF)
        throw CZipException(CZipException::nameTooLong, path.c_str());
    StoredName stored;
    if (StoredEntryName(name, stored)) {
        if (stored.bytes.size() > 0xFFFF)
            throw CZipException(CZipException::nameTooLong, path.c_str());
        entry.name = stored.bytes;
        entry.utf8Name = stored.utf8;
        return true;
    }
    if (m_ahead && m_ahead->HeadPath() == path)
        DropHead();
    return false;
}

DWORD CZipWriter::NameTaken(const std::string &name, const std::string &path) const
{
    std::string taker;
    if (!m_names.Find(name, taker))
        return 0;
    // The listed paths are the files' own names as the listing gave them: two paths that differ
    // in anything, letter case too, are two files.
    return taker == path ? kErrorAlreadyAdded : kErrorNameTaken;
}

void CZipWriter::ClaimName(const std::string &name, const std::string &path)
{
    try {
        m_names.Claim(name, path, m_root);
    } catch (const std::bad_alloc &) {
        throw CMemoryException();
    }
}

void CZipWriter::DropHead()
{
    if (m_ahead->HeadFacts().skipped) {
        m_ahead->SkipHead();
        return;
    }
    std::vector<uint8_t> piece;
    try {
        while (m_ahead->NextPiece(piece)) {
        }
    } catch (const CException &) {
        // A file that is left out anyway: its read failing changes nothing.
    }
    uint32_t crc;
    uint64_t read;
    m_ahead->FinishHead(crc, read);
}

// The head of the files compressed ahead: its pieces are encrypted and written as they come.
ZipAddResult CZipWriter::AddAheadFile(const std::string &path, const std::string &name, ZipEntryRecord &entry)
{
    FileFacts facts = m_ahead->HeadFacts();
    if (facts.skipped) {
        m_ahead->SkipHead();
        return ZipAddResult::LeftOut(facts.skipError);
    }
    if (DWORD taken = NameTaken(name, path)) {
        DropHead();
        return ZipAddResult::LeftOut(taken);
    }
    Encryption encryption = PrepareEntry(entry, facts);
    BeginEntryData(entry, encryption, path);
    uint64_t written = 0;
    std::vector<uint8_t> piece;
    while (m_ahead->NextPiece(piece)) {
        EmitData(piece.data(), piece.size(), encryption, path, written);
        if (m_dataProgress)
            m_dataProgress(m_ahead->HeadBytesTaken(), facts.sizeAtOpen);
    }
    uint32_t crc = 0;
    uint64_t read = 0;
    FILETIME readTime;
    bool readTimeKnown = false;
    m_ahead->FinishHead(crc, read, readTime, readTimeKnown);
    if (!EndEntryData(entry, encryption, path, crc, read, written, facts, readTimeKnown ? &readTime : nullptr))
        return ZipAddResult::LeftOut(kErrorChangedWhileRead);
    ClaimName(name, path);
    return ZipAddResult::Added();
}

// The entry's time, attributes, method and encryption from what the look-up found.
CZipWriter::Encryption CZipWriter::PrepareEntry(ZipEntryRecord &entry, const FileFacts &facts)
{
    DosDateTime dos = DosDateTimeFromFileTime(facts.lastWrite);
    entry.date = dos.date;
    entry.time = dos.time;
    entry.externalAttributes = ZipExternalAttributes(facts.attributes);

    // The size decides two things, when it could be read without sharing the file for writing:
    // an empty file is never encrypted, a file shorter than 5 bytes is stored.
    // A file is taken for empty only when both looks at it found it so: what it holds when read
    // decides in the end (see EmitData).
    bool encrypt = !m_password.empty();
    if (m_level == kStoreLevel)
        entry.method = kMethodStored;
    if (facts.sizeKnown) {
        if (facts.size == 0 && facts.sizeAtOpenKnown && facts.sizeAtOpen == 0)
            encrypt = false;
        if (facts.size < kStoreBelow)
            entry.method = kMethodStored;
    }
    Encryption encryption = !encrypt ? kPlain : m_aes ? kAes : kTraditional;
    entry.zip64Sizes = MayReach4GiB(facts.sizeAtOpen, encryption == kAes ? kAesFrameSize : kEncryptionHeaderSize);
    if (encrypt) {
        entry.flags = kFlagEncrypted | kFlagDataDescriptor;
        entry.aes = encryption == kAes;
    }
    return encryption;
}

// The local header (sizes filled in later) and the encryption's header.
void CZipWriter::BeginEntryData(ZipEntryRecord &entry, Encryption encryption, const std::string &path)
{
    entry.localHeaderOffset = m_output->Position();
    entry.compressedSize = EncryptionBytes(encryption);
    m_plainBytesRefused = false;
    m_output->Write(LocalFileHeader(entry));
    if (encryption == kTraditional) {
        m_cipher.Init(m_password);
        WriteEncryptionHeader(entry, path);
    } else if (encryption == kAes) {
        WriteAesHeader(path);
    }
}

// The authentication code, the data descriptor and the sizes in the local header.
bool CZipWriter::EndEntryData(ZipEntryRecord &entry, Encryption encryption, const std::string &path,
                              uint32_t crc, uint64_t read, uint64_t written, const FileFacts &facts,
                              const FILETIME *readTime)
{
    // What was read must be the file of one moment: the size it had when opened, the size the
    // rules went by, and the same time on both sides of the read.
    bool changed = m_plainBytesRefused || (facts.sizeAtOpenKnown && read != facts.sizeAtOpen) ||
                   (facts.sizeKnown && facts.size != read) ||
                   (readTime != nullptr && facts.lastWriteKnown && CompareFileTime(readTime, &facts.lastWrite) != 0);
    if (changed) {
        m_output->Truncate(entry.localHeaderOffset);
        return false;
    }
    if (encryption == kAes)
        WriteAesAuthenticationCode(path);

    // AE-2 stores no CRC-32: the authentication code checks the data instead, and a CRC of
    // the plain bytes would tell about them.
    entry.crc = encryption == kAes ? 0 : crc;
    entry.uncompressedSize = read;
    entry.compressedSize = written + EncryptionBytes(encryption);
    if (!entry.zip64Sizes && (entry.uncompressedSize >= kZip32Limit || entry.compressedSize >= kZip32Limit))
        throw CZipException(CZipException::grewPastLimit, path.c_str());

    if (encryption != kPlain)
        m_output->Write(DataDescriptor(entry));
    m_output->Overwrite(entry.localHeaderOffset, LocalFileHeader(entry));
    try {
        m_entries.Add(entry);
    } catch (const std::bad_alloc &) {
        throw CMemoryException();
    }
    return true;
}

// The bytes an encrypted entry stores besides its data, counted in its compressed size.
uint64_t CZipWriter::EncryptionBytes(Encryption encryption)
{
    return encryption == kAes ? kAesFrameSize : encryption == kTraditional ? kEncryptionHeaderSize : 0;
}

// Ten random bytes and the low and high byte of the entry's time, all through the cipher.
void CZipWriter::WriteEncryptionHeader(const ZipEntryRecord &entry, const std::string &path)
{
    uint8_t header[kEncryptionHeaderSize];
    if (!RtlGenRandom(header, 10))
        throw CZipException(CZipException::noRandom, path.c_str());
    header[10] = static_cast<uint8_t>(entry.time & 0xFF);
    header[11] = static_cast<uint8_t>(entry.time >> 8);
    m_cipher.Encrypt(header, sizeof header);
    m_output->Write(header, sizeof header);
}

// A random salt, new for every entry, and the password verifier the keys give with it.
void CZipWriter::WriteAesHeader(const std::string &path)
{
    try {
        if (!m_crypto)
            m_crypto.reset(new CAesCrypto(m_cryptoLibrary.c_str()));
        if (!m_aesCipher)
            m_aesCipher.reset(new CAesEntryCipher(*m_crypto));
    } catch (const std::bad_alloc &) {
        throw CMemoryException();
    }
    uint8_t salt[kAesSaltSize];
    if (!RtlGenRandom(salt, sizeof salt))
        throw CZipException(CZipException::noRandom, path.c_str());
    std::string reason;
    if (!m_aesCipher->Init(m_password, salt, reason))
        throw CZipException(CZipException::noAes, path.c_str(), reason);
    m_output->Write(salt, sizeof salt);
    m_output->Write(m_aesCipher->Verifier(), kAesVerifierSize);
}

void CZipWriter::WriteAesAuthenticationCode(const std::string &path)
{
    uint8_t code[kAesAuthCodeSize];
    std::string reason;
    if (!m_aesCipher->Finish(code, reason))
        throw CZipException(CZipException::noAes, path.c_str(), reason);
    m_output->Write(code, sizeof code);
}

void CZipWriter::EmitData(uint8_t *data, size_t length, Encryption encryption,
                          const std::string &path, uint64_t &written)
{
    // An archive with a password never holds a plain byte of a file: an entry left plain because
    // its file was found empty writes nothing, and the file counts as changed while read.
    if (encryption == kPlain && !m_password.empty()) {
        if (length > 0)
            m_plainBytesRefused = true;
        return;
    }
    std::string reason;
    if (encryption == kTraditional)
        m_cipher.Encrypt(data, length);
    else if (encryption == kAes && !m_aesCipher->Encrypt(data, length, reason))
        throw CZipException(CZipException::noAes, path.c_str(), reason);
    m_output->Write(data, length);
    written += length;
}

void CZipWriter::WriteDirectory()
{
    uint64_t directoryOffset = m_output->Position();
    m_directoryOffset = directoryOffset;
    for (size_t i = 0; i < m_entries.Count(); ++i)
        m_output->Write(CentralDirectoryHeader(m_entries.At(i)));
    uint64_t directorySize = m_output->Position() - directoryOffset;
    m_output->Write(EndRecords(m_entries.Count(), directoryOffset, directorySize));
    m_output->Flush();
}

void CZipWriter::Close()
{
    m_ahead.reset();
    m_aheadList.reset();
    if (!IsOpen())
        return;
    WriteDirectory();
    m_output.reset();
    m_archiveSink.reset();
    if (m_outsideSink != nullptr) {
        m_outsideSink = nullptr;
        m_entries.Clear();
        return;
    }

    // On disk before it replaces the old archive: a power cut then leaves one whole archive.
    if (!FlushFileBuffers(m_archive.get())) {
        DWORD error = GetLastError();
        Discard();
        throw CFileException(CFileException::CauseFromOsError(error), error, m_zipPath.c_str());
    }
    if (m_verify && m_beforeVerifyHook)
        m_beforeVerifyHook(m_archive.get());
    BOOL closed = m_archive.reset();
    DWORD closeError = GetLastError();
    if (!closed) {
        m_oldArchive.reset();
        DeleteFileW(m_tempPath.c_str());
        throw CFileException(CFileException::CauseFromOsError(closeError), closeError, m_zipPath.c_str());
    }
    // Read back through a handle of its own, past the system's cache: what reached the disk.
    if (m_verify)
        VerifyBeforeReplacing();
    m_oldArchive.reset();
    if (!MoveFileExW(m_tempPath.c_str(), m_zipLongPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        CFileException failure = CFileException::FromLastError(m_zipPath.c_str());
        DeleteFileW(m_tempPath.c_str());
        throw failure;
    }
    m_entries.Clear();
}

void CZipWriter::VerifyBeforeReplacing()
{
    ZipVerifyFailure failure;
    ZipWrittenRecords meant;
    meant.entries = &m_entries;
    meant.directoryOffset = m_directoryOffset;
    meant.progress = m_verifyProgress;
    bool verified;
    try {
        if (!m_crypto)
            m_crypto.reset(new CAesCrypto(m_cryptoLibrary.c_str()));
        verified = VerifyZipFile(m_tempPath, m_password, m_crypto.get(), meant, failure);
    } catch (const std::bad_alloc &) {
        DeleteFileW(m_tempPath.c_str());
        Discard();
        throw CMemoryException();
    }
    if (!verified) {
        // The archive's handle is closed: the temporary file goes here, the old archive stays.
        DeleteFileW(m_tempPath.c_str());
        Discard();
        throw CZipException(CZipException::verifyFailed, failure.entry.c_str(), failure.reason);
    }
}

void CZipWriter::Discard()
{
    m_ahead.reset(); // its threads stop before the archive goes
    m_aheadList.reset();
    m_output.reset();
    m_archiveSink.reset();
    m_outsideSink = nullptr;
    if (m_archive) {
        m_archive.reset();
        DeleteFileW(m_tempPath.c_str());
    }
    m_oldArchive.reset();
    m_entries.Clear();
    m_names.Clear();
}
