// Cuts a simulated process at one of its port calls, as the fault injector counts them: by a crash there, or
// by that one call failing.
//
// A crash stops every thread of the process at that call, before it reaches the machine (the fault layer asks
// before the model is called, and holds nothing meanwhile). EndCrashedProcess, from the driver, then ends the
// process for the service control manager as CSimNotebook::CrashProcess does.
#pragma once

#include "platform/sim/SimNotebook.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kdx::test
{

class CCallCut
{
  public:
    enum class EKind
    {
        Crash,
        FailOnce,
    };
    // A failure the programs take for what it is, whether the call answers a Win32 code or an HRESULT.
    static constexpr uint32_t kFailCode = 0x8007001F;

    // when(n) is asked at the process's nth call (1, 2, ...) until it answers true once; an empty function
    // only counts.
    CCallCut(sim::CSimNotebook& sim, uint32_t pid, EKind kind, std::function<bool(uint64_t call)> when)
        : m_sim(sim), m_pid(pid), m_kind(kind), m_when(std::move(when))
    {
        m_sim.Faults().SetCallHook([this](std::wstring_view call, std::wstring_view detail)
                                   { return OnCall(call, detail); });
    }
    ~CCallCut() { m_sim.Faults().SetCallHook({}); }
    CCallCut(const CCallCut&) = delete;
    CCallCut& operator=(const CCallCut&) = delete;

    uint64_t Calls() const { return m_calls; }
    bool Cut() const { return m_bCut; }
    bool Crashed() const { return m_bCut && m_kind == EKind::Crash; }
    // The call cut and its detail, as the fault layer names them; empty before the cut.
    const std::wstring& CutCall() const { return m_cutCall; }

    void EndCrashedProcess()
    {
        if (Crashed())
        {
            m_sim.CrashProcess(m_pid);
        }
    }

  private:
    std::optional<uint32_t> OnCall(std::wstring_view call, std::wstring_view detail)
    {
        if (m_sim.Scheduler().CurrentProcessId() != m_pid)
        {
            return std::nullopt;
        }
        ++m_calls;
        if (m_bCut || !m_when || !m_when(m_calls))
        {
            return std::nullopt;
        }
        m_bCut = true;
        m_cutCall = std::wstring(call) + L"(" + std::wstring(detail) + L")";
        if (m_kind == EKind::Crash)
        {
            m_sim.Scheduler().FreezeProcess(m_pid); // does not return
        }
        return kFailCode;
    }

    sim::CSimNotebook& m_sim;
    uint32_t m_pid;
    EKind m_kind;
    std::function<bool(uint64_t)> m_when;
    uint64_t m_calls = 0;
    bool m_bCut = false;
    std::wstring m_cutCall;
};

} // namespace kdx::test
