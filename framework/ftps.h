// FTP over TLS (explicit: AUTH TLS on the control connection, then PBSZ 0 and PROT P), our own
// small client over Winsock and Schannel. The login and every data connection are encrypted;
// data connections are passive and reuse the control connection's TLS session (the same
// credentials and target name). Before the login the server's certificate must either match
// the pinned SHA-256 fingerprint or pass the system's SSL chain policy for the host name.
#pragma once

#include "ftplink.h"

#include <string>

const size_t kCertificateDigestLength = 32; // SHA-256

// A pin as the switch gives it: 64 hexadecimal digits, a colon allowed between any two bytes'
// digits ("AB:CD:..."), letter case ignored. The 32 bytes, or false for anything else.
bool ParseCertificatePin(const std::string &text, std::string &digest);

// A digest as administrators compare it: upper-case bytes joined by colons.
std::string FingerprintText(const std::string &digest);

// Why a certificate that is not pinned was refused, from the chain policy's error code.
std::string ChainFailureText(long policyError);

// Connects to port 21 of `server`, makes the control connection TLS, checks the certificate,
// and logs in. Throws when any of it fails: nothing is sent after a refusal of TLS or of the
// certificate, and the user name and password are sent only inside TLS. `pin` is empty or a
// digest from ParseCertificatePin.
std::unique_ptr<CFtpLink> ConnectFtps(const char *server, const char *user, const char *password,
                                      const std::string &pin, DWORD timeoutMs);
