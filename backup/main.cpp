// vaultkeep's entry point and its one application object.
#include "app.h"

CBackupApp theApp;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    return AfxWinMain(instance);
}
