// The cryptography of AE-2 (WinZip's AES form of ZIP entries, which 7-Zip and WinZip read), done
// by the system's bcrypt.dll: PBKDF2-HMAC-SHA1 for the keys, AES-256 in ECB mode for the counter
// stream, HMAC-SHA1 for the authentication code.
//
// The library is loaded from the system directory when first needed (never from beside the program,
// which is the folder being backed up), not linked, so that a program built with this writer
// still starts on a system without it; a missing library or function is a reason, not a crash.
// Every call returns false with the reason (a sentence naming the library or function) on failure.
#pragma once

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

const size_t kAesSaltSize = 16;        // for AES-256 (strength 3)
const size_t kAesKeySize = 32;
const size_t kAesVerifierSize = 2;
const size_t kAesAuthCodeSize = 10;    // the first 10 bytes of the HMAC-SHA1
const size_t kAesBlockSize = 16;
const unsigned kAesKeyIterations = 1000;

// The 66 bytes PBKDF2 gives, in their order: AES key, HMAC key, password verifier.
struct AesEntryKeys {
    uint8_t aes[kAesKeySize];
    uint8_t hmac[kAesKeySize];
    uint8_t verifier[kAesVerifierSize];
};

// The counter block of the format's CTR mode for a zero-based block index: the 128-bit
// little-endian number index + 1 (the first block is encrypted with counter 1).
void AesCounterBlock(uint64_t blockIndex, uint8_t block[kAesBlockSize]);

class CAesCrypto {
public:
    typedef void *Handle;

    explicit CAesCrypto(const char *libraryName = "bcrypt.dll");
    ~CAesCrypto();
    CAesCrypto(const CAesCrypto &) = delete;
    CAesCrypto &operator=(const CAesCrypto &) = delete;

    // Loads the library and opens the two algorithms, once; a failure is kept and given again.
    bool Open(std::string &reason);

    bool Pbkdf2HmacSha1(const std::string &password, const uint8_t *salt, size_t saltLength,
                        unsigned iterations, uint8_t *out, size_t outLength, std::string &reason);
    bool DeriveEntryKeys(const std::string &password, const uint8_t salt[kAesSaltSize],
                         AesEntryKeys &keys, std::string &reason);

    // AES-256 in ECB mode: whole blocks from `in` to `out`.
    bool CreateAesKey(const uint8_t key[kAesKeySize], Handle &aesKey, std::string &reason);
    bool EncryptBlocks(Handle aesKey, const uint8_t *in, uint8_t *out, size_t length,
                       std::string &reason);
    void DestroyKey(Handle aesKey);

    // HMAC-SHA1 in pieces: create with the key, add data, finish into 20 bytes.
    bool CreateHmac(const uint8_t *key, size_t keyLength, Handle &hmac, std::string &reason);
    bool AddToHmac(Handle hmac, const uint8_t *data, size_t length, std::string &reason);
    bool FinishHmac(Handle hmac, uint8_t digest[20], std::string &reason);
    void DestroyHmac(Handle hmac);

private:
    struct Functions;
    bool Failed(const char *function, long status, std::string &reason) const;

    std::string m_libraryName;
    HMODULE m_library = nullptr;
    Functions *m_functions = nullptr;
    Handle m_aes = nullptr;        // AES, ECB chaining
    Handle m_hmacSha1 = nullptr;   // SHA-1 opened for HMAC; PBKDF2's pseudo-random function too
    bool m_tried = false;
    std::string m_openFailure;
};

// One AE-2 entry's encryption: keys from the password and the entry's salt, the data encrypted
// in place in pieces of any length, and the authentication code over the encrypted bytes.
class CAesEntryCipher {
public:
    explicit CAesEntryCipher(CAesCrypto &crypto) : m_crypto(crypto) {}
    ~CAesEntryCipher();
    CAesEntryCipher(const CAesEntryCipher &) = delete;
    CAesEntryCipher &operator=(const CAesEntryCipher &) = delete;

    bool Init(const std::string &password, const uint8_t salt[kAesSaltSize], std::string &reason);
    const uint8_t *Verifier() const { return m_verifier; }
    bool Encrypt(uint8_t *data, size_t length, std::string &reason);
    bool Finish(uint8_t code[kAesAuthCodeSize], std::string &reason);

private:
    bool RefillKeyStream(std::string &reason);
    void Release();

    CAesCrypto &m_crypto;
    CAesCrypto::Handle m_key = nullptr;
    CAesCrypto::Handle m_hmac = nullptr;
    uint8_t m_verifier[kAesVerifierSize] = {};
    uint64_t m_nextBlock = 0;      // index of the first block of the next key stream piece
    size_t m_streamUsed = 0;       // bytes of m_stream already used
    uint8_t m_counters[4096];
    uint8_t m_stream[4096];
};
