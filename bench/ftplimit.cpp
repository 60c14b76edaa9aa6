// The limit for the upload benchmark: a bare WinInet loop that stores one file by FTP in
// 32000-byte writes (active mode, image type), with nothing else around it.
//
//   ftplimit.exe <host> <user> <password> <local-file> <remote-name>
#include <windows.h>
#include <wininet.h>

#include <stdio.h>

int main(int argc, char **argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: ftplimit <host> <user> <password> <local-file> <remote-name>\n");
        return 2;
    }
    HANDLE local = CreateFileA(argv[4], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (local == INVALID_HANDLE_VALUE)
        return 2;
    HINTERNET root = InternetOpenA("ftplimit", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET ftp = root ? InternetConnectA(root, argv[1], INTERNET_DEFAULT_FTP_PORT, argv[2], argv[3],
                                            INTERNET_SERVICE_FTP, 0, 1) : nullptr;
    HINTERNET remote = ftp ? FtpOpenFileA(ftp, argv[5], GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 1) : nullptr;
    if (!remote) {
        fprintf(stderr, "ftp failed: %lu\n", GetLastError());
        return 3;
    }
    static char block[32000];
    DWORD got = sizeof block;
    unsigned long long sent = 0;
    while (got == sizeof block) {
        if (!ReadFile(local, block, sizeof block, &got, nullptr))
            return 2;
        DWORD written = 0;
        if (!InternetWriteFile(remote, block, got, &written) || written != got) {
            fprintf(stderr, "write failed: %lu\n", GetLastError());
            return 3;
        }
        sent += got;
    }
    InternetCloseHandle(remote);
    InternetCloseHandle(ftp);
    InternetCloseHandle(root);
    CloseHandle(local);
    printf("%llu bytes\n", sent);
    return 0;
}
