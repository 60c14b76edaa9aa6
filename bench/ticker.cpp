// Child for the exec benchmark: writes its performance-counter reading as one line every
// period for a while, flushing each line at once.
//
//   ticker.exe <lines> <period-ms>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    int lines = argc > 1 ? atoi(argv[1]) : 200;
    int period = argc > 2 ? atoi(argv[2]) : 10;
    for (int i = 0; i < lines; ++i) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        printf("%lld\n", static_cast<long long>(now.QuadPart));
        fflush(stdout);
        if (period > 0)
            Sleep(period);
    }
    return 0;
}
