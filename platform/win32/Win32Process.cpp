#include "platform/win32/Win32Process.h"

#include "platform/win32/Win32Convert.h"
#include "platform/win32/Windows.h"

#include <shellapi.h>

#include <cwchar>
#include <string>

namespace kdx::win32
{

const wchar_t* CWin32Process::GetCommandLineW()
{
    return ::GetCommandLineW();
}

wchar_t** CWin32Process::CommandLineToArgvW(const wchar_t* commandLine, int* numArgs)
{
    return ::CommandLineToArgvW(commandLine, numArgs);
}

void CWin32Process::LocalFree(void* memory)
{
    ::LocalFree(memory);
}

uint32_t CWin32Process::GetModuleFileNameW(wchar_t* buffer, uint32_t size)
{
    return ::GetModuleFileNameW(nullptr, buffer, size);
}

HInstance CWin32Process::GetModuleHandleW(const wchar_t* moduleName)
{
    return HandleCast<HInstance>(::GetModuleHandleW(moduleName));
}

uint32_t CWin32Process::FormatMessageW(uint32_t flags, uint32_t messageId, uint32_t languageId,
                                       wchar_t* buffer, uint32_t size, wchar_t** allocated)
{
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores the address of its allocation where the buffer
    // argument points. A null source with FORMAT_MESSAGE_FROM_HMODULE is the executable's own module.
    LPWSTR destination =
        (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0 ? reinterpret_cast<LPWSTR>(allocated) : buffer;
    return ::FormatMessageW(flags, nullptr, messageId, languageId, destination, size, nullptr);
}

void CWin32Process::WriteStdout(const wchar_t* text)
{
    Write(::GetStdHandle(STD_OUTPUT_HANDLE), text);
}

void CWin32Process::WriteStderr(const wchar_t* text)
{
    Write(::GetStdHandle(STD_ERROR_HANDLE), text);
}

void CWin32Process::Write(void* stream, const wchar_t* text)
{
    HANDLE output = stream;
    if (output == nullptr || output == INVALID_HANDLE_VALUE || text == nullptr)
    {
        return; // no such stream (a service): nothing to write to
    }
    const size_t length = std::wcslen(text);
    if (length == 0)
    {
        return;
    }

    // A console takes the text as it is; a pipe or file takes bytes in the console's code page, or UTF-8
    // when the process has no console.
    DWORD mode = 0;
    DWORD written = 0;
    if (::GetConsoleMode(output, &mode))
    {
        ::WriteConsoleW(output, text, static_cast<DWORD>(length), &written, nullptr);
        return;
    }
    UINT codePage = ::GetConsoleOutputCP();
    if (codePage == 0)
    {
        codePage = CP_UTF8;
    }
    int bytes =
        ::WideCharToMultiByte(codePage, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
    {
        return;
    }
    std::string encoded(static_cast<size_t>(bytes), '\0');
    ::WideCharToMultiByte(codePage, 0, text, static_cast<int>(length), encoded.data(), bytes, nullptr,
                          nullptr);
    ::WriteFile(output, encoded.data(), static_cast<DWORD>(encoded.size()), &written, nullptr);
}

} // namespace kdx::win32
