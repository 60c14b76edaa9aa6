// AE-2 encryption: the counter, the keys and the authentication code, against published vectors
// of the primitives (RFC 6070 PBKDF2-HMAC-SHA1, FIPS-197 AES-256, RFC 2202 HMAC-SHA1) and against
// values computed with Python's hashlib and hmac and an independent AES; the records an AES entry
// gets; and what the writer does when the system's library is missing.
#include "aescrypto.h"
#include "hexbytes.h"
#include "zipexception.h"
#include "ziprecords.h"
#include "zipwriter.h"

#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// The pointer borrows the string's storage: the string must outlive its use and stay unchanged
// meanwhile.
const uint8_t *Bytes(const std::string &s)
{
    return reinterpret_cast<const uint8_t *>(s.data());
}

// The salt of the computed cases: 00 01 .. 0f.
std::vector<uint8_t> CountingSalt()
{
    std::vector<uint8_t> salt(kAesSaltSize);
    for (size_t i = 0; i < salt.size(); ++i)
        salt[i] = static_cast<uint8_t>(i);
    return salt;
}

} // namespace

// The block holds index + 1, lowest byte first. Index 255 becomes 256, so the first byte is 00 and
// the second 01. The larger indexes check the carry: 0xFFFFFFFF moves into the fifth byte, and
// UINT64_MAX into the ninth, which a sum kept in 64 bits would lose.
TEST(AesCounter, LittleEndian128BitStartingAtOne)
{
    const struct {
        uint64_t index;
        const char *block;
    } cases[] = {
        {0, "01000000000000000000000000000000"},
        {1, "02000000000000000000000000000000"},
        {255, "00010000000000000000000000000000"},
        {0xFFFFFFFFu, "00000000010000000000000000000000"},
        {0x0123456789ABCDEEull, "efcdab89674523010000000000000000"},
        {UINT64_MAX, "00000000000000000100000000000000"},
    };
    for (const auto &c : cases) {
        uint8_t block[kAesBlockSize];
        AesCounterBlock(c.index, block);
        EXPECT_EQ(c.block, Hex(block, sizeof block)) << c.index;
    }
}

TEST(AesCrypto, Pbkdf2HmacSha1MatchesRfc6070)
{
    const struct {
        const char *password;
        const char *salt;
        unsigned iterations;
        const char *key;
    } cases[] = {
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
    };
    CAesCrypto crypto;
    for (const auto &c : cases) {
        std::string salt = c.salt;
        // Two hex digits make a byte, so the expected text sets the length asked for. The last
        // case has 50 digits, 25 bytes: more than the 20 of one SHA-1 digest, so a second PBKDF2
        // block is computed and cut short.
        std::vector<uint8_t> key(strlen(c.key) / 2);
        std::string reason;
        ASSERT_TRUE(crypto.Pbkdf2HmacSha1(c.password, Bytes(salt), salt.size(), c.iterations,
                                          key.data(), key.size(), reason))
            << reason;
        EXPECT_EQ(c.key, Hex(key.data(), key.size())) << c.password << " " << c.iterations;
    }
}

// hashlib.pbkdf2_hmac("sha1", b"secret", bytes(range(16)), 1000, 66), cut 32 + 32 + 2.
TEST(AesCrypto, EntryKeysSplitAesKeyHmacKeyVerifier)
{
    CAesCrypto crypto;
    AesEntryKeys keys;
    std::string reason;
    // The temporary salt vector lives until the end of this full expression, long enough for the
    // call to read it. Keeping the pointer for a later statement would leave it dangling.
    ASSERT_TRUE(crypto.DeriveEntryKeys("secret", CountingSalt().data(), keys, reason)) << reason;
    EXPECT_EQ("b054b25cf15c5e093100214b7cbd9d49b6e163a979efc91aa818b8a2f664ee1d",
              Hex(keys.aes, sizeof keys.aes));
    EXPECT_EQ("4315c73829e75ef42f5b8942f6d1d1dff97ddfcfa912c2a63a87d24a1948b787",
              Hex(keys.hmac, sizeof keys.hmac));
    EXPECT_EQ("a336", Hex(keys.verifier, sizeof keys.verifier));
}

TEST(AesCrypto, Aes256EcbMatchesFips197)
{
    CAesCrypto crypto;
    std::string key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    std::string plain = FromHex("00112233445566778899aabbccddeeff");
    CAesCrypto::Handle handle = nullptr;
    std::string reason;
    ASSERT_TRUE(crypto.CreateAesKey(Bytes(key), handle, reason)) << reason;
    // Room for two blocks of 16 bytes. Equal input blocks must give equal halves here; a chaining
    // mode would make the second half differ.
    uint8_t out[32];
    std::string twice = plain + plain; // ECB: each block on its own
    ASSERT_TRUE(crypto.EncryptBlocks(handle, Bytes(twice), out, sizeof out, reason)) << reason;
    // The caller owns the handle from CreateAesKey and gives it back once the last block is
    // encrypted.
    crypto.DestroyKey(handle);
    EXPECT_EQ("8ea2b7ca516745bfeafc49904b496089" "8ea2b7ca516745bfeafc49904b496089", Hex(out, sizeof out));
}

TEST(AesCrypto, HmacSha1MatchesRfc2202)
{
    const struct {
        std::string key;
        std::string data;
        const char *digest;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    };
    CAesCrypto crypto;
    for (const auto &c : cases) {
        CAesCrypto::Handle hmac = nullptr;
        std::string reason;
        ASSERT_TRUE(crypto.CreateHmac(Bytes(c.key), c.key.size(), hmac, reason)) << reason;
        // in two pieces: the digest is of the bytes, not of the calls
        ASSERT_TRUE(crypto.AddToHmac(hmac, Bytes(c.data), 3, reason)) << reason;
        ASSERT_TRUE(crypto.AddToHmac(hmac, Bytes(c.data) + 3, c.data.size() - 3, reason)) << reason;
        // The whole SHA-1 digest, 20 bytes; the entry cipher below hands out only the first 10 as
        // its authentication code.
        uint8_t digest[20];
        ASSERT_TRUE(crypto.FinishHmac(hmac, digest, reason)) << reason;
        crypto.DestroyHmac(hmac);
        EXPECT_EQ(c.digest, Hex(digest, sizeof digest));
    }
}

// Expected bytes from Python: AES-256 of the little-endian counters under the key of
// EntryKeysSplitAesKeyHmacKeyVerifier, and hmac.new(hmac_key, cipher_text, "sha1")[:10].
TEST(AesEntryCipher, CounterModeAndAuthenticationCode)
{
    // 44 characters: two whole blocks and 12 bytes of a third, so the end of the data also falls
    // inside a block.
    const std::string plain = "The quick brown fox jumps over the lazy dog!";
    CAesCrypto crypto;
    CAesEntryCipher cipher(crypto);
    std::string reason;
    ASSERT_TRUE(cipher.Init("secret", CountingSalt().data(), reason)) << reason;
    EXPECT_EQ("a336", Hex(cipher.Verifier(), kAesVerifierSize));
    std::string data = plain;
    // Encrypt works in place, so the text in data turns into cipher text piece by piece; plain
    // keeps the original.
    uint8_t *p = reinterpret_cast<uint8_t *>(&data[0]);
    // pieces that start and end inside blocks
    ASSERT_TRUE(cipher.Encrypt(p, 5, reason)) << reason;
    // An empty piece must not use up key stream, or the bytes after it would no longer match.
    ASSERT_TRUE(cipher.Encrypt(p + 5, 0, reason)) << reason;
    // Bytes 5 to 34: this piece starts inside the first block, crosses the boundaries at 16 and
    // 32, and stops 3 bytes into the third block. The next call has to go on with the fourth byte
    // of that block's key stream.
    ASSERT_TRUE(cipher.Encrypt(p + 5, 30, reason)) << reason;
    ASSERT_TRUE(cipher.Encrypt(p + 35, data.size() - 35, reason)) << reason;
    EXPECT_EQ("0ed15b603fe0dd86ef50c0c6aba33b2e970a904acbe8ca8c03c459ace3ad29bf9c5233a837afa0920e9c7b56",
              Hex(p, data.size()));
    uint8_t code[kAesAuthCodeSize];
    ASSERT_TRUE(cipher.Finish(code, reason)) << reason;
    EXPECT_EQ("f4092b723b8f558571a7", Hex(code, sizeof code));

    // The same cipher again, for an entry without data: the code of no bytes.
    ASSERT_TRUE(cipher.Init("secret", CountingSalt().data(), reason)) << reason;
    // Finish without an Encrypt before it. Init has to start the HMAC afresh, or the 44 bytes of
    // the previous entry would still count in this code.
    ASSERT_TRUE(cipher.Finish(code, reason)) << reason;
    EXPECT_EQ("bac8bfc9650c8d1f63e6", Hex(code, sizeof code));
}

// Zeros encrypt to the key stream itself: past the cipher's first piece of counter blocks, the
// stream goes on with counter 257 at byte 4096.
TEST(AesEntryCipher, KeyStreamContinuesAcrossPieces)
{
    CAesCrypto crypto;
    CAesEntryCipher cipher(crypto);
    std::string reason;
    ASSERT_TRUE(cipher.Init("secret", CountingSalt().data(), reason)) << reason;
    // The vector starts out as zeros, and XOR with zero leaves the key stream visible.
    std::vector<uint8_t> data(4096 + 40);
    ASSERT_TRUE(cipher.Encrypt(data.data(), 4000, reason)) << reason;
    // The first call ended after 250 whole blocks, before byte 4096; this one runs across it. Byte
    // 4096 starts the block with index 256, whose counter is 257 because counting begins at 1.
    ASSERT_TRUE(cipher.Encrypt(data.data() + 4000, data.size() - 4000, reason)) << reason;
    EXPECT_EQ("5ab93e404e95b4e58470a2b4c4d4550e", Hex(data.data(), 16));
    EXPECT_EQ("90348a19f9e0c45d1e7957735c3a05c4", Hex(data.data() + 4096, 16));
    EXPECT_EQ("ced3a5f14836c942", Hex(data.data() + data.size() - 8, 8));
    uint8_t code[kAesAuthCodeSize];
    ASSERT_TRUE(cipher.Finish(code, reason)) << reason;
    EXPECT_EQ("9343742cbd693d69bc25", Hex(code, sizeof code));
}

TEST(AesCrypto, MissingLibraryOrFunctionIsAReason)
{
    // The two ways to fail: a library that cannot be loaded, and one that loads but lacks the
    // function. kernel32.dll is present on Windows, so it gets past the first step.
    const struct {
        const char *library;
        const char *reason;
    } cases[] = {
        {"no-such-bcrypt.dll", "the system library no-such-bcrypt.dll could not be loaded (error 126"},
        {"kernel32.dll", "the system library kernel32.dll has no BCryptOpenAlgorithmProvider"},
    };
    for (const auto &c : cases) {
        CAesCrypto crypto(c.library);
        std::string reason;
        EXPECT_FALSE(crypto.Open(reason));
        // Position 0 means the reason starts with the expected text; what follows the error number
        // is left open.
        EXPECT_EQ(0u, reason.find(c.reason)) << reason;
        // the failure stays: asked again, the same reason
        std::string again;
        AesEntryKeys keys;
        // Deriving keys needs the library too, so it must fail and pass on the reason that Open
        // gave.
        EXPECT_FALSE(crypto.DeriveEntryKeys("pw", CountingSalt().data(), keys, again));
        EXPECT_EQ(reason, again);
    }
}

TEST(AesRecords, MethodNinetyNineAndTheAesFieldAfterZip64)
{
    ZipEntryRecord e;
    e.name = "a.bin";
    e.flags = kFlagEncrypted | kFlagDataDescriptor;
    e.method = kMethodStored;
    e.aes = true;
    // Three bytes of data plus what AES adds to an entry: 16 of salt, 2 of verifier and 10 of
    // authentication code.
    e.compressedSize = 3 + 28;
    e.uncompressedSize = 3;
    // The header's own method is 99 for an AES entry, so the real one moves into the last two
    // bytes of this field: 0 for stored.
    const std::string aesField = FromHex("019907000200") + "AE" + FromHex("030000");

    std::string local = LocalFileHeader(e);
    // Numbers are stored lowest byte first: the two flags make 0x0009, written "0900", and method
    // 99 is 0x63, written "6300".
    EXPECT_EQ(FromHex("504b0304" "3300" "0900" "6300"), local.substr(0, 10));
    EXPECT_EQ(std::string(4, '\0'), local.substr(14, 4)); // CRC-32 0 (AE-2)
    // The local header has 30 fixed bytes before the name, the central one 46. Comparing through
    // to the end also shows that nothing follows the AES field.
    EXPECT_EQ("a.bin" + aesField, local.substr(30));
    std::string central = CentralDirectoryHeader(e);
    EXPECT_EQ(FromHex("504b0102" "3300" "3300" "0900" "6300"), central.substr(0, 12));
    EXPECT_EQ("a.bin" + aesField, central.substr(46));

    e.method = kMethodDeflated;
    e.zip64Sizes = true;
    e.compressedSize = 0x100000010ull;
    e.uncompressedSize = 0x100000000ull;
    // Keeps the first 9 of the field's 11 bytes and puts method 8, deflated, in place of the last
    // two.
    const std::string deflatedField = aesField.substr(0, 9) + FromHex("0800");
    local = LocalFileHeader(e);
    // The Zip64 field comes first, with 16 bytes of data: the uncompressed size 0x100000000, then
    // the compressed size 0x100000010. The 5 skips the name "a.bin".
    EXPECT_EQ(FromHex("0100" "1000" "0000000001000000" "1000000001000000") + deflatedField,
              local.substr(30 + 5));
    central = CentralDirectoryHeader(e);
    EXPECT_EQ(FromHex("0100" "1000" "0000000001000000" "1000000001000000") + deflatedField,
              central.substr(46 + 5));
}

// Without the system's cryptography the entry fails with the reason, and nothing is left behind:
// the archive is discarded as after any failure.
TEST(AesWriter, MissingLibraryFailsTheEntryAndLeavesNoArchive)
{
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    // The process id keeps test processes that run at the same time out of each other's directory.
    std::string dir = std::string(base) + "zipaes-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir.c_str(), nullptr);
    std::string zip = dir + "\\backup.zip", file = dir + "\\a.txt";
    // The unnamed stream is closed at the end of the statement, so the text is on disk before the
    // writer opens the file.
    std::ofstream(file, std::ios::binary) << "some text to encrypt";

    CZipWriter writer;
    writer.SetCryptoLibrary("no-such-bcrypt.dll");
    writer.SetAesEncryption(true);
    // Create succeeds although the library is missing; the failure only comes with the first entry
    // that needs it.
    writer.Create(zip.c_str());
    writer.SetPassword("secret");
    std::string description;
    try {
        writer.AddFile(file.c_str());
        ADD_FAILURE() << "an AES entry was written without the library";
    } catch (const CZipException &e) {
        EXPECT_EQ(CZipException::noAes, e.m_cause);
        description = e.Description();
    }
    writer.Discard();
    EXPECT_EQ(0u, description.find("AES encryption failed: the system library no-such-bcrypt.dll "
                                   "could not be loaded (error 126"))
        << description;
    // The description carries both parts: the cause at its start, and after it the file that was
    // affected.
    EXPECT_NE(std::string::npos, description.find(file + " could not be encrypted.")) << description;
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(zip.c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((zip + ".tmp").c_str()));

    // Traditional encryption never asks for the library.
    writer.SetAesEncryption(false);
    // The same writer is used again after Discard, with the unusable library name still set. A
    // failed entry must not spoil the archive that comes after it.
    writer.Create(zip.c_str());
    EXPECT_TRUE(writer.AddFile(file.c_str()));
    writer.Close();
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(zip.c_str()));

    // RemoveDirectoryA only removes an empty directory, so both files have to go first.
    DeleteFileA(zip.c_str());
    DeleteFileA(file.c_str());
    RemoveDirectoryA(dir.c_str());
}
