// Directory listings as servers send them, into the entries the upload reads (name, size,
// last-write time, whether a directory). One parser for both clients, plain and over TLS.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// One line of a LIST reply: the Unix "ls -l" form (vsftpd, ProFTPD, pure-ftpd, pyftpdlib) or
// the MS-DOS form (IIS's default: "12-17-26  02:00AM  12345 name", "<DIR>" for directories).
// `now` (UTC) dates the Unix form's recent entries, which show a time but no year. False for
// anything else ("total 12", ".", "..", a line cut short).
bool ParseListLine(const std::string &line, const SYSTEMTIME &now, WIN32_FIND_DATAA &entry);

// One line of an MLSD reply (RFC 3659): "fact=value;...; name". Only files and directories
// count (not the "cdir" and "pdir" entries); the time is the "modify" fact, UTC.
bool ParseMlsdLine(const std::string &line, WIN32_FIND_DATAA &entry);

// Every entry of a whole reply, lines ended by CRLF or LF; lines that do not parse are passed over.
std::vector<WIN32_FIND_DATAA> ParseListing(const std::string &text, bool mlsd, const SYSTEMTIME &now);
