/*
 * Encrypts the data of an archive entry with AES in counter mode and computes an HMAC-SHA1 over
 * the encrypted bytes, using Windows CNG functions looked up at run time. CAesCrypto owns the
 * library, its function table and the two algorithm providers, all set up once by Open.
 * CAesEntryCipher holds the state of one entry: key, hash, block counter and unused key stream.
 * Its order of calls is Init, then Encrypt for successive pieces, then Finish. Failures return
 * false with a readable reason.
 */
#include "aescrypto.h"

#include "exception.h"
#include "library.h"

#include <bcrypt.h>
#include <stdio.h>
#include <string.h>

namespace {

const size_t kSha1Size = 20;
// Stands in as the status when BCryptEncrypt reports success but writes an unexpected number of
// bytes.
const NTSTATUS kStatusUnsuccessful = static_cast<NTSTATUS>(0xC0000001);

} // namespace

// Counting starts at 1 and the least significant byte comes first: index 0 gives 01 00 00 ..., and
// index 255 gives 00 01 00 ....
void AesCounterBlock(uint64_t blockIndex, uint8_t block[kAesBlockSize])
{
    // A 128-bit number whose upper half holds only the carry: 2^64 blocks lie far beyond any entry.
    uint64_t low = blockIndex + 1;
    uint64_t high = low == 0 ? 1 : 0;
    for (size_t i = 0; i < 8; ++i) {
        block[i] = static_cast<uint8_t>(low >> (8 * i));
        block[8 + i] = static_cast<uint8_t>(high >> (8 * i));
    }
}

// The pointer types come from the header's declarations through decltype, which does not evaluate
// its operand, so the library need not be linked.
struct CAesCrypto::Functions {
    decltype(&BCryptOpenAlgorithmProvider) openAlgorithm;
    decltype(&BCryptCloseAlgorithmProvider) closeAlgorithm;
    decltype(&BCryptSetProperty) setProperty;
    decltype(&BCryptDeriveKeyPBKDF2) deriveKeyPbkdf2;
    decltype(&BCryptGenerateSymmetricKey) generateSymmetricKey;
    decltype(&BCryptEncrypt) encrypt;
    decltype(&BCryptDestroyKey) destroyKey;
    decltype(&BCryptCreateHash) createHash;
    decltype(&BCryptHashData) hashData;
    decltype(&BCryptFinishHash) finishHash;
    decltype(&BCryptDestroyHash) destroyHash;
};

// Only the name is kept here; loading waits until the first call that needs Open.
CAesCrypto::CAesCrypto(const char *libraryName) : m_libraryName(libraryName) {}

// The order matters: the providers are closed through the function table, and the table points
// into the library, which is therefore unloaded last. Keys and hashes must be destroyed before
// this object, because their destruction also goes through the table.
CAesCrypto::~CAesCrypto()
{
    if (m_functions) {
        if (m_aes)
            m_functions->closeAlgorithm(m_aes, 0);
        if (m_hmacSha1)
            m_functions->closeAlgorithm(m_hmacSha1, 0);
    }
    delete m_functions;
    if (m_library)
        FreeLibrary(m_library);
}

// The result is false in every case, so callers can write "success || Failed(...)" and have the
// reason filled in only on failure.
bool CAesCrypto::Failed(const char *function, long status, std::string &reason) const
{
    char code[16];
    snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    reason = function + std::string(" of ") + m_libraryName + " failed (status " + code + ")";
    return false;
}

// Only the first call does the work. Later calls repeat its outcome from m_openFailure, where an
// empty text means success; a successful call therefore also clears reason.
bool CAesCrypto::Open(std::string &reason)
{
    if (m_tried) {
        reason = m_openFailure;
        return m_openFailure.empty();
    }
    // Set before the attempt, so a failed load is remembered and not tried again.
    m_tried = true;
    m_library = LoadSystemLibrary(m_libraryName.c_str());
    if (!m_library) {
        // Read at once, before another system call can replace the error code.
        DWORD error = GetLastError();
        std::string text = SystemMessageText(error);
        m_openFailure = "the system library " + m_libraryName + " could not be loaded (error " +
                        std::to_string(error) + (text.empty() ? "" : ": " + text) + ")";
        reason = m_openFailure;
        return false;
    }
    Functions *f = new Functions();
    m_functions = f;
    const char *missing = nullptr;
    // Keeps the first missing name and skips the lookups after it. The generic parameter lets one
    // lambda fill pointers of different types.
    auto need = [&](const char *name, auto &function) {
        if (!missing && !ResolveFunction(m_library, name, function))
            missing = name;
    };
    need("BCryptOpenAlgorithmProvider", f->openAlgorithm);
    need("BCryptCloseAlgorithmProvider", f->closeAlgorithm);
    need("BCryptSetProperty", f->setProperty);
    need("BCryptDeriveKeyPBKDF2", f->deriveKeyPbkdf2);
    need("BCryptGenerateSymmetricKey", f->generateSymmetricKey);
    need("BCryptEncrypt", f->encrypt);
    need("BCryptDestroyKey", f->destroyKey);
    need("BCryptCreateHash", f->createHash);
    need("BCryptHashData", f->hashData);
    need("BCryptFinishHash", f->finishHash);
    need("BCryptDestroyHash", f->destroyHash);
    if (missing) {
        m_openFailure = "the system library " + m_libraryName + " has no " + missing +
                        " (Windows 7 or later is needed)";
        // With the table gone, the destructor skips the providers, but it still unloads the
        // library.
        delete m_functions;
        m_functions = nullptr;
        reason = m_openFailure;
        return false;
    }

    NTSTATUS status = f->openAlgorithm(&m_aes, BCRYPT_AES_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) {
        // A null handle tells the destructor that there is nothing to close.
        m_aes = nullptr;
        Failed("BCryptOpenAlgorithmProvider(AES)", status, m_openFailure);
    } else {
        // ECB encrypts each block independently, which is what turning counter blocks into key
        // stream requires. An array rather than a pointer makes sizeof cover the whole string with
        // its terminator.
        static const wchar_t kEcb[] = BCRYPT_CHAIN_MODE_ECB;
        status = f->setProperty(m_aes, BCRYPT_CHAINING_MODE,
                                reinterpret_cast<PUCHAR>(const_cast<wchar_t *>(kEcb)), sizeof kEcb, 0);
        if (!BCRYPT_SUCCESS(status))
            Failed("BCryptSetProperty(ECB)", status, m_openFailure);
    }
    // Skipped after an AES failure, so the first error is the one reported.
    if (m_openFailure.empty()) {
        // The HMAC flag makes the provider accept a key in BCryptCreateHash; the same handle
        // serves as the pseudorandom function for PBKDF2.
        status = f->openAlgorithm(&m_hmacSha1, BCRYPT_SHA1_ALGORITHM, nullptr,
                                  BCRYPT_ALG_HANDLE_HMAC_FLAG);
        if (!BCRYPT_SUCCESS(status)) {
            m_hmacSha1 = nullptr;
            Failed("BCryptOpenAlgorithmProvider(HMAC-SHA1)", status, m_openFailure);
        }
    }
    reason = m_openFailure;
    return m_openFailure.empty();
}

bool CAesCrypto::Pbkdf2HmacSha1(const std::string &password, const uint8_t *salt, size_t saltLength,
                                unsigned iterations, uint8_t *out, size_t outLength,
                                std::string &reason)
{
    if (!Open(reason))
        return false;
    NTSTATUS status = m_functions->deriveKeyPbkdf2(
        m_hmacSha1, reinterpret_cast<PUCHAR>(const_cast<char *>(password.data())),
        static_cast<ULONG>(password.size()), const_cast<PUCHAR>(salt), static_cast<ULONG>(saltLength),
        iterations, out, static_cast<ULONG>(outLength), 0);
    return BCRYPT_SUCCESS(status) || Failed("BCryptDeriveKeyPBKDF2", status, reason);
}

bool CAesCrypto::DeriveEntryKeys(const std::string &password, const uint8_t salt[kAesSaltSize],
                                 AesEntryKeys &keys, std::string &reason)
{
    // The derived bytes are written straight over the struct, so padding between members would
    // shift the later parts; the size check rules it out.
    static_assert(sizeof(AesEntryKeys) == 2 * kAesKeySize + kAesVerifierSize,
                  "the key material is the three parts back to back");
    return Pbkdf2HmacSha1(password, salt, kAesSaltSize, kAesKeyIterations,
                          reinterpret_cast<uint8_t *>(&keys), sizeof keys, reason);
}

// The handle is nulled first, so after a failure the caller can still pass it to DestroyKey, which
// ignores null.
bool CAesCrypto::CreateAesKey(const uint8_t key[kAesKeySize], Handle &aesKey, std::string &reason)
{
    aesKey = nullptr;
    if (!Open(reason))
        return false;
    BCRYPT_KEY_HANDLE handle = nullptr;
    NTSTATUS status = m_functions->generateSymmetricKey(m_aes, &handle, nullptr, 0,
                                                        const_cast<PUCHAR>(key), kAesKeySize, 0);
    if (!BCRYPT_SUCCESS(status))
        return Failed("BCryptGenerateSymmetricKey", status, reason);
    aesKey = handle;
    return true;
}

// Open is not called here, because a valid key can only come from CreateAesKey, which has already
// done so. No padding is requested, so length must be a multiple of the AES block size.
bool CAesCrypto::EncryptBlocks(Handle aesKey, const uint8_t *in, uint8_t *out, size_t length,
                               std::string &reason)
{
    ULONG produced = 0;
    NTSTATUS status = m_functions->encrypt(aesKey, const_cast<PUCHAR>(in), static_cast<ULONG>(length),
                                           nullptr, nullptr, 0, out, static_cast<ULONG>(length),
                                           &produced, 0);
    if (BCRYPT_SUCCESS(status) && produced != length)
        status = kStatusUnsuccessful;
    return BCRYPT_SUCCESS(status) || Failed("BCryptEncrypt", status, reason);
}

void CAesCrypto::DestroyKey(Handle aesKey)
{
    if (aesKey && m_functions)
        m_functions->destroyKey(aesKey);
}

// As with keys, hmac stays null on failure and DestroyHmac accepts that.
bool CAesCrypto::CreateHmac(const uint8_t *key, size_t keyLength, Handle &hmac, std::string &reason)
{
    hmac = nullptr;
    if (!Open(reason))
        return false;
    BCRYPT_HASH_HANDLE handle = nullptr;
    NTSTATUS status = m_functions->createHash(m_hmacSha1, &handle, nullptr, 0, const_cast<PUCHAR>(key),
                                              static_cast<ULONG>(keyLength), 0);
    if (!BCRYPT_SUCCESS(status))
        return Failed("BCryptCreateHash", status, reason);
    hmac = handle;
    return true;
}

// Can be called repeatedly; the hash object accumulates the pieces in call order.
bool CAesCrypto::AddToHmac(Handle hmac, const uint8_t *data, size_t length, std::string &reason)
{
    NTSTATUS status = m_functions->hashData(hmac, const_cast<PUCHAR>(data), static_cast<ULONG>(length), 0);
    return BCRYPT_SUCCESS(status) || Failed("BCryptHashData", status, reason);
}

// Ends the computation: the handle takes no more data afterwards and is only fit for DestroyHmac.
bool CAesCrypto::FinishHmac(Handle hmac, uint8_t digest[20], std::string &reason)
{
    NTSTATUS status = m_functions->finishHash(hmac, digest, kSha1Size, 0);
    return BCRYPT_SUCCESS(status) || Failed("BCryptFinishHash", status, reason);
}

void CAesCrypto::DestroyHmac(Handle hmac)
{
    if (hmac && m_functions)
        m_functions->destroyHash(hmac);
}

CAesEntryCipher::~CAesEntryCipher()
{
    Release();
}

// Nulling both handles makes repeated calls harmless, which matters because Init, Finish and the
// destructor all come through here.
void CAesEntryCipher::Release()
{
    m_crypto.DestroyKey(m_key);
    m_crypto.DestroyHmac(m_hmac);
    m_key = m_hmac = nullptr;
}

// Can be called again for another entry, since it first drops the old handles. The chain stops at
// the first failing step, and a handle created before that point stays owned until the next
// Release. The verifier is meaningful only when the result is true.
bool CAesEntryCipher::Init(const std::string &password, const uint8_t salt[kAesSaltSize],
                           std::string &reason)
{
    Release();
    AesEntryKeys keys;
    bool ready = m_crypto.DeriveEntryKeys(password, salt, keys, reason) &&
                 m_crypto.CreateAesKey(keys.aes, m_key, reason) &&
                 m_crypto.CreateHmac(keys.hmac, sizeof keys.hmac, m_hmac, reason);
    memcpy(m_verifier, keys.verifier, sizeof m_verifier);
    // Wipes the key material from the stack on success and failure alike; unlike a plain memset,
    // this call is not optimized away.
    SecureZeroMemory(&keys, sizeof keys);
    m_nextBlock = 0;
    // Marks the key stream as used up, so the first Encrypt generates fresh blocks for the new
    // key.
    m_streamUsed = sizeof m_stream;
    return ready;
}

// The next piece of key stream: the following counter blocks, encrypted all in one call.
bool CAesEntryCipher::RefillKeyStream(std::string &reason)
{
    // The block counter carries on across refills, so no counter value repeats under one key.
    for (size_t offset = 0; offset < sizeof m_counters; offset += kAesBlockSize)
        AesCounterBlock(m_nextBlock++, m_counters + offset);
    m_streamUsed = 0;
    return m_crypto.EncryptBlocks(m_key, m_counters, m_stream, sizeof m_stream, reason);
}

// Works in place, and leftover key stream carries over between calls. Pieces of 5 and 20 bytes
// thus give the same result as one piece of 25: the second starts at key stream byte 5.
bool CAesEntryCipher::Encrypt(uint8_t *data, size_t length, std::string &reason)
{
    for (size_t done = 0; done < length;) {
        if (m_streamUsed == sizeof m_stream && !RefillKeyStream(reason))
            return false;
        // Takes whichever is smaller, the key stream left or the data left; with 12 bytes of
        // stream and 30 of data, 12 are processed before a refill.
        size_t span = sizeof m_stream - m_streamUsed;
        if (span > length - done)
            span = length - done;
        const uint8_t *stream = m_stream + m_streamUsed;
        for (size_t i = 0; i < span; ++i)
            data[done + i] ^= stream[i];
        m_streamUsed += span;
        done += span;
    }
    // The authentication code covers the encrypted bytes.
    return length == 0 || m_crypto.AddToHmac(m_hmac, data, length, reason);
}

// The code is the leading part of the 20-byte digest. Success releases key and hash, so Init must
// run before the next Encrypt.
bool CAesEntryCipher::Finish(uint8_t code[kAesAuthCodeSize], std::string &reason)
{
    uint8_t digest[kSha1Size];
    if (!m_crypto.FinishHmac(m_hmac, digest, reason))
        return false;
    memcpy(code, digest, kAesAuthCodeSize);
    Release();
    return true;
}
