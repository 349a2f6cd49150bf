// One simulated process's view of itself: its command line, its executable's path and message table, the
// system's message texts and its standard output. Other facilities are shared by all simulated processes.
#pragma once

#include "platform/Process.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kdx::sim
{

// The texts of the system's message table that the simulated notebook knows, each ending with "\r\n" as
// the system's do. Tests may add their own.
class CSimSystemMessages
{
  public:
    CSimSystemMessages();
    void Set(uint32_t code, std::wstring text); // text without the line break
    const std::wstring* Find(uint32_t code) const;

  private:
    mutable std::mutex m_mutex;
    std::map<uint32_t, std::wstring> m_texts;
};

// Splits a command line as the system does for CommandLineToArgvW.
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);

class CSimProcess final : public IProcess
{
  public:
    using OutputCallback = std::function<void(const std::wstring& text)>;

    CSimProcess(const CSimSystemMessages& systemMessages, std::wstring imagePath, std::wstring commandLine,
                std::map<uint32_t, std::wstring> messageTable);
    ~CSimProcess() override;
    CSimProcess(const CSimProcess&) = delete;
    CSimProcess& operator=(const CSimProcess&) = delete;

    const wchar_t* GetCommandLineW() override;
    wchar_t** CommandLineToArgvW(const wchar_t* commandLine, int* numArgs) override;
    void LocalFree(void* memory) override;
    uint32_t GetModuleFileNameW(wchar_t* buffer, uint32_t size) override;
    // The executable's module: the same value in every process, as an image at its preferred base.
    HInstance GetModuleHandleW(const wchar_t* moduleName) override;
    uint32_t FormatMessageW(uint32_t flags, uint32_t messageId, uint32_t languageId, wchar_t* buffer,
                            uint32_t size, wchar_t** allocated) override;
    void WriteStdout(const wchar_t* text) override;
    void WriteStderr(const wchar_t* text) override;

    // What the process wrote to standard output and to standard error, and a live view of both (as a console
    // shows them, in the order written).
    std::wstring Output() const;
    std::wstring ErrorOutput() const;
    void SetOutputCallback(OutputCallback callback);
    // Blocks handed out for LocalFree and not yet freed (leak checks).
    size_t OutstandingAllocations() const;

  private:
    void* Allocate(size_t bytes);
    void Write(std::wstring& stream, const wchar_t* text);

    const CSimSystemMessages& m_systemMessages;
    const std::wstring m_imagePath;
    const std::wstring m_commandLine;
    const std::map<uint32_t, std::wstring> m_messageTable;
    mutable std::mutex m_mutex;
    std::wstring m_output;
    std::wstring m_errorOutput;
    OutputCallback m_outputCallback;
    std::set<void*> m_allocations;
};

} // namespace kdx::sim
