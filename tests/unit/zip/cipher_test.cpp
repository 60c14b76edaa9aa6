/*
 * Pins the cipher from two sides: a table gives the three keys and the cipher text that each
 * password must lead to, and a second test compares one long encryption with the same bytes
 * encrypted in pieces. Init has to come first, and Encrypt then works in place and carries the key
 * state on from call to call.
 */
#include "hexbytes.h"
#include "zipcipher.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Keys and cipher text from an independent implementation of the algorithm, cross-checked with
// Python's zipfile decrypter.
struct CipherCase {
    std::string password;
    uint32_t keys[3];
    const char *cipherHex; // "Hello, ZIP!" encrypted right after the keys were set
};

TEST(ZipCipher, KeysAndStreamMatchTheFormat)
{
    const CipherCase cases[] = {
        {"", {0x12345678, 0x23456789, 0x34567890}, "e34e904ca53282e4d2798a"},
        {"secret", {0xdda9e469, 0x96212999, 0xf9fc9651}, "8075f632204de885658811"},
        // Bytes outside 1..127 are taken as they are.
        {"p\xe4ss\xfc\xff", {0x5c8959b6, 0x077e2cb1, 0x3c28d0a3}, "3fc45c69283ada849c94af"},
        {"\x80\x01\x7f", {0xaf2371f1, 0xdb33ee37, 0x38def120}, "b1c8c0d731306d4ea8ee78"},
    };
    for (const CipherCase &c : cases) {
        CZipCipher cipher;
        cipher.Init(c.password);
        // The keys are compared before Encrypt runs, because every encrypted byte moves them on.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(c.keys[i], cipher.Key(i)) << "password " << c.password << " key " << i;
        std::string text = "Hello, ZIP!";
        cipher.Encrypt(reinterpret_cast<uint8_t *>(&text[0]), text.size());
        EXPECT_EQ(FromHex(c.cipherHex), text) << "password " << c.password;
    }
}

TEST(ZipCipher, EncryptingInPiecesEqualsEncryptingAtOnce)
{
    std::string whole(1000, '\0'), pieces;
    // The factor 7 is odd, so the low byte passes through all 256 values before it repeats.
    for (size_t i = 0; i < whole.size(); ++i)
        whole[i] = static_cast<char>(i * 7);
    pieces = whole;
    CZipCipher a, b;
    a.Init("pw");
    b.Init("pw");
    a.Encrypt(reinterpret_cast<uint8_t *>(&whole[0]), whole.size());
    // The cuts at 12 and 512 give pieces of 12, 500 and 488 bytes.
    b.Encrypt(reinterpret_cast<uint8_t *>(&pieces[0]), 12);
    b.Encrypt(reinterpret_cast<uint8_t *>(&pieces[12]), 500);
    b.Encrypt(reinterpret_cast<uint8_t *>(&pieces[512]), whole.size() - 512);
    EXPECT_EQ(whole, pieces);
}

} // namespace
