// The test stand-in for update.exe: appends its command line to "<its own path>.ran" and ends with the exit
// code written in "exit-code.txt" of its folder (0 when there is none). Not a deliverable.
#include "platform/win32/Windows.h"

#include <cstdio>
#include <cwchar>

int wmain()
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH - 8)
    {
        return 2;
    }
    wchar_t ran[MAX_PATH];
    std::swprintf(ran, MAX_PATH, L"%ls.ran", path);
    if (FILE* file = _wfopen(ran, L"a"))
    {
        std::fwprintf(file, L"%ls\n", GetCommandLineW());
        std::fclose(file);
    }
    wchar_t* slash = std::wcsrchr(path, L'\\');
    if (slash == nullptr)
    {
        return 2;
    }
    *slash = L'\0';
    wchar_t codeFile[MAX_PATH];
    std::swprintf(codeFile, MAX_PATH, L"%ls\\exit-code.txt", path);
    unsigned long code = 0;
    if (FILE* file = _wfopen(codeFile, L"r"))
    {
        if (std::fscanf(file, "%lu", &code) != 1)
        {
            code = 0;
        }
        std::fclose(file);
    }
    return static_cast<int>(code);
}
