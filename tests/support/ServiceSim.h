// A simulated notebook with the service program on its disk, as the service tests and stories use it.
#pragma once

#include "platform/sim/SimNotebook.h"
#include "service/Service.h"
#include "tools/kdxsim/Notebook.h"

#include <string>
#include <vector>

namespace kdx::test
{

inline constexpr wchar_t kApplicationLogKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

class CServiceSim
{
  public:
    explicit CServiceSim(std::wstring serviceName = L"KDXSVC64", sim::SimNotebookOptions options = {})
        : m_sim(std::move(options)), m_name(std::move(serviceName)),
          m_imagePath(kdxsim::ServiceImagePath(m_name))
    {
        kdxsim::AddServiceProgram(m_sim, m_name);
    }

    sim::CSimNotebook& Sim() { return m_sim; }
    const std::wstring& Name() const { return m_name; }
    const std::wstring& ImagePath() const { return m_imagePath; }
    std::wstring ParametersKey() const { return kdxsim::ParametersKey(m_name); }

    // Runs the service executable from a console with the given arguments; answers the exit code and keeps
    // what it printed.
    int RunCommand(const std::wstring& arguments)
    {
        uint32_t pid = m_sim.StartProcess(L"\"" + m_imagePath + L"\" " + arguments);
        int exitCode = m_sim.WaitProcess(pid);
        m_lastOutput = m_sim.ProcessOutput(pid);
        return exitCode;
    }
    const std::wstring& LastOutput() const { return m_lastOutput; }

    // The event log's texts (and types) in order, from record index on.
    std::vector<std::wstring> EventTexts(size_t from = 0)
    {
        std::vector<std::wstring> texts;
        for (const auto& record : m_sim.EventLog().RecordsSince(from))
        {
            texts.push_back(record.text);
        }
        return texts;
    }

    // Installs the service and starts it with arguments; waits until it runs.
    void InstallAndStart(const std::vector<std::wstring>& args = {})
    {
        RunCommand(L"-i");
        m_sim.Scm().StartService(m_name, args);
        m_sim.Scm().WaitForState(m_name, kServiceRunning);
    }
    void Stop()
    {
        m_sim.Scm().Control(m_name, kServiceControlStop);
        m_sim.Scm().WaitForState(m_name, kServiceStopped);
    }

  private:
    sim::CSimNotebook m_sim;
    std::wstring m_name;
    std::wstring m_imagePath;
    std::wstring m_lastOutput;
};

} // namespace kdx::test
