// Strings of the framework: multibyte text in the system's ANSI code page.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class CString {
public:
    CString() = default;
    CString(const char *text) : m_str(text ? text : "") {}
    CString(const char *text, int length) : m_str(text, length > 0 ? length : 0) {}
    CString(const std::string &text) : m_str(text) {}

    int GetLength() const { return static_cast<int>(m_str.size()); }
    bool IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }
    char GetAt(int index) const { return m_str[index]; }
    operator LPCSTR() const { return m_str.c_str(); }
    const std::string &Str() const { return m_str; }

    CString &operator=(const char *text) { m_str = text ? text : ""; return *this; }
    CString &operator+=(const CString &text) { m_str += text.m_str; return *this; }
    CString &operator+=(const char *text) { m_str += text ? text : ""; return *this; }
    CString &operator+=(char ch) { m_str += ch; return *this; }

    friend CString operator+(const CString &a, const CString &b) { return CString(a.m_str + b.m_str); }
    friend CString operator+(const CString &a, const char *b) { return CString(a.m_str + (b ? b : "")); }
    friend CString operator+(const char *a, const CString &b) { return CString((a ? a : "") + b.m_str); }
    friend CString operator+(const CString &a, char b) { return CString(a.m_str + b); }
    friend bool operator==(const CString &a, const CString &b) { return a.m_str == b.m_str; }
    friend bool operator==(const CString &a, const char *b) { return a.m_str == (b ? b : ""); }
    friend bool operator!=(const CString &a, const CString &b) { return !(a == b); }
    friend bool operator!=(const CString &a, const char *b) { return !(a == b); }

    // Case-insensitive comparison in the system's code page, double-byte characters taken
    // whole: 0 when equal, else the sign of the first difference of the upper-cased texts.
    int CompareNoCase(const char *other) const;

    // Index of the first `ch` (or of `sub`) at or after `start`, stepping over double-byte
    // characters so that a trail byte is never taken for `ch`; -1 when there is none.
    int Find(char ch, int start = 0) const;
    int Find(const char *sub, int start = 0) const;
    // Index of the last `ch`, with the same multibyte stepping; -1 when there is none.
    int ReverseFind(char ch) const;

    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Left(int count) const;
    CString Right(int count) const;
    CString &TrimRight(const char *chars);
    CString &TrimLeft(const char *chars);
    int Replace(char from, char to);

    void Format(const char *format, ...) __attribute__((format(gnu_printf, 2, 3)));
    void FormatV(const char *format, va_list args);

private:
    std::string m_str;
};

// The length of the longest start of `text` that fits in `maxBytes` bytes without splitting a
// double-byte character.
size_t MultibyteCutLength(const char *text, size_t maxBytes);

// Text for people (messages, log lines) between a code page (CP_ACP, CP_OEMCP, CP_UTF8) and
// UTF-16. Nothing is refused: a byte sequence the code page lacks reads as U+FFFD, and a
// character it lacks is written as the page's look-alike or default character.
std::wstring WideText(UINT codePage, const std::string &text);
std::string NarrowText(UINT codePage, const std::wstring &text);

class CStringArray {
public:
    int GetSize() const { return static_cast<int>(m_items.size()); }
    bool IsEmpty() const { return m_items.empty(); }
    const CString &GetAt(int index) const { return m_items[index]; }
    const CString &operator[](int index) const { return m_items[index]; }
    CString &operator[](int index) { return m_items[index]; }
    int Add(const CString &text) { m_items.push_back(text); return GetSize() - 1; }
    // Empties the array and gives its storage back.
    void RemoveAll() { std::vector<CString>().swap(m_items); }

private:
    std::vector<CString> m_items;
};
