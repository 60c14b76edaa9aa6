/*
 * Reads what an FTP server replies and builds the arguments sent to it, and parses the server
 * address and certificate pin a user gives. The functions work on strings alone and share no
 * state. The readers that return a bool report through it whether the text had the expected form;
 * the value itself comes back by reference and counts only after true. The port checks of EPSV
 * replies and of typed addresses both go through PortNumber.
 */
#include "replies.h"

#include "ftps.h"

#include <ctype.h>
#include <stdio.h>

#include <windows.h>

namespace {

bool PortNumber(const std::string &text, unsigned short &port)
{
    // Five digits at most keep the sum below 100,000, so it cannot overflow before the range
    // check.
    if (text.empty() || text.size() > 5)
        return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535)
        return false;
    port = static_cast<unsigned short>(value);
    return true;
}

} // namespace

int ReplyCode(const std::string &reply)
{
    // The last line of a multi-line reply decides. The reply must come without its trailing line
    // break: with one, the last line is empty and the code is 0.
    size_t start = reply.rfind('\n');
    start = start == std::string::npos ? 0 : start + 1;
    if (reply.size() < start + 3)
        return 0;
    int code = 0;
    for (size_t i = start; i < start + 3; ++i) {
        if (reply[i] < '0' || reply[i] > '9')
            return 0;
        code = code * 10 + (reply[i] - '0');
    }
    return code;
}

bool PassivePort(const std::string &reply, unsigned short &port)
{
    size_t open = reply.find('(');
    // Some servers leave the parentheses out: the six numbers follow the text.
    if (open == std::string::npos) {
        // The search starts behind the three digits of the reply code and the character after
        // them.
        open = reply.find_first_of("0123456789", 4);
        if (open == std::string::npos)
            return false;
    } else {
        ++open;
    }
    unsigned v[6];
    // The four address numbers have to be present but are not handed on; the caller gets the port
    // alone. Limiting the last two to 255 keeps the port within 16 bits.
    if (sscanf(reply.c_str() + open, "%u,%u,%u,%u,%u,%u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6 ||
        v[4] > 255 || v[5] > 255)
        return false;
    // "(10,0,0,5,195,80)" gives 195 * 256 + 80 = 50000.
    port = static_cast<unsigned short>(v[4] * 256 + v[5]);
    return port != 0;
}

bool ExtendedPassivePort(const std::string &reply, unsigned short &port)
{
    size_t open = reply.find('(');
    if (open == std::string::npos || open + 4 >= reply.size())
        return false;
    // "(<d><d><d>port<d>)", the delimiter any printable character, usually '|'.
    char d = reply[open + 1];
    // The protocol and address between the delimiters are left empty, so three delimiters stand in
    // a row.
    if (reply[open + 2] != d || reply[open + 3] != d)
        return false;
    size_t end = reply.find(d, open + 4);
    if (end == std::string::npos || end + 1 >= reply.size() || reply[end + 1] != ')')
        return false;
    // In "(|||50000|)" the digits start four characters after the parenthesis and run to the next
    // delimiter.
    return PortNumber(reply.substr(open + 4, end - open - 4), port);
}

std::string PortArgument(const std::string &dotted, unsigned short port)
{
    std::string argument;
    for (char c : dotted)
        argument += c == '.' ? ',' : c;
    return argument + "," + std::to_string(port >> 8) + "," + std::to_string(port & 0xFF);
}

std::string ExtendedPortArgument(bool ipv6, const std::string &address, unsigned short port)
{
    // EPRT numbers the protocols 1 for IPv4 and 2 for IPv6: "|2|::1|50000|".
    return std::string("|") + (ipv6 ? "2" : "1") + "|" + address + "|" + std::to_string(port) + "|";
}

bool QuotedDirectory(const std::string &reply, std::string &directory)
{
    size_t open = reply.find('"');
    if (open == std::string::npos)
        return false;
    std::string path;
    for (size_t i = open + 1; i < reply.size(); ++i) {
        if (reply[i] == '"') {
            // A quote within the path is sent doubled: "/a""b" stands for /a"b. A single quote
            // ends the path, and without one the result is false and directory stays unchanged.
            if (i + 1 < reply.size() && reply[i + 1] == '"') {
                path += '"';
                ++i;
                continue;
            }
            directory = path;
            return true;
        }
        path += reply[i];
    }
    return false;
}

bool HasFeature(const std::string &featReply, const std::string &feature)
{
    size_t start = 0;
    while (start < featReply.size()) {
        size_t end = featReply.find('\n', start);
        if (end == std::string::npos)
            end = featReply.size();
        std::string line = featReply.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line[0] != ' ')
            continue; // the first and the last line, "211-..." and "211 End"
        size_t word = line.find_first_not_of(' ');
        // Just the first word is compared, so " REST STREAM" matches REST; stopping at the
        // carriage return lets " SIZE" match in a reply with CRLF line ends.
        size_t stop = line.find_first_of(" \r", word);
        std::string name = line.substr(word, stop == std::string::npos ? std::string::npos : stop - word);
        if (lstrcmpiA(name.c_str(), feature.c_str()) == 0)
            return true;
    }
    return false;
}

bool SizeOfReply(const std::string &reply, unsigned long long &size)
{
    if (ReplyCode(reply) != 213 || reply.size() < 5)
        return false;
    // The number begins after "213 ".
    size_t at = 4;
    unsigned long long value = 0;
    size_t digits = 0;
    while (at < reply.size() && isdigit(static_cast<unsigned char>(reply[at]))) {
        value = value * 10 + static_cast<unsigned>(reply[at] - '0');
        ++at;
        ++digits;
    }
    // Any 19 digits fit in 64 bits. A longer run may have wrapped in the loop, which is well
    // defined for unsigned values, and its result is discarded here.
    if (digits == 0 || digits > 19 || (at < reply.size() && reply[at] != '\r' && reply[at] != ' '))
        return false;
    size = value;
    return true;
}

bool ParseFtpAddress(const std::string &text, std::string &host, unsigned short &port, std::string &why)
{
    // Work is done on local copies, so host and port change only on success and why only on
    // failure.
    std::string name;
    unsigned short number = kFtpDefaultPort;
    if (text.empty()) {
        why = "no server is named";
        return false;
    }
    if (text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos) {
            why = "the IPv6 address has no closing bracket";
            return false;
        }
        name = text.substr(1, close - 1);
        if (name.empty() || name.find(':') == std::string::npos) {
            why = "brackets hold an IPv6 address";
            return false;
        }
        std::string rest = text.substr(close + 1);
        // Nothing after the bracket keeps the default port; "[::1]:2121" gives host ::1 and port
        // 2121.
        if (!rest.empty() && (rest[0] != ':' || !PortNumber(rest.substr(1), number))) {
            why = "the port after the brackets must be a number from 1 to 65535";
            return false;
        }
    } else {
        size_t colon = text.find(':');
        // Two colons or more mean an IPv6 address, one colon separates host and port.
        if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
            name = text; // a bare IPv6 literal: no port can follow it
        } else if (colon != std::string::npos) {
            name = text.substr(0, colon);
            if (!PortNumber(text.substr(colon + 1), number)) {
                why = "the port must be a number from 1 to 65535";
                return false;
            }
        } else {
            name = text;
        }
    }
    // This catches ":2121", whose host part is empty, and "host/dir", where a path follows the
    // name.
    if (name.empty() || name.find_first_of(" \t/\\[]") != std::string::npos) {
        why = "the server's name is not a host name or an address";
        return false;
    }
    host = name;
    port = number;
    return true;
}

bool ParseCertificatePin(const std::string &text, std::string &digest)
{
    std::string bytes;
    // The first digit of a byte waits in high until the second arrives; -1 means none is waiting.
    int high = -1;
    bool afterByte = false;
    for (char c : text) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        // A colon has to follow a complete byte, so a leading one, a doubled one or one between a
        // byte's two digits is refused.
        if (c == ':' && high < 0 && afterByte) {
            afterByte = false;
            continue;
        }
        if (v < 0)
            return false;
        if (high < 0) {
            high = v;
        } else {
            // "AB" gives 10 * 16 + 11 = 171.
            bytes += static_cast<char>(high * 16 + v);
            high = -1;
            afterByte = true;
        }
    }
    // This refuses an odd digit left over, a colon at the end, empty text and a digest of the
    // wrong length.
    if (high >= 0 || !afterByte || bytes.size() != kCertificateDigestLength)
        return false;
    digest = bytes;
    return true;
}
