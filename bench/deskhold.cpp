// Keeps Wine's desktop up while the bench runs, as a Windows server's desktop always is.
//
// Under Wine the desktop (explorer.exe /desktop) is started by the first program that uses it
// and ends about a second after the last such program has ended. A GUI program started after a
// pause, or after a console program such as the limit's loop, then waits while the desktop is
// started again: 0.14 s for vaultkeep on this machine, which Windows never charges. This program
// joins the desktop, says "ready" and waits until its standard input is closed.
//
//   deskhold.exe
#include <windows.h>

#include <stdio.h>

int main()
{
    // The desktop window is what starts Wine's desktop process and joins this one to it.
    if (GetDesktopWindow() == nullptr) {
        fprintf(stderr, "deskhold: no desktop window (error %lu)\n", GetLastError());
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    char c;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1) {
    }
    return 0;
}
