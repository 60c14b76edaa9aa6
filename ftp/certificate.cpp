/*
 * Decides whether an FTP server's certificate is accepted, and throws a failure that says why when
 * it is not. The certificate is hashed first, and a digest equal to the caller's pin settles the
 * matter. Otherwise the system builds a chain and applies its SSL policy for the host name. A name
 * mismatch is then looked at again for a server given by its IP address, which is compared as raw
 * bytes with the connected peer and with the certificate's alternative names. The digest is kept
 * to the end because the refusal shows it as a fingerprint.
 */
#include "certificate.h"

#include "failure.h"
#include "ftps.h"

#include <string.h>

namespace {

std::string Sha256(PCCERT_CONTEXT certificate)
{
    BYTE digest[kCertificateDigestLength];
    DWORD length = sizeof digest;
    // The digest covers the whole encoded certificate, not just its key, so a renewed certificate
    // no longer matches an old pin even when the key stays the same.
    if (!Api().crypt.hashCertificate(L"SHA256", 0, nullptr, certificate->pbCertEncoded,
                                     certificate->cbCertEncoded, digest, &length) ||
        length != sizeof digest)
        throw CFtpFailure(ERROR_INTERNET_CONNECTION_ABORTED, "The server's certificate could not be hashed");
    return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

// The system's verdict on the certificate for `host`: 0 when its chain ends in a trusted root
// and it names the host, else the policy's error code.
long ChainPolicyError(PCCERT_CONTEXT certificate, const std::wstring &host)
{
    const Crypt &c = Api().crypt;
    LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The certificate's own store is passed along so that intermediate certificates held there can
    // help to build the chain.
    if (!c.getChain(nullptr, certificate, nullptr, certificate->hCertStore, &para, 0, nullptr, &chain))
        return static_cast<long>(HRESULT_FROM_WIN32(GetLastError()));
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = const_cast<wchar_t *>(host.c_str());
    CERT_CHAIN_POLICY_PARA policy = {};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof status;
    long error = 0;
    // FALSE means that the check could not be made; TRUE means only that it ran, with the verdict
    // in status.dwError. The last error is read before freeChain, which could replace it.
    if (!c.verifyPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status))
        error = static_cast<long>(HRESULT_FROM_WIN32(GetLastError()));
    else
        error = static_cast<long>(status.dwError);
    c.freeChain(chain);
    return error;
}

// The address bytes of `host` when it is an IP address as written (not a name), else empty.
std::string NumericAddress(const std::string &host)
{
    const Winsock &ws = Api().ws;
    addrinfo hints = {}, *found = nullptr;
    // AI_NUMERICHOST forbids a name lookup, so a host name fails here and gives the empty result.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    if (ws.getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return std::string();
    std::string bytes;
    // The explicit length matters because an address may contain zero bytes. The bytes are in
    // network order, as in the certificate's entries, so they can be compared without conversion.
    if (found->ai_family == AF_INET)
        bytes.assign(reinterpret_cast<const char *>(&reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr), 4);
    else if (found->ai_family == AF_INET6)
        bytes.assign(reinterpret_cast<const char *>(&reinterpret_cast<const sockaddr_in6 *>(found->ai_addr)->sin6_addr), 16);
    ws.freeaddrinfo(found);
    return bytes;
}

std::string PeerAddress(const sockaddr_storage &peer)
{
    if (peer.ss_family == AF_INET)
        return std::string(reinterpret_cast<const char *>(&reinterpret_cast<const sockaddr_in *>(&peer)->sin_addr), 4);
    if (peer.ss_family == AF_INET6)
        return std::string(reinterpret_cast<const char *>(&reinterpret_cast<const sockaddr_in6 *>(&peer)->sin6_addr), 16);
    return std::string();
}

// Whether the certificate's subject alternative names hold the IP address `address` (its
// bytes): the name check for a server given by its address, which the system's policy may
// make for host names only.
bool NamesAddress(PCCERT_CONTEXT certificate, const std::string &address)
{
    const Crypt &c = Api().crypt;
    PCERT_EXTENSION names = c.findExtension(szOID_SUBJECT_ALT_NAME2, certificate->pCertInfo->cExtension,
                                            certificate->pCertInfo->rgExtension);
    if (names == nullptr || address.empty())
        return false;
    CERT_ALT_NAME_INFO *info = nullptr;
    DWORD size = 0;
    if (!c.decodeObject(X509_ASN_ENCODING, X509_ALTERNATE_NAME, names->Value.pbData, names->Value.cbData,
                        CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size) ||
        info == nullptr)
        return false;
    bool found = false;
    for (DWORD i = 0; i < info->cAltEntry && !found; ++i) {
        const CERT_ALT_NAME_ENTRY &entry = info->rgAltEntry[i];
        // The entry is a union, so its kind is tested before IPAddress is read, and the lengths
        // are compared before memcmp: a 4-byte address cannot match a 16-byte entry.
        found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == address.size() &&
                memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0;
    }
    LocalFree(info);
    return found;
}

} // namespace

// Returns when the certificate is accepted and throws CFtpFailure when it is refused. The pin is
// the raw digest, not the fingerprint text; empty means that there is none.
void CheckCertificate(TlsSocket &control, const std::string &server, const std::string &pin)
{
    PCCERT_CONTEXT certificate = control.Certificate();
    std::string digest;
    long error = 0;
    try {
        digest = Sha256(certificate);
        // A match accepts the certificate without a chain, so a self-signed one can pass. A pin
        // that differs does not refuse by itself: the chain check below still decides.
        if (!pin.empty() && digest == pin) {
            Api().crypt.freeCertificate(certificate);
            return;
        }
        error = ChainPolicyError(certificate, Wide(server));
        // A server given by its IP address: a certificate that names that address, which is the
        // one connected to, passes the name check.
        const std::string address = NumericAddress(server);
        // Only the name mismatch is overruled here; an expired certificate, for example, keeps its
        // error.
        if (error == static_cast<long>(CERT_E_CN_NO_MATCH) && !address.empty() &&
            address == PeerAddress(control.Peer()) && NamesAddress(certificate, address))
            error = 0;
    } catch (...) {
        // This function must free the context on every way out, including when hashing or building
        // a string throws.
        Api().crypt.freeCertificate(certificate);
        throw;
    }
    Api().crypt.freeCertificate(certificate);
    if (error == 0)
        return;
    std::string reason = (pin.empty() ? std::string() : "not the pinned certificate, and ") + ChainFailureText(error);
    throw CFtpFailure(ERROR_INTERNET_CONNECTION_ABORTED, "The certificate of " + server +
                                                                " was refused (" + reason +
                                                                "); SHA-256 fingerprint " + FingerprintText(digest));
}

std::string FingerprintText(const std::string &digest)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : digest) {
        if (!text.empty())
            text += ':';
        // The loop variable is unsigned, so the shift gives 0 to 15 and stays inside the table:
        // byte 175 becomes AF. A 32-byte digest gives 95 characters, 64 digits and 31 colons.
        text += hex[c >> 4];
        text += hex[c & 15];
    }
    return text;
}

std::string ChainFailureText(long policyError)
{
    // These codes are negative as a long, so both sides are cast to the same unsigned type. Errors
    // from a failed chain call arrive here too, and codes without a text of their own are shown in
    // hexadecimal.
    switch (static_cast<unsigned long>(policyError)) {
    case static_cast<unsigned long>(CERT_E_UNTRUSTEDROOT):
        return "untrusted root";
    case static_cast<unsigned long>(CERT_E_CHAINING):
        return "no chain to a trusted root";
    case static_cast<unsigned long>(CERT_E_EXPIRED):
        return "expired or not yet valid";
    case static_cast<unsigned long>(CERT_E_CN_NO_MATCH):
        return "issued for another host name";
    case static_cast<unsigned long>(CERT_E_WRONG_USAGE):
        return "not issued for server authentication";
    case static_cast<unsigned long>(CRYPT_E_REVOKED):
        return "revoked";
    case static_cast<unsigned long>(TRUST_E_CERT_SIGNATURE):
        return "bad signature";
    default:
        return "chain check failed, " + Hex32(policyError);
    }
}

