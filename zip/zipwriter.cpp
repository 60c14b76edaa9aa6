#include "zipwriter.h"

#include "dostime.h"
#include "entryname.h"
#include "tempname.h"
#include "zipexception.h"

#include <ntsecapi.h>

#include <new>

namespace {

const DWORD kDeflateBufferSize = 65536;
const int kDeflateLevel = Z_DEFAULT_COMPRESSION; // zlib's level 6
const int kWindowBits = -15;                     // raw deflate, 32 KiB window
const int kMemoryLevel = 8;
const uint64_t kEncryptionHeaderSize = 12;
// An AES entry's data is framed by the salt and the password verifier before it and the
// authentication code after it.
const uint64_t kAesFrameSize = kAesSaltSize + kAesVerifierSize + kAesAuthCodeSize;
// Shorter files are stored: deflate cannot make them smaller.
const uint64_t kStoreBelow = 5;

class CScopedHandle {
public:
    explicit CScopedHandle(HANDLE handle) : m_handle(handle) {}
    ~CScopedHandle()
    {
        if (IsValid())
            CloseHandle(m_handle);
    }
    CScopedHandle(const CScopedHandle &) = delete;
    CScopedHandle &operator=(const CScopedHandle &) = delete;
    bool IsValid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return m_handle; }

private:
    HANDLE m_handle;
};

// The largest deflate output of a file of this size (zlib's bound for its default settings)
// plus the encryption's own bytes: files that may reach 4 GiB get ZIP64 sizes in their local header.
bool MayReach4GiB(uint64_t size, uint64_t encryptionBytes)
{
    uint64_t bound = size + (size >> 12) + (size >> 14) + (size >> 25) + 13 + encryptionBytes;
    return bound >= kZip32Limit;
}

bool FileSize(HANDLE file, uint64_t &size)
{
    LARGE_INTEGER value;
    if (!GetFileSizeEx(file, &value))
        return false;
    size = static_cast<uint64_t>(value.QuadPart);
    return true;
}

void CloseAndReset(HANDLE &handle)
{
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
}

} // namespace

CZipWriter::CZipWriter()
{
    ZeroMemory(&m_stream, sizeof m_stream);
}

CZipWriter::~CZipWriter()
{
    Discard();
    if (m_streamReady)
        deflateEnd(&m_stream);
}

void CZipWriter::Create(const char *zipPath)
{
    Discard();
    m_zipPath = zipPath;
    m_zipLongPath = ExtendedLengthPath(m_zipPath);
    m_tempPath.clear();
    m_root.clear();
    try {
        m_readBuffer.resize(kReadBufferSize);
        m_deflateBuffer.resize(kDeflateBufferSize);
        m_entries.clear();
    } catch (const std::bad_alloc &) {
        throw CMemoryException();
    }

    // The old archive is replaced only at Close; holding it now proves it can be replaced
    // (not read-only, not in use) and keeps it out of the archive, like the new file.
    // A read-only file cannot be replaced; Windows refuses to open it for writing, and so do we
    // where the platform would let an administrator do it.
    DWORD oldAttributes = GetFileAttributesA(zipPath);
    if (oldAttributes != INVALID_FILE_ATTRIBUTES && (oldAttributes & FILE_ATTRIBUTE_READONLY))
        throw CFileException(CFileException::accessDenied, ERROR_ACCESS_DENIED, zipPath);
    m_oldArchive = CreateFileA(zipPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_oldArchive == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            throw CFileException(CFileException::CauseFromOsError(error), error, zipPath);
    }
    if (m_zipLongPath.empty()) {
        CloseAndReset(m_oldArchive);
        throw CFileException(CFileException::badPath, ERROR_BAD_PATHNAME, zipPath);
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    RemoveStaleTemporaries(m_zipLongPath, now);
    m_archive = CreateTemporaryArchive(m_zipLongPath, m_tempPath);
    if (m_archive == INVALID_HANDLE_VALUE) {
        CFileException failure = CFileException::FromLastError(zipPath);
        CloseAndReset(m_oldArchive);
        throw failure;
    }
    try {
        m_output.reset(new CArchiveOutput(m_archive, m_zipPath));
    } catch (const std::bad_alloc &) {
        Discard();
        throw CMemoryException();
    }
}

void CZipWriter::SetRootPath(const char *rootPath)
{
    m_root = TrimTrailingSeparators(rootPath ? rootPath : "");
}

void CZipWriter::SetPassword(const char *password)
{
    m_password = password ? password : "";
}

void CZipWriter::SetCryptoLibrary(const char *libraryName)
{
    m_aesCipher.reset();
    m_crypto.reset();
    m_cryptoLibrary = libraryName;
}

bool CZipWriter::AddFile(const char *listedPath)
{
    if (!IsOpen())
        return false;
    std::string path = TrimTrailingSeparators(listedPath);
    ZipEntryRecord entry;
    entry.name = ZipEntryName(path, m_root);
    if (entry.name.size() > 0xFFFF)
        throw CZipException(CZipException::nameTooLong, path.c_str());

    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;

    WIN32_FILE_ATTRIBUTE_DATA data;
    FILETIME lastWrite;
    if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        lastWrite = data.ftLastWriteTime;
    else
        GetSystemTimeAsFileTime(&lastWrite);
    DosDateTime dos = DosDateTimeFromFileTime(lastWrite);
    entry.date = dos.date;
    entry.time = dos.time;
    entry.externalAttributes = ZipExternalAttributes(attributes);

    // The size decides two things, when it can be read without sharing the file for writing:
    // an empty file is never encrypted, a file shorter than 5 bytes is stored.
    bool encrypt = !m_password.empty();
    {
        CScopedHandle probe(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        uint64_t size = 0;
        if (probe.IsValid() && FileSize(probe.Get(), size)) {
            if (size == 0)
                encrypt = false;
            if (size < kStoreBelow)
                entry.method = kMethodStored;
        }
    }

    CScopedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.IsValid())
        return false;

    Encryption encryption = !encrypt ? kPlain : m_aes ? kAes : kTraditional;
    uint64_t sizeNow = 0;
    FileSize(file.Get(), sizeNow);
    entry.zip64Sizes = MayReach4GiB(sizeNow, encryption == kAes ? kAesFrameSize : kEncryptionHeaderSize);
    if (encrypt) {
        entry.flags = kFlagEncrypted | kFlagDataDescriptor;
        entry.aes = encryption == kAes;
    }
    AddOpenFile(file.Get(), path, entry, encryption);
    return true;
}

void CZipWriter::AddOpenFile(HANDLE file, const std::string &path, ZipEntryRecord &entry,
                             Encryption encryption)
{
    // The bytes an encrypted entry stores besides its data, counted in its compressed size.
    uint64_t encryptionBytes = encryption == kAes ? kAesFrameSize
                               : encryption == kTraditional ? kEncryptionHeaderSize : 0;
    entry.localHeaderOffset = m_output->Position();
    entry.compressedSize = encryptionBytes;
    m_output->Write(LocalFileHeader(entry));
    uint64_t written = 0;
    if (encryption == kTraditional) {
        m_cipher.Init(m_password);
        WriteEncryptionHeader(entry, path);
    } else if (encryption == kAes) {
        WriteAesHeader(path);
    }
    bool deflated = entry.method == kMethodDeflated;
    if (deflated)
        ResetStream(path);

    uLong crc = crc32(0, nullptr, 0);
    uint64_t read = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, m_readBuffer.data(), kReadBufferSize, &got, nullptr))
            throw CFileException::FromLastError(path.c_str(), CFileException::readFailed);
        crc = crc32(crc, m_readBuffer.data(), got);
        read += got;
        if (deflated)
            Deflate(m_readBuffer.data(), got, Z_NO_FLUSH, path, encryption, written);
        else
            EmitData(m_readBuffer.data(), got, encryption, path, written);
        if (got < kReadBufferSize)
            break;
    }
    if (deflated)
        Deflate(nullptr, 0, Z_FINISH, path, encryption, written);
    if (encryption == kAes)
        WriteAesAuthenticationCode(path);

    // AE-2 stores no CRC-32: the authentication code checks the data instead, and a CRC of
    // the plain bytes would tell about them.
    entry.crc = encryption == kAes ? 0 : static_cast<uint32_t>(crc);
    entry.uncompressedSize = read;
    entry.compressedSize = written + encryptionBytes;
    if (!entry.zip64Sizes && (entry.uncompressedSize >= kZip32Limit || entry.compressedSize >= kZip32Limit))
        throw CZipException(CZipException::grewPastLimit, path.c_str());

    if (encryption != kPlain)
        m_output->Write(DataDescriptor(entry));
    m_output->Overwrite(entry.localHeaderOffset, LocalFileHeader(entry));
    try {
        m_entries.push_back(entry);
    } catch (const std::bad_alloc &) {
        throw CMemoryException();
    }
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
    std::string reason;
    if (encryption == kTraditional)
        m_cipher.Encrypt(data, length);
    else if (encryption == kAes && !m_aesCipher->Encrypt(data, length, reason))
        throw CZipException(CZipException::noAes, path.c_str(), reason);
    m_output->Write(data, length);
    written += length;
}

void CZipWriter::ResetStream(const std::string &path)
{
    int result;
    if (m_streamReady) {
        result = deflateReset(&m_stream);
    } else {
        ZeroMemory(&m_stream, sizeof m_stream);
        result = deflateInit2(&m_stream, kDeflateLevel, Z_DEFLATED, kWindowBits, kMemoryLevel,
                              Z_DEFAULT_STRATEGY);
        m_streamReady = result == Z_OK;
    }
    if (result == Z_MEM_ERROR)
        throw CZipException(CZipException::noMemory, path.c_str(), result);
    if (result != Z_OK)
        throw CZipException(CZipException::compressionFailed, path.c_str(), result);
}

void CZipWriter::Deflate(uint8_t *data, size_t length, int flush, const std::string &path,
                         Encryption encryption, uint64_t &written)
{
    m_stream.next_in = data;
    m_stream.avail_in = static_cast<uInt>(length);
    for (;;) {
        m_stream.next_out = m_deflateBuffer.data();
        m_stream.avail_out = kDeflateBufferSize;
        int result = deflate(&m_stream, flush);
        if (result == Z_MEM_ERROR)
            throw CZipException(CZipException::noMemory, path.c_str(), result);
        if (result == Z_STREAM_ERROR)
            throw CZipException(CZipException::compressionFailed, path.c_str(), result);
        size_t produced = kDeflateBufferSize - m_stream.avail_out;
        EmitData(m_deflateBuffer.data(), produced, encryption, path, written);
        if (flush == Z_FINISH ? result == Z_STREAM_END : m_stream.avail_out != 0)
            break;
    }
}

void CZipWriter::Close()
{
    if (!IsOpen())
        return;
    uint64_t directoryOffset = m_output->Position();
    for (const ZipEntryRecord &entry : m_entries)
        m_output->Write(CentralDirectoryHeader(entry));
    uint64_t directorySize = m_output->Position() - directoryOffset;
    m_output->Write(EndRecords(m_entries.size(), directoryOffset, directorySize));
    m_output->Flush();
    m_output.reset();

    // On disk before it replaces the old archive: a power cut then leaves one whole archive.
    if (!FlushFileBuffers(m_archive)) {
        DWORD error = GetLastError();
        Discard();
        throw CFileException(CFileException::CauseFromOsError(error), error, m_zipPath.c_str());
    }
    BOOL closed = CloseHandle(m_archive);
    DWORD closeError = GetLastError();
    m_archive = INVALID_HANDLE_VALUE;
    CloseAndReset(m_oldArchive);
    if (!closed) {
        DeleteFileW(m_tempPath.c_str());
        throw CFileException(CFileException::CauseFromOsError(closeError), closeError, m_zipPath.c_str());
    }
    if (!MoveFileExW(m_tempPath.c_str(), m_zipLongPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        CFileException failure = CFileException::FromLastError(m_zipPath.c_str());
        DeleteFileW(m_tempPath.c_str());
        throw failure;
    }
    m_entries.clear();
}

void CZipWriter::Discard()
{
    m_output.reset();
    if (m_archive != INVALID_HANDLE_VALUE) {
        CloseAndReset(m_archive);
        DeleteFileW(m_tempPath.c_str());
    }
    CloseAndReset(m_oldArchive);
    m_entries.clear();
}
