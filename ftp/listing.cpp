/*
 * Turns the text of a directory listing into find-data entries, one line at a time. ParseListing
 * cuts the text into lines and hands each to the MLSD parser or to ParseListLine, which picks the
 * MS-DOS or the Unix form by the first character. The parser of each form checks its fields and
 * passes name, kind, size and time to Fill, the one place that builds an entry. A line that fails
 * a check on the way yields false and adds nothing.
 */
#include "listing.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Compared without regard to case; the index plus one is the month's number.
const char *const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

bool Digits(const std::string &text, unsigned long long &value)
{
    if (text.empty())
        return false;
    value = 0;
    for (char c : text) {
        // The bound is tested before the multiplication, so value * 10 + 9 still fits in 64 bits.
        if (c < '0' || c > '9' || value > (~0ULL - 9) / 10)
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

// The first `count` fields separated by runs of spaces, and the rest after the one space that
// ends the last of them (a name may begin with spaces of its own).
bool SplitFields(const std::string &line, size_t count, std::vector<std::string> &fields, std::string &rest)
{
    fields.clear();
    size_t at = 0;
    while (fields.size() < count) {
        while (at < line.size() && line[at] == ' ')
            ++at;
        // Each field must be followed by a space, so a line that ends within or right after a
        // counted field is refused.
        size_t end = line.find(' ', at);
        if (at >= line.size() || end == std::string::npos)
            return false;
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    // For "a b  c" and a count of 2 the fields are "a" and "b" and the rest is " c": one space is
    // the separator, the other belongs to the rest.
    rest = line.substr(at < line.size() ? at + 1 : at);
    return true;
}

bool Fill(WIN32_FIND_DATAA &entry, const std::string &name, bool directory, unsigned long long size, const SYSTEMTIME &t)
{
    // A name too long for cFileName is refused rather than cut, since a cut name would stand for a
    // different file.
    if (name.empty() || name == "." || name == ".." || name.size() >= sizeof entry.cFileName)
        return false;
    WIN32_FIND_DATAA filled = WIN32_FIND_DATAA();
    // This also refuses days that do not exist, such as 31 June, which the parsers' check for 1 to
    // 31 lets through.
    if (!SystemTimeToFileTime(&t, &filled.ftLastWriteTime))
        return false;
    filled.dwFileAttributes = directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    // The size is split into two 32-bit halves: 5,000,000,000 gives high 1 and low 705,032,704.
    filled.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    filled.nFileSizeLow = static_cast<DWORD>(size);
    lstrcpynA(filled.cFileName, name.c_str(), sizeof filled.cFileName);
    // The caller's entry is written last, so a refused line leaves it as it was.
    entry = filled;
    return true;
}

// "drwxr-xr-x 2 owner group 4096 Dec 17 02:00 name" (or the year instead of the time).
bool ParseUnixLine(const std::string &line, const SYSTEMTIME &now, WIN32_FIND_DATAA &entry)
{
    std::vector<std::string> fields;
    std::string name;
    // The mode column is a type letter and nine permission characters, and may carry a further
    // mark, hence at least ten.
    if (!SplitFields(line, 8, fields, name) || fields[0].size() < 10 || !strchr("-dlbcps", fields[0][0]))
        return false;
    // A link is listed as "name -> target"; the target is cut off. As its letter is not 'd', the
    // link counts as a file.
    if (fields[0][0] == 'l') {
        size_t arrow = name.find(" -> ");
        if (arrow != std::string::npos)
            name.erase(arrow);
    }
    unsigned long long size = 0;
    if (!Digits(fields[4], size))
        return false;
    int month = -1;
    for (int m = 0; m < 12; ++m)
        if (lstrcmpiA(fields[5].c_str(), kMonths[m]) == 0)
            month = m;
    // atoi gives 0 for text that is not a number, which the range check then refuses.
    int day = atoi(fields[6].c_str());
    if (month < 0 || day < 1 || day > 31)
        return false;
    SYSTEMTIME t = {};
    t.wMonth = static_cast<WORD>(month + 1);
    t.wDay = static_cast<WORD>(day);
    unsigned hour = 0, minute = 0;
    unsigned long long year = 0;
    // "02:00" yields both numbers; a year such as "2026" yields one and goes to the next branch.
    if (sscanf(fields[7].c_str(), "%u:%u", &hour, &minute) == 2 && hour < 24 && minute < 60) {
        // Recent files show the time and no year: this year's, unless that lies ahead.
        t.wYear = now.wYear;
        // One day ahead is tolerated within the month: if now is 5 March 2026, "Mar 6" stays in
        // 2026 and "Mar 7" becomes 2025.
        if (t.wMonth > now.wMonth || (t.wMonth == now.wMonth && t.wDay > now.wDay + 1))
            --t.wYear;
        t.wHour = static_cast<WORD>(hour);
        t.wMinute = static_cast<WORD>(minute);
    } else if (Digits(fields[7], year) && year >= 1601 && year < 30828) {
        t.wYear = static_cast<WORD>(year);
    } else {
        return false;
    }
    return Fill(entry, name, fields[0][0] == 'd', size, t);
}

// "12-17-26  02:00AM       <DIR>          backups", "12-17-2026  14:05  12345 app.zip".
bool ParseDosLine(const std::string &line, WIN32_FIND_DATAA &entry)
{
    std::vector<std::string> fields;
    std::string name;
    // The three fields are the date, the time, and the size or <DIR>.
    if (!SplitFields(line, 3, fields, name))
        return false;
    // The name comes after one or more spaces that align the columns.
    size_t first = name.find_first_not_of(' ');
    if (first == std::string::npos)
        return false;
    // Spaces that begin a name cannot be told from the column's padding, so they are dropped too.
    name.erase(0, first);
    unsigned month = 0, day = 0, year = 0, hour = 0, minute = 0;
    char dash1 = 0, dash2 = 0, colon = 0;
    int used = 0;
    // %n is not counted in the result, hence 5 for six arguments. Comparing it with the field's
    // length refuses anything left after the year.
    if (sscanf(fields[0].c_str(), "%2u%c%2u%c%u%n", &month, &dash1, &day, &dash2, &year, &used) != 5 ||
        static_cast<size_t>(used) != fields[0].size() || dash1 != dash2 || (dash1 != '-' && dash1 != '/'))
        return false;
    // Two-digit years turn at 70: 26 becomes 2026 and 85 becomes 1985. A date of ten characters
    // has its year in full.
    if (fields[0].size() == 8)
        year += year < 70 ? 2000 : 1900;
    else if (fields[0].size() != 10)
        return false;
    std::string suffix;
    if (sscanf(fields[1].c_str(), "%2u%c%2u%n", &hour, &colon, &minute, &used) != 3 || colon != ':')
        return false;
    // What follows the minutes is "AM", "PM" or, on a 24-hour clock, nothing.
    suffix = fields[1].substr(static_cast<size_t>(used));
    // The remainder makes 12 count as 0: 12:30PM stays 12, 02:00PM becomes 14 and 12:00AM becomes
    // 0. An hour like 14 with a suffix matches neither branch and is refused.
    if (lstrcmpiA(suffix.c_str(), "PM") == 0 && hour >= 1 && hour <= 12)
        hour = hour % 12 + 12;
    else if (lstrcmpiA(suffix.c_str(), "AM") == 0 && hour >= 1 && hour <= 12)
        hour %= 12;
    else if (!suffix.empty())
        return false;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59)
        return false;
    SYSTEMTIME t = {};
    t.wYear = static_cast<WORD>(year);
    t.wMonth = static_cast<WORD>(month);
    t.wDay = static_cast<WORD>(day);
    t.wHour = static_cast<WORD>(hour);
    t.wMinute = static_cast<WORD>(minute);
    bool directory = lstrcmpiA(fields[2].c_str(), "<DIR>") == 0;
    unsigned long long size = 0;
    if (!directory && !Digits(fields[2], size))
        return false;
    return Fill(entry, name, directory, size, t);
}

} // namespace

bool ParseListLine(const std::string &line, const SYSTEMTIME &now, WIN32_FIND_DATAA &entry)
{
    // A Unix line opens with a type letter or a dash, an MS-DOS line with the month's digits. An
    // empty line goes to the Unix parser, which refuses it.
    if (!line.empty() && isdigit(static_cast<unsigned char>(line[0])))
        return ParseDosLine(line, entry);
    return ParseUnixLine(line, now, entry);
}

bool ParseMlsdLine(const std::string &line, WIN32_FIND_DATAA &entry)
{
    size_t space = line.find(' ');
    if (space == std::string::npos)
        return false;
    // The first space ends the facts; later ones belong to the name.
    const std::string facts = line.substr(0, space), name = line.substr(space + 1);
    std::string type;
    unsigned long long size = 0;
    bool sized = false, timed = false;
    SYSTEMTIME t = {};
    size_t at = 0;
    // Facts may come in any order and unknown ones are skipped, so whether enough was given is
    // judged after the loop.
    while (at < facts.size()) {
        size_t end = facts.find(';', at);
        if (end == std::string::npos)
            end = facts.size();
        std::string fact = facts.substr(at, end - at);
        at = end + 1;
        size_t equals = fact.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = fact.substr(0, equals), value = fact.substr(equals + 1);
        if (lstrcmpiA(key.c_str(), "type") == 0) {
            type = value;
        } else if (lstrcmpiA(key.c_str(), "size") == 0) {
            sized = Digits(value, size);
        } else if (lstrcmpiA(key.c_str(), "modify") == 0) {
            unsigned y, mo, d, h, mi, s;
            // The value is YYYYMMDDHHMMSS; a fraction of a second after the 14 digits is ignored.
            timed = value.size() >= 14 &&
                    sscanf(value.c_str(), "%4u%2u%2u%2u%2u%2u", &y, &mo, &d, &h, &mi, &s) == 6 && y >= 1601 &&
                    mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h < 24 && mi < 60 && s < 61;
            if (timed) {
                t.wYear = static_cast<WORD>(y);
                t.wMonth = static_cast<WORD>(mo);
                t.wDay = static_cast<WORD>(d);
                t.wHour = static_cast<WORD>(h);
                t.wMinute = static_cast<WORD>(mi);
                // A leap second, 60, is allowed in the reply but does not fit a SYSTEMTIME, so it
                // is stored as 59.
                t.wSecond = static_cast<WORD>(s > 59 ? 59 : s);
            }
        }
    }
    bool directory = lstrcmpiA(type.c_str(), "dir") == 0;
    if (!directory && lstrcmpiA(type.c_str(), "file") != 0)
        return false;
    // A directory may come without a size, a file may not; both need a time.
    if (!timed || (!directory && !sized))
        return false;
    return Fill(entry, name, directory, size, t);
}

std::vector<WIN32_FIND_DATAA> ParseListing(const std::string &text, bool mlsd, const SYSTEMTIME &now)
{
    std::vector<WIN32_FIND_DATAA> entries;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // A carriage return left here would become part of the file's name.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        WIN32_FIND_DATAA entry;
        // The entry is uninitialised until a parser returns true, so it is read in that case
        // alone.
        if (mlsd ? ParseMlsdLine(line, entry) : ParseListLine(line, now, entry))
            entries.push_back(entry);
        start = end + 1;
    }
    return entries;
}
