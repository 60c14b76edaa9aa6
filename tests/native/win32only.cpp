// Stand-ins for the parts of zip/ that stay Windows-only (see CMakeLists.txt): the temporary
// file beside an archive (tempname.cpp), the read-back (zipverify.cpp) and AES on bcrypt.dll
// (aescrypto.cpp). Each fails as the system would where the thing it needs is missing; the
// native tests write archives to memory (CZipWriter::CreateOn) and never get here.
#include "aescrypto.h"
#include "tempname.h"
#include "zipverify.h"

std::wstring ExtendedLengthPath(const std::string &)
{
    return std::wstring();
}

std::wstring ExtendedLengthForm(const std::wstring &)
{
    return std::wstring();
}

void RemoveStaleTemporaries(const std::wstring &, const FILETIME &) {}

HANDLE CreateTemporaryArchive(const std::wstring &, std::wstring &tempLongPath)
{
    tempLongPath.clear();
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

bool VerifyZipArchive(HANDLE, const std::string &, CAesCrypto *, ZipVerifyFailure &failure, const ZipWrittenRecords *)
{
    failure.reason = "archives are not read back in the native build";
    return false;
}

bool VerifyZipFile(const std::wstring &, const std::string &, CAesCrypto *, const ZipWrittenRecords &,
                   ZipVerifyFailure &failure)
{
    failure.reason = "archives are not read back in the native build";
    return false;
}

namespace {

const char kNoAes[] = "AES is not in the native build";

} // namespace

CAesCrypto::CAesCrypto(const char *libraryName) : m_libraryName(libraryName) {}
CAesCrypto::~CAesCrypto() = default;

bool CAesCrypto::Open(std::string &reason)
{
    reason = kNoAes;
    return false;
}

// Written out, not defaulted: in aescrypto.cpp the destructor releases the key and the HMAC.
CAesEntryCipher::~CAesEntryCipher() {}

bool CAesEntryCipher::Init(const std::string &, const uint8_t[kAesSaltSize], std::string &reason)
{
    reason = kNoAes;
    return false;
}

bool CAesEntryCipher::Encrypt(uint8_t *, size_t, std::string &reason)
{
    reason = kNoAes;
    return false;
}

bool CAesEntryCipher::Finish(uint8_t[kAesAuthCodeSize], std::string &reason)
{
    reason = kNoAes;
    return false;
}
