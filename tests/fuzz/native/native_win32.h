// Controls of the native <windows.h> stand-in, for the fuzz targets.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The code page the code-page functions model: 1252 (single-byte) or 932 (double-byte: lead
// bytes 0x81-0x9F and 0xE0-0xFC).
void NativeSetCodePage(unsigned codePage);

// Chooses the code page from one fuzzer byte (its low bit).
inline void NativeSetCodePageFrom(unsigned char choice)
{
    NativeSetCodePage(choice & 1 ? 932 : 1252);
}

// A read-only file whose ReadFile calls deliver data in pieces of the given sizes, in turn
// (a size of 0 is taken as 1; after the last size the rest comes whole). Close it with
// CloseHandle.
HANDLE NativeOpenStream(const std::string &data, const std::vector<size_t> &chunks);

// Minutes added by FileTimeToLocalFileTime (a zone east of UTC is positive).
void NativeSetLocalBias(int minutes);

// The installer's detail list: the only window there is. Its items are kept as UTF-16 (the
// bytes of an ANSI insertion each become one unit).
HWND NativeListView();
std::vector<std::u16string> &NativeListItems();
