// A simulated process's view of itself behind the fault layer: CommandLineToArgvW, GetModuleFileNameW and
// FormatMessageW (detail: the message number in decimal) ask by name and fail with null or 0 and the code as
// the last error. The command line, LocalFree, the executable's own module handle, standard output and
// standard error cannot fail and never ask.
#pragma once

#include "platform/sim/SimProcess.h"
#include "platform/sim/faults/FaultLayer.h"

#include <string>

namespace kdx::sim
{

class CFaultyProcess final : public IProcess, private CFaultLayer<CSimProcess>
{
  public:
    using CFaultLayer::CFaultLayer;

    const wchar_t* GetCommandLineW() override { return m_model.GetCommandLineW(); }
    wchar_t** CommandLineToArgvW(const wchar_t* commandLine, int* numArgs) override
    {
        return LastError(L"CommandLineToArgvW", {}, nullptr, &IProcess::CommandLineToArgvW, commandLine,
                         numArgs);
    }
    void LocalFree(void* memory) override { m_model.LocalFree(memory); }
    uint32_t GetModuleFileNameW(wchar_t* buffer, uint32_t size) override
    {
        return LastError(L"GetModuleFileNameW", {}, 0, &IProcess::GetModuleFileNameW, buffer, size);
    }
    HInstance GetModuleHandleW(const wchar_t* moduleName) override
    {
        return m_model.GetModuleHandleW(moduleName);
    }
    uint32_t FormatMessageW(uint32_t flags, uint32_t messageId, uint32_t languageId, wchar_t* buffer,
                            uint32_t size, wchar_t** allocated) override
    {
        return LastError(L"FormatMessageW", std::to_wstring(messageId), 0, &IProcess::FormatMessageW, flags,
                         messageId, languageId, buffer, size, allocated);
    }
    void WriteStdout(const wchar_t* text) override { m_model.WriteStdout(text); }
    void WriteStderr(const wchar_t* text) override { m_model.WriteStderr(text); }
};

} // namespace kdx::sim
