// Switch splitting and the run plan: SplitString with any delimiter, and the plan made from any
// command line, against a model written from the switch rules.
//
// Input: a code-page byte, a delimiter byte, then the arguments, one per line.
#include "check.h"
#include "native_win32.h"
#include "options.h"

#include <string.h>

#include <map>
#include <vector>

namespace {

// Calls visit(i) for each character start i of a multibyte text, as the framework walks it: a
// lead byte with a byte after it starts a double-byte character. (A walk, not a list of starts:
// this runs for every argument of every input, and each allocation costs under ASan.)
template <class Visit>
void ForEachCharacterStart(const std::string &text, Visit visit)
{
    for (size_t i = 0; i < text.size();) {
        visit(i);
        i += IsDBCSLeadByte(static_cast<BYTE>(text[i])) && i + 1 < text.size() ? 2 : 1;
    }
}

// Split-and-join gives the text back, with one field more than there are delimiters at
// character starts (none for an empty text); CStringArgs, when asked, holds the same fields.
void CheckSplit(const std::string &text, char delimiter, bool withArgs)
{
    CStringArray fields;
    fields.Add("stale");
    SplitString(CString(text), delimiter, fields);
    if (text.empty()) {
        FUZZ_CHECK(fields.GetSize() == 0);
        return;
    }
    int delimiters = 0;
    ForEachCharacterStart(text, [&](size_t at) { delimiters += text[at] == delimiter; });
    FUZZ_CHECK(fields.GetSize() == delimiters + 1);
    std::string joined;
    joined.reserve(text.size());
    for (int i = 0; i < fields.GetSize(); ++i) {
        if (i > 0)
            joined += delimiter;
        joined += fields[i].Str();
    }
    FUZZ_CHECK(joined == text);
    if (!withArgs)
        return;

    CStringArgs args(CString(text), delimiter);
    FUZZ_CHECK(args.GetSize() == fields.GetSize());
    FUZZ_CHECK(args.GetAt(-1).IsEmpty() && args.GetAt(args.GetSize()).IsEmpty());
    for (int i = 0; i < args.GetSize(); ++i)
        FUZZ_CHECK(args.GetAt(i) == fields[i]);
}

bool EqualAsciiNoCase(const std::string &a, const char *b)
{
    if (a.size() != strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
        if (c != b[i])
            return false;
    }
    return true;
}

struct Expected {
    bool app = false, hide = false, shutdown = true, zipAes = false, quiet = false, usage = false;
    bool unknown = false; // a plain argument, or a switch of no known name: the plan is refused
    std::map<std::string, std::string> strings;
};

// The switch rules: a switch loses its "/" or "-"; the key is the text before the first "="
// (at a character start), the value all after it; the last one wins; ? and HELP ask for the
// usage whatever else is given.
Expected Model(const std::vector<std::string> &args)
{
    static const char *const kStrings[] = {"INI", "ZIP", "FTP", "UN", "DIR", "FILES", "LOG"};
    static const char *const kOthers[] = {"ZIPPW", "PW", "IFRUNNING", "PASV", "VERIFY", "FTPS", "TIMEOUT",
                                          "KEEP", "LEVEL", "UNLOCK", "FTPSPIN"};
    Expected e;
    for (const std::string &arg : args) {
        if (arg.empty() || (arg[0] != '/' && arg[0] != '-')) {
            e.unknown = true;
            continue;
        }
        std::string param = arg.substr(1);
        const size_t none = std::string::npos;
        size_t cut = none;
        ForEachCharacterStart(param, [&](size_t at) {
            if (param[at] == '=' && cut == none)
                cut = at;
        });
        std::string key = param.substr(0, cut);
        std::string value = cut == none ? std::string() : param.substr(cut + 1);
        bool matched = false;
        for (const char *name : kStrings) {
            if (EqualAsciiNoCase(key, name)) {
                e.strings[name] = value;
                matched = true;
            }
        }
        for (const char *name : kOthers)
            matched = matched || EqualAsciiNoCase(key, name);
        if (matched)
            continue;
        if (EqualAsciiNoCase(key, "APP"))
            e.app = true;
        else if (EqualAsciiNoCase(key, "H"))
            e.hide = true;
        else if (EqualAsciiNoCase(key, "N"))
            e.shutdown = false;
        else if (EqualAsciiNoCase(key, "ZIPAES"))
            e.zipAes = true;
        else if (EqualAsciiNoCase(key, "Q"))
            e.quiet = true;
        else if (key == "?" || EqualAsciiNoCase(key, "HELP"))
            e.usage = true;
        else
            e.unknown = true;
    }
    return e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    NativeSetCodePageFrom(in.Byte());
    char delimiter = static_cast<char>(in.Byte());

    // Arguments reach ParseParam as C strings: each ends at its first NUL.
    std::vector<std::string> args;
    while (!in.Empty()) {
        std::string line = in.Until('\n');
        args.push_back(line.substr(0, line.find('\0')));
    }
    // A lead byte starts a double-byte character: it is never a delimiter of its own.
    bool singleByte = !IsDBCSLeadByte(static_cast<BYTE>(delimiter));
    // CStringArgs is checked against SplitString once per argument: with the input's delimiter,
    // or with "=" when that is a lead byte. (ParseParam splits every switch at "=" with it too,
    // and the model below checks what that gives.)
    for (const std::string &arg : args) {
        if (singleByte)
            CheckSplit(arg, delimiter, true);
        CheckSplit(arg, '=', !singleByte);
    }

    std::vector<std::string> argvText = args;
    argvText.insert(argvText.begin(), "vaultkeep.exe");
    std::vector<char *> argv;
    for (std::string &a : argvText)
        argv.push_back(&a[0]);
    CBackupCommandLineInfo info;
    ParseArguments(static_cast<int>(argv.size()), argv.data(), info);

    Expected e = Model(args);
    const RunPlan &p = info.m_plan;
    FUZZ_CHECK(p.m_bApp == e.app && p.m_bHide == e.hide && p.m_bShutdown == e.shutdown);
    FUZZ_CHECK(p.m_bZipAes == e.zipAes && p.m_bQuiet == e.quiet && p.showUsage == e.usage);
    const std::pair<const char *, std::string> fields[] = {
        {"INI", p.m_strIni.Str()}, {"ZIP", p.m_strZip.Str()}, {"FTP", p.m_strFtp.Str()}, {"UN", p.user},
        {"DIR", p.dir}, {"FILES", p.m_strFiles.Str()}, {"LOG", p.m_strLog.Str()},
    };
    for (const auto &f : fields)
        FUZZ_CHECK(f.second == e.strings[f.first]);
    // A mistake is never passed over: the usage, or a refusal.
    std::string refusal;
    bool planned = info.Complete(refusal);
    if (e.usage)
        FUZZ_CHECK(planned);
    else if (e.unknown)
        FUZZ_CHECK(!planned && !refusal.empty());
    return 0;
}
