#include "certificate.h"

#include "failure.h"
#include "ftps.h"

namespace {

std::string Sha256(PCCERT_CONTEXT certificate)
{
    BYTE digest[kCertificateDigestLength];
    DWORD length = sizeof digest;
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
    if (!c.verifyPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status))
        error = static_cast<long>(HRESULT_FROM_WIN32(GetLastError()));
    else
        error = static_cast<long>(status.dwError);
    c.freeChain(chain);
    return error;
}

} // namespace

void CheckCertificate(TlsSocket &control, const std::string &server, const std::string &pin)
{
    PCCERT_CONTEXT certificate = control.Certificate();
    std::string digest;
    long error = 0;
    try {
        digest = Sha256(certificate);
        if (!pin.empty() && digest == pin) {
            Api().crypt.freeCertificate(certificate);
            return;
        }
        error = ChainPolicyError(certificate, Wide(server));
    } catch (...) {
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

bool ParseCertificatePin(const std::string &text, std::string &digest)
{
    std::string bytes;
    int high = -1;
    bool afterByte = false;
    for (char c : text) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (c == ':' && high < 0 && afterByte) {
            afterByte = false;
            continue;
        }
        if (v < 0)
            return false;
        if (high < 0) {
            high = v;
        } else {
            bytes += static_cast<char>(high * 16 + v);
            high = -1;
            afterByte = true;
        }
    }
    if (high >= 0 || !afterByte || bytes.size() != kCertificateDigestLength)
        return false;
    digest = bytes;
    return true;
}

std::string FingerprintText(const std::string &digest)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : digest) {
        if (!text.empty())
            text += ':';
        text += hex[c >> 4];
        text += hex[c & 15];
    }
    return text;
}

std::string ChainFailureText(long policyError)
{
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

