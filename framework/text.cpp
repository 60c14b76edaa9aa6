/*
 * Searches, cuts, compares and formats byte strings in the system's ANSI code page, and converts
 * text between code pages and UTF-16. Positions and lengths count bytes, so a search must start at
 * a character boundary; from there it steps one or two bytes by a shared lead-byte test. Left and
 * Right go through Mid, which clamps for them. Cuts return new strings, while trims, Replace and
 * Format change the string itself.
 */
#include "text.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>


namespace {

bool IsLeadByte(const std::string &s, size_t i)
{
    // A lead byte that ends the string counts as a single byte, so a caller stepping by two cannot
    // pass the end.
    return IsDBCSLeadByte(static_cast<BYTE>(s[i])) && i + 1 < s.size();
}

std::string UpperCased(const char *text)
{
    std::string s(text ? text : "");
    if (!s.empty())
        CharUpperBuffA(&s[0], static_cast<DWORD>(s.size()));
    return s;
}

} // namespace

size_t MultibyteCutLength(const char *text, size_t maxBytes)
{
    size_t i = 0;
    while (text[i] != '\0') {
        // With maxBytes 2, the letter a followed by a double-byte character gives 1: the pair
        // would end at byte 3, so it is left out whole.
        size_t step = IsDBCSLeadByte(static_cast<BYTE>(text[i])) && text[i + 1] != '\0' ? 2 : 1;
        if (i + step > maxBytes)
            break;
        i += step;
    }
    return i;
}

std::wstring WideText(UINT codePage, const std::string &text)
{
    if (text.empty())
        return std::wstring();
    // The first call only measures. A length of 0 would make it fail, hence the early return; the
    // explicit length also carries embedded zero bytes across.
    int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

std::string NarrowText(UINT codePage, const std::wstring &text)
{
    if (text.empty())
        return std::string();
    int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                nullptr);
    if (n <= 0)
        return std::string();
    std::string narrow(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &narrow[0], n, nullptr, nullptr);
    return narrow;
}

int CString::CompareNoCase(const char *other) const
{
    return UpperCased(m_str.c_str()).compare(UpperCased(other));
}

int CString::Find(char ch, int start) const
{
    for (size_t i = start < 0 ? 0 : start; i < m_str.size(); i += IsLeadByte(m_str, i) ? 2 : 1) {
        if (m_str[i] == ch)
            return static_cast<int>(i);
    }
    return -1;
}

int CString::Find(const char *sub, int start) const
{
    size_t n = strlen(sub);
    for (size_t i = start < 0 ? 0 : start; i + n <= m_str.size(); i += IsLeadByte(m_str, i) ? 2 : 1) {
        if (m_str.compare(i, n, sub) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

int CString::ReverseFind(char ch) const
{
    int found = -1;
    for (size_t i = 0; i < m_str.size(); i += IsLeadByte(m_str, i) ? 2 : 1) {
        if (m_str[i] == ch)
            found = static_cast<int>(i);
    }
    return found;
}

CString CString::Mid(int first) const
{
    return Mid(first, GetLength());
}

CString CString::Mid(int first, int count) const
{
    // The start is clamped but the count is not reduced with it: Mid(-2, 3) of "abcdef" gives
    // "abc". substr shortens a count that runs past the end.
    if (first < 0)
        first = 0;
    if (first >= GetLength() || count <= 0)
        return CString();
    return CString(m_str.substr(first, count));
}

CString CString::Left(int count) const
{
    return Mid(0, count);
}

CString CString::Right(int count) const
{
    if (count <= 0)
        return CString();
    int first = GetLength() - count;
    return Mid(first < 0 ? 0 : first);
}

CString &CString::TrimRight(const char *chars)
{
    // Walk forward so that a trail byte equal to one of `chars` is never cut off.
    size_t keep = 0;
    for (size_t i = 0; i < m_str.size();) {
        size_t step = IsLeadByte(m_str, i) ? 2 : 1;
        // keep is the end of the last character that stays: for "ab  " with a blank in chars it
        // stops at 2, and the erase drops the rest.
        if (step == 2 || strchr(chars, m_str[i]) == nullptr)
            keep = i + step;
        i += step;
    }
    m_str.erase(keep);
    return *this;
}

CString &CString::TrimLeft(const char *chars)
{
    m_str.erase(0, m_str.find_first_not_of(chars));
    return *this;
}

int CString::Replace(char from, char to)
{
    int count = 0;
    for (size_t i = 0; i < m_str.size(); i += IsLeadByte(m_str, i) ? 2 : 1) {
        if (m_str[i] == from) {
            m_str[i] = to;
            ++count;
        }
    }
    return count;
}

void CString::Format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::FormatV(const char *format, va_list args)
{
    va_list again;
    // The measuring pass uses args up, so the second pass needs its own copy.
    va_copy(again, args);
    int n = vsnprintf(nullptr, 0, format, args);
    if (n <= 0) {
        m_str.clear();
    } else {
        // The text is built apart and swapped in last, so an argument may point into this very
        // string. The extra byte takes vsnprintf's terminator, which resize drops.
        std::string text(static_cast<size_t>(n) + 1, '\0');
        vsnprintf(&text[0], text.size(), format, again);
        text.resize(n);
        m_str.swap(text);
    }
    va_end(again);
}
