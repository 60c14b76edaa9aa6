// The pure parts of the protocol: reply codes, the passive replies, the active-mode arguments,
// the directory of a PWD reply, FEAT's lines, and the server's address as the FTP switch names it.
#pragma once

#include <string>

const unsigned short kFtpDefaultPort = 21;

// The code of a reply's final line (the last one), or 0 when it has none.
int ReplyCode(const std::string &reply);

// The port of a PASV reply ("227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)"); the address in
// it is not used. False when there is none.
bool PassivePort(const std::string &reply, unsigned short &port);

// The port of an EPSV reply (RFC 2428: "229 Entering Extended Passive Mode (|||6446|)").
bool ExtendedPassivePort(const std::string &reply, unsigned short &port);

// PORT's argument for an IPv4 address in dotted form: "127,0,0,1,4,1" for port 1025.
std::string PortArgument(const std::string &dotted, unsigned short port);

// EPRT's argument (RFC 2428): "|1|127.0.0.1|1025|", "|2|::1|1025|".
std::string ExtendedPortArgument(bool ipv6, const std::string &address, unsigned short port);

// The directory a 257 reply quotes (a doubled quote inside it is one quote). False without one.
bool QuotedDirectory(const std::string &reply, std::string &directory);

// Whether a FEAT reply lists `feature` (a line " SIZE", " MLST type*;size*;modify*;").
bool HasFeature(const std::string &featReply, const std::string &feature);

// The size in a 213 reply to SIZE.
bool SizeOfReply(const std::string &reply, unsigned long long &size);

// The server as the FTP switch gives it: "host", "host:port", an IPv6 literal in brackets with
// or without a port ("[::1]", "[::1]:2121"), or a bare IPv6 literal ("::1", port 21). The port
// is 1 to 65535, decimal digits only, 21 when not given. False, with why, for anything else.
bool ParseFtpAddress(const std::string &text, std::string &host, unsigned short &port, std::string &why);
