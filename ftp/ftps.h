// The certificate pin of FTP over TLS as the switch gives it, and the texts a refused
// certificate shows. The check itself runs in the session (certificate.h) before the login.
#pragma once

#include <windows.h>

#include <string>

const size_t kCertificateDigestLength = 32; // SHA-256

// A pin as the switch gives it: 64 hexadecimal digits, a colon allowed between any two bytes'
// digits ("AB:CD:..."), letter case ignored. The 32 bytes, or false for anything else.
bool ParseCertificatePin(const std::string &text, std::string &digest);

// A digest as administrators compare it: upper-case bytes joined by colons.
std::string FingerprintText(const std::string &digest);

// Why a certificate that is not pinned was refused, from the chain policy's error code.
std::string ChainFailureText(long policyError);
