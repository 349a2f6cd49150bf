// The test stand-in for winlogon.exe, which Wine does not have: a process of that name in the console session
// whose token the service duplicates. It waits at most the seconds its argument gives (default 300), so a
// test that fails never leaves it behind for long. Not a deliverable.
#include "platform/win32/Windows.h"

#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    unsigned long seconds = argc > 1 ? std::wcstoul(argv[1], nullptr, 10) : 300;
    Sleep(seconds * 1000);
    return 0;
}
