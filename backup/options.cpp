#include "options.h"

CBackupCommandLineInfo g_options;

IMPLEMENT_DYNAMIC(CStringArgs, CObject)

void SplitString(const CString &text, char delimiter, CStringArray &fields)
{
    fields.RemoveAll();
    if (text.IsEmpty())
        return;
    int start = 0;
    for (;;) {
        int found = text.Find(delimiter, start);
        if (found < 0) {
            fields.Add(text.Mid(start));
            return;
        }
        fields.Add(text.Mid(start, found - start));
        start = found + 1;
    }
}

CStringArgs::CStringArgs(const CString &text, char delimiter)
{
    SplitString(text, delimiter, m_fields);
}

CStringArgs::~CStringArgs()
{
    m_fields.RemoveAll();
}

CString CStringArgs::GetAt(int index) const
{
    if (index < 0 || index >= m_fields.GetSize())
        return CString();
    return m_fields[index];
}

void CBackupCommandLineInfo::ParseParam(const char *param, BOOL isSwitch, BOOL)
{
    if (!isSwitch)
        return;
    CStringArgs args(param, '=');
    CString key = args.GetAt(0);
    CString value = args.GetAt(1);

    static const struct {
        const char *name;
        CString CBackupCommandLineInfo::*field;
    } strings[] = {
        {"INI", &CBackupCommandLineInfo::m_strIni},
        {"ZIP", &CBackupCommandLineInfo::m_strZip},
        {"ZIPPW", &CBackupCommandLineInfo::m_strZipPassword},
        {"FTP", &CBackupCommandLineInfo::m_strFtp},
        {"UN", &CBackupCommandLineInfo::m_strUser},
        {"PW", &CBackupCommandLineInfo::m_strPassword},
        {"DIR", &CBackupCommandLineInfo::m_strDir},
        {"FILES", &CBackupCommandLineInfo::m_strFiles},
        {"LOG", &CBackupCommandLineInfo::m_strLog},
    };
    for (const auto &s : strings) {
        if (key.CompareNoCase(s.name) == 0) {
            this->*s.field = value;
            return;
        }
    }
    if (key.CompareNoCase("APP") == 0)
        m_bApp = true;
    else if (key.CompareNoCase("H") == 0)
        m_bHide = true;
    else if (key.CompareNoCase("N") == 0)
        m_bShutdown = false;
    else if (key.CompareNoCase("ZIPAES") == 0)
        m_bZipAes = true;
    else if (key.CompareNoCase("Q") == 0)
        m_bQuiet = true;
}
