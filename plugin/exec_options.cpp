#include "exec_options.h"

namespace {

TCHAR UpperAscii(TCHAR c)
{
    return c >= 'a' && c <= 'z' ? static_cast<TCHAR>(c - 'a' + 'A') : c;
}

// True when text starts with prefix (upper case) in any case; *rest is what follows it.
bool StartsWith(const TCHAR *text, const char *prefix, const TCHAR **rest)
{
    for (; *prefix != 0; ++text, ++prefix) {
        if (UpperAscii(*text) != static_cast<TCHAR>(*prefix))
            return false;
    }
    *rest = text;
    return true;
}

} // namespace

bool ReadExecOption(const TCHAR *text, ExecOptions *options)
{
    const TCHAR *rest = nullptr;
    if (StartsWith(text, "/ANSI", &rest) && *rest == 0) {
        options->ansiOutput = true;
        return true;
    }
    if (StartsWith(text, "/OEM", &rest) && *rest == 0) {
        options->ansiOutput = false; // the default, as a script written for nsExec asks for it
        return true;
    }
    if (!StartsWith(text, "/TIMEOUT=", &rest) || *rest == 0)
        return false;
    unsigned long long value = 0;
    for (; *rest != 0; ++rest) {
        if (*rest < '0' || *rest > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(*rest - '0');
        if (value > 0x7FFFFFFFull)
            return false; // past what a wait can take
    }
    if (value == 0)
        return false;
    options->timeoutMilliseconds = static_cast<DWORD>(value);
    return true;
}
