// The running process: its command line, its executable's path, system and own message texts, and console
// output. Shaped after GetCommandLineW, CommandLineToArgvW, LocalFree, GetModuleFileNameW and FormatMessageW.
#pragma once

#include "platform/WinTypes.h"

namespace kdx
{

// FormatMessageW flags.
inline constexpr uint32_t kFormatMessageAllocateBuffer = 0x100;
inline constexpr uint32_t kFormatMessageIgnoreInserts = 0x200;
inline constexpr uint32_t kFormatMessageFromHModule = 0x800;
inline constexpr uint32_t kFormatMessageFromSystem = 0x1000;
inline constexpr uint32_t kLangNeutral = 0;     // MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)
inline constexpr uint32_t kLangDefault = 0x400; // MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)

class IProcess
{
  public:
    virtual ~IProcess() = default;

    // The command line as the system holds it; never null.
    virtual const wchar_t* GetCommandLineW() = 0;

    // Splits a command line into arguments; answers an array of *numArgs strings that the caller frees with
    // LocalFree, or null on failure (last error set).
    KDX_NODISCARD virtual wchar_t** CommandLineToArgvW(const wchar_t* commandLine, int* numArgs) = 0;
    virtual void LocalFree(void* memory) = 0;

    // The executable's full path (module = null) into buffer of size characters; answers the characters
    // written without the terminator, or 0 on failure (last error set). When the path does not fit, the text
    // is cut to size - 1 characters, size is answered and the last error is kErrorInsufficientBuffer.
    KDX_NODISCARD virtual uint32_t GetModuleFileNameW(wchar_t* buffer, uint32_t size) = 0;
    // The executable's module (name null), whose resources the desktop calls load.
    KDX_NODISCARD virtual HInstance GetModuleHandleW(const wchar_t* moduleName) = 0;

    // FormatMessageW for the two uses the programs make, without insert arguments:
    //  - kFormatMessageFromSystem | kFormatMessageAllocateBuffer: *allocated receives a LocalFree-able text;
    //  - kFormatMessageFromHModule (own module): buffer receives at most size characters.
    // Answers the characters stored without the terminator, or 0 on failure (last error set).
    KDX_NODISCARD virtual uint32_t FormatMessageW(uint32_t flags, uint32_t messageId, uint32_t languageId,
                                                  wchar_t* buffer, uint32_t size, wchar_t** allocated) = 0;

    // Standard output and standard error of a console program.
    virtual void WriteStdout(const wchar_t* text) = 0;
    virtual void WriteStderr(const wchar_t* text) = 0;
};

} // namespace kdx
