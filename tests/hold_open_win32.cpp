// A Windows program the end-to-end tests run under Wine beside tvq.exe:
// it holds the file it is given open, as another program reading it would
// (a virus scanner, a viewer), sharing it for reading, writing and
// deleting, writes "held" to standard output once it does, and waits to be
// killed. Cross-built with MinGW-w64 by tests/CMakeLists.txt.
//   hold_open FILE

#include <windows.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &written, nullptr);
    for (;;)
        Sleep(INFINITE);
}
