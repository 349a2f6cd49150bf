// The fault injector of the simulated notebook. The fault layer in front of each simulated port
// (platform/sim/faults/FaultLayer.h) asks it before every call that can fail on Windows, naming the call by
// its Windows name (L"RegOpenKeyExW") and a detail (the key path, the device ID, the query text). A rule
// makes matching calls fail with a chosen code: the Nth matching call, a run of calls from the Nth on, or
// every call; or raises a simulated processor fault instead.
#pragma once

#include "platform/sim/SimStructuredException.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kdx::sim
{

struct FaultRule
{
    std::wstring operation;      // the Windows call's name; L"*" matches every operation
    std::wstring detailContains; // empty matches every detail; otherwise a case-insensitive substring
    uint32_t nth = 1;            // the first matching call (1-based) that fails
    uint32_t count = 1;          // how many matching calls fail from the nth on; 0 means all of them
    uint32_t code = 0;           // Win32 error code, or HRESULT bits for COM operations
    bool raise = false;          // raise a processor fault with this code instead of failing the call
};

class CSimFaults
{
  public:
    // Adds a rule; answers its number for Remove.
    int Add(FaultRule rule);
    void Remove(int rule);
    void Clear();

    // Convenience forms.
    int FailNth(std::wstring operation, uint32_t nth, uint32_t code, std::wstring detail = {});
    int FailAlways(std::wstring operation, uint32_t code, std::wstring detail = {});
    int RaiseNth(std::wstring operation, uint32_t nth, uint32_t exceptionCode, std::wstring detail = {});

    // Asked by the fault layer for every call: answers the code to fail with, or nothing; throws
    // CSimStructuredException for a rule that raises.
    std::optional<uint32_t> Check(std::wstring_view operation, std::wstring_view detail = {});

    // How many faults have fired, and how many calls of an operation were seen (L"*": all calls).
    uint32_t Fired() const;
    uint64_t Calls(std::wstring_view operation) const;

    // A hook that sees every call after it is counted, before the rules, on the calling thread. The fault
    // layer asks before the call reaches the model, and the injector's own lock is left first, so the hook
    // may call back into the machine, or stop the calling process right there (a crash at that call). A code
    // it answers fails the call as a rule would, counts as fired, and keeps the call from the rules. For
    // faults that depend on more than a call's name and detail: which process calls, or what happens at that
    // moment. An empty function removes it.
    using CallHook =
        std::function<std::optional<uint32_t>(std::wstring_view operation, std::wstring_view detail)>;
    void SetCallHook(CallHook hook);

  private:
    std::optional<uint32_t> CheckRules(std::wstring_view operation, std::wstring_view detail);

    struct Rule
    {
        FaultRule rule;
        uint32_t seen = 0;
    };
    mutable std::mutex m_mutex;
    std::map<int, Rule> m_rules;
    int m_next = 1;
    uint32_t m_fired = 0;
    std::map<std::wstring, uint64_t, std::less<>> m_calls;
    uint64_t m_allCalls = 0;
    std::shared_ptr<CallHook> m_pHook;
};

} // namespace kdx::sim
