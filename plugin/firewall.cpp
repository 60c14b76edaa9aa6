#include "frame.h"
#include "text.h"

#include <netfw.h>
#include <oleauto.h>

namespace {

// {304CE942-6E39-40D8-943A-B913C40C9CD4}
const CLSID kNetFwMgr = {0x304ce942, 0x6e39, 0x40d8, {0x94, 0x3a, 0xb9, 0x13, 0xc4, 0x0c, 0x9c, 0xd4}};
// {F7898AF5-CAC4-4632-A2EC-DA06E5111AF2}
const IID kINetFwMgr = {0xf7898af5, 0xcac4, 0x4632, {0xa2, 0xec, 0xda, 0x06, 0xe5, 0x11, 0x1a, 0xf2}};
// {EC9846B3-2762-4A6B-A214-6ACB603462D2}
const CLSID kNetFwAuthorizedApplication = {0xec9846b3, 0x2762, 0x4a6b, {0xa2, 0x14, 0x6a, 0xcb, 0x60, 0x34, 0x62, 0xd2}};
// {B5E64FFA-C2C5-444E-A301-FB5E00018050}
const IID kINetFwAuthorizedApplication = {0xb5e64ffa, 0xc2c5, 0x444e, {0xa3, 0x01, 0xfb, 0x5e, 0x00, 0x01, 0x80, 0x50}};

template <typename T>
void Release(T **object)
{
    if (*object != nullptr) {
        (*object)->Release();
        *object = nullptr;
    }
}

void Fail(const TCHAR *message)
{
    SetResult(0, message);
}

// The profile in effect, or NULL after setting the message of the step that failed.
INetFwProfile *GetCurrentFirewallProfile()
{
    INetFwMgr *manager = nullptr;
    INetFwPolicy *policy = nullptr;
    INetFwProfile *profile = nullptr;
    HRESULT hr = CoCreateInstance(kNetFwMgr, nullptr, CLSCTX_INPROC_SERVER, kINetFwMgr,
                                  reinterpret_cast<void **>(&manager));
    if (FAILED(hr) || manager == nullptr) {
        hr = E_FAIL;
        Fail(TEXT("Could not create Windows Firewall API instance"));
    } else if (hr = manager->get_LocalPolicy(&policy), FAILED(hr) || policy == nullptr) {
        hr = E_FAIL;
        Fail(TEXT("Could retrieve the local firewall policy"));
    } else if (hr = policy->get_CurrentProfile(&profile), FAILED(hr) || profile == nullptr) {
        hr = E_FAIL;
        Fail(TEXT("Could not retrieve the firewall profile currently in effect"));
    }
    Release(&policy);
    Release(&manager);
    if (hr != S_OK)
        Release(&profile);
    return profile;
}

// False only when the profile says its firewall is off; a failed query counts as on.
bool IsFirewallEnabled(INetFwProfile *profile)
{
    VARIANT_BOOL enabled = VARIANT_TRUE;
    HRESULT hr = profile->get_FirewallEnabled(&enabled);
    return !(SUCCEEDED(hr) && enabled == VARIANT_FALSE);
}

// Whether the program is on the profile's list and its entry enabled. A program without an
// entry is a success with *enabled false.
HRESULT IsApplicationEnabled(INetFwProfile *profile, const WCHAR *programPath, bool *enabled)
{
    *enabled = false;
    INetFwAuthorizedApplications *applications = nullptr;
    HRESULT hr = profile->get_AuthorizedApplications(&applications);
    if (FAILED(hr) || applications == nullptr)
        return FAILED(hr) ? hr : E_FAIL;

    BSTR path = SysAllocString(programPath);
    if (path == nullptr) {
        Release(&applications);
        return E_OUTOFMEMORY;
    }
    INetFwAuthorizedApplication *application = nullptr;
    hr = applications->Item(path, &application);
    if (FAILED(hr) || application == nullptr) {
        hr = S_OK; // no entry for the program
    } else {
        VARIANT_BOOL on = VARIANT_FALSE;
        hr = application->get_Enabled(&on);
        if (SUCCEEDED(hr) && on != VARIANT_FALSE)
            *enabled = true;
    }
    SysFreeString(path);
    Release(&application);
    Release(&applications);
    return hr;
}

// Adds the program under the friendly name unless it is listed and enabled already.
void AuthorizeApplication(INetFwProfile *profile, const WCHAR *programPath, const WCHAR *friendlyName)
{
    bool enabled = false;
    if (SUCCEEDED(IsApplicationEnabled(profile, programPath, &enabled)) && enabled)
        return;

    INetFwAuthorizedApplications *applications = nullptr;
    INetFwAuthorizedApplication *application = nullptr;
    BSTR path = nullptr;
    BSTR name = nullptr;
    HRESULT hr = profile->get_AuthorizedApplications(&applications);
    if (FAILED(hr) || applications == nullptr) {
        Fail(TEXT("Could not retrieve colelction of authorized applications"));
    } else if (hr = CoCreateInstance(kNetFwAuthorizedApplication, nullptr, CLSCTX_INPROC_SERVER,
                                     kINetFwAuthorizedApplication,
                                     reinterpret_cast<void **>(&application)),
               FAILED(hr) || application == nullptr) {
        Fail(TEXT("Could not create new authorized application"));
    } else if ((path = SysAllocString(programPath)) == nullptr) {
        Fail(TEXT("Could not allocate memory for process image file name"));
    } else if (FAILED(application->put_ProcessImageFileName(path))) {
        Fail(TEXT("Could not set the process image file name"));
    } else if ((name = SysAllocString(friendlyName)) == nullptr || SysStringLen(name) == 0) {
        Fail(TEXT("Could not allocate memory for application friendly name"));
    } else if (FAILED(application->put_Name(name))) {
        Fail(TEXT("Could not set the application friendly name"));
    } else if (FAILED(applications->Add(application))) {
        Fail(TEXT("Could not add the application to the collection"));
    }
    SysFreeString(name);
    SysFreeString(path);
    Release(&application);
    Release(&applications);
}

bool BeforeWindowsXP()
{
    OSVERSIONINFO version;
    ZeroMemory(&version, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionEx(&version))
        return false;
    return version.dwMajorVersion < 5 || (version.dwMajorVersion == 5 && version.dwMinorVersion == 0);
}

} // namespace

// addFirewallException(program path, friendly name): puts the program on the authorized
// applications of the firewall profile in effect. $0 gets a message on failure only; a path
// longer than the buffer is refused, before the firewall is asked anything.
VEXSETUP_EXPORT(addFirewallException)
{
    RecordFrame(stringSize, variables, stackTop, extra);
    TCHAR programPath[kStringBuffer] = TEXT("");
    TCHAR friendlyName[kStringBuffer] = TEXT("");
    bool pathCut = false;
    PopString(programPath, &pathCut);
    PopString(friendlyName);
    if (pathCut) {
        // Cut, it would name another program (or none) to let through.
        Fail(TEXT("Program path longer than 1023 characters"));
        return;
    }

    if (BeforeWindowsXP())
        return; // no Windows Firewall there

    WCHAR widePath[kStringBuffer];
    WCHAR wideName[kStringBuffer];
    WideFromText(programPath, widePath);
    WideFromText(friendlyName, wideName);

    // A thread that runs COM already, in either model, keeps its initialisation: then
    // RPC_E_CHANGED_MODE comes back and is not ours to undo.
    HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(initialised) && initialised != RPC_E_CHANGED_MODE) {
        Fail(TEXT("Could not initialize COM"));
        return;
    }
    INetFwProfile *profile = GetCurrentFirewallProfile();
    if (profile != nullptr) {
        if (IsFirewallEnabled(profile))
            AuthorizeApplication(profile, widePath, wideName);
        profile->Release();
    }
    if (SUCCEEDED(initialised))
        CoUninitialize();
}
