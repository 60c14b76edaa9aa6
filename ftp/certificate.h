// The check of the server's certificate, made on the control connection before the user name
// is sent: the pinned SHA-256 fingerprint, else the system's SSL chain policy for the host.
#pragma once

#include "tlssocket.h"

#include <string>

// Accepts the certificate the control connection's handshake brought or throws, saying why and
// what its fingerprint is. `pin` is empty or a digest from ParseCertificatePin.
void CheckCertificate(TlsSocket &control, const std::string &host, const std::string &pin);
