// The certificate pin as administrators write it, and the texts a refused certificate shows.
#include "ftps.h"

#include <gtest/gtest.h>

#include <wincrypt.h>

namespace {

// 64 upper-case digits, two for each of the 32 bytes of the digest. The first pair is 3F and the
// last 4F, which the test checks at both ends.
const char kHex[] = "3FA1B2C3D4E5F60718293A4B5C6D7E8F9061728394A5B6C7D8E9FA0B1C2D3E4F";

TEST(ParseCertificatePin, SixtyFourHexDigitsColonsAllowedBetweenBytes)
{
    std::string digest;
    ASSERT_TRUE(ParseCertificatePin(kHex, digest));
    ASSERT_EQ(digest.size(), kCertificateDigestLength);
    EXPECT_EQ(static_cast<unsigned char>(digest[0]), 0x3F);
    EXPECT_EQ(static_cast<unsigned char>(digest[31]), 0x4F);
    std::string colons, lower;
    // Takes two digits at a time and puts a colon before each pair but the first, giving
    // "3F:A1:..." with 31 colons.
    for (size_t i = 0; i < 64; i += 2)
        colons += std::string(i ? ":" : "") + kHex[i] + kHex[i + 1];
    // The cast to unsigned char keeps the argument within the range tolower accepts.
    for (char c : std::string(kHex))
        lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    std::string again;
    EXPECT_TRUE(ParseCertificatePin(colons, again));
    EXPECT_EQ(again, digest);
    EXPECT_TRUE(ParseCertificatePin(lower, again));
    EXPECT_EQ(again, digest);
    // FingerprintText writes the form with colons and upper-case digits, so its output can be
    // parsed as a pin again.
    EXPECT_EQ(FingerprintText(digest), colons);
    // Colons only between bytes, at most one; no other character; exactly 32 bytes.
    for (const std::string &bad : {std::string(), std::string(kHex).substr(2), std::string(kHex) + "00",
                                   std::string(kHex).substr(1), ":" + std::string(kHex), std::string(kHex) + ":",
                                   "3F::" + std::string(kHex).substr(2), "3:F" + std::string(kHex).substr(2),
                                   " " + std::string(kHex), std::string(kHex).substr(0, 62) + "GG",
                                   "SHA256 Fingerprint=" + colons}) {
        // The marker shows that a rejected pin leaves the caller's digest as it was, with no
        // partly parsed bytes in it.
        std::string untouched = "x";
        EXPECT_FALSE(ParseCertificatePin(bad, untouched)) << bad;
        EXPECT_EQ(untouched, "x") << bad;
    }
}

TEST(ChainFailureText, NamesTheReason)
{
    EXPECT_EQ(ChainFailureText(CERT_E_UNTRUSTEDROOT), "untrusted root");
    EXPECT_EQ(ChainFailureText(CERT_E_CN_NO_MATCH), "issued for another host name");
    EXPECT_EQ(ChainFailureText(CERT_E_EXPIRED), "expired or not yet valid");
    // A code without a text of its own is shown as a number in hexadecimal.
    EXPECT_EQ(ChainFailureText(0x12345678), "chain check failed, 0x12345678");
}

} // namespace
