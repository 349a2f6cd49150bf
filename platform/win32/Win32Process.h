// IProcess with the real calls.
#pragma once

#include "platform/Process.h"

namespace kdx::win32
{

// Holds no state; the standard-stream methods are the only ones that do more than forward a single
// call.
class CWin32Process final : public IProcess
{
  public:
    const wchar_t* GetCommandLineW() override;
    wchar_t** CommandLineToArgvW(const wchar_t* commandLine, int* numArgs) override;
    void LocalFree(void* memory) override;
    uint32_t GetModuleFileNameW(wchar_t* buffer, uint32_t size) override;
    HInstance GetModuleHandleW(const wchar_t* moduleName) override;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER in flags the text goes to *allocated and buffer is
    // ignored; otherwise at most size characters go to buffer. An allocated text is released with
    // LocalFree.
    uint32_t FormatMessageW(uint32_t flags, uint32_t messageId, uint32_t languageId, wchar_t* buffer,
                            uint32_t size, wchar_t** allocated) override;
    // Nothing is written when the stream is missing or the text is null or empty.
    void WriteStdout(const wchar_t* text) override;
    void WriteStderr(const wchar_t* text) override;

  private:
    static void Write(void* stream, const wchar_t* text); // stream: a HANDLE
};

} // namespace kdx::win32
