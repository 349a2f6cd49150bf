/*
 * Holds fault rules and call counters under one mutex and decides, per call, whether a simulated
 * call fails. Check counts every call by operation and in total, then asks the optional hook and,
 * only when the hook answers nothing, the rules. Each rule keeps its own count of matching calls,
 * and the lowest-numbered rule that fires gives the code.
 */
#include "platform/sim/faults/SimFaults.h"

#include <algorithm>
#include <cwctype>

namespace kdx::sim
{

namespace
{
bool ContainsIgnoreCase(std::wstring_view text, std::wstring_view part)
{
    auto it =
        std::search(text.begin(), text.end(), part.begin(), part.end(),
                    [](wchar_t a, wchar_t b) {
                        return std::towupper(static_cast<wint_t>(a)) == std::towupper(static_cast<wint_t>(b));
                    });
    // std::search finds an empty part at text.begin(), which equals text.end() when text is empty
    // too, so the empty-part test is needed for an empty detail to match.
    return it != text.end() || part.empty();
}
} // namespace

int CSimFaults::Add(FaultRule rule)
{
    std::lock_guard lock(m_mutex);
    // Numbers start at 1 and are never reused, so Remove of an old number cannot drop a newer
    // rule; an unknown number is ignored.
    int id = m_next++;
    m_rules.emplace(id, Rule{std::move(rule)});
    return id;
}

void CSimFaults::Remove(int rule)
{
    std::lock_guard lock(m_mutex);
    m_rules.erase(rule);
}

void CSimFaults::Clear()
{
    std::lock_guard lock(m_mutex);
    m_rules.clear();
}

int CSimFaults::FailNth(std::wstring operation, uint32_t nth, uint32_t code, std::wstring detail)
{
    return Add(FaultRule{std::move(operation), std::move(detail), nth, 1, code});
}

int CSimFaults::FailAlways(std::wstring operation, uint32_t code, std::wstring detail)
{
    // count 0 with nth 1 makes every matching call fire.
    return Add(FaultRule{std::move(operation), std::move(detail), 1, 0, code});
}

int CSimFaults::RaiseNth(std::wstring operation, uint32_t nth, uint32_t exceptionCode, std::wstring detail)
{
    return Add(FaultRule{std::move(operation), std::move(detail), nth, 1, exceptionCode, true});
}

void CSimFaults::SetCallHook(CallHook hook)
{
    std::lock_guard lock(m_mutex);
    // Kept in a shared_ptr so Check can copy it under the lock and call it unlocked; a hook
    // replaced meanwhile stays alive until that call ends.
    m_pHook = hook ? std::make_shared<CallHook>(std::move(hook)) : nullptr;
}

std::optional<uint32_t> CSimFaults::Check(std::wstring_view operation, std::wstring_view detail)
{
    std::shared_ptr<CallHook> pHook;
    {
        std::lock_guard lock(m_mutex);
        ++m_allCalls;
        auto calls = m_calls.find(operation);
        if (calls == m_calls.end())
        {
            calls = m_calls.emplace(std::wstring(operation), 0).first;
        }
        ++calls->second;
        pHook = m_pHook;
    }
    if (pHook)
    {
        if (std::optional<uint32_t> code = (*pHook)(operation, detail))
        {
            std::lock_guard lock(m_mutex);
            ++m_fired;
            return code;
        }
    }
    // A code from the hook returns above, so a hooked call never advances any rule's seen count.
    return CheckRules(operation, detail);
}

std::optional<uint32_t> CSimFaults::CheckRules(std::wstring_view operation, std::wstring_view detail)
{
    std::lock_guard lock(m_mutex);
    std::optional<uint32_t> result;
    bool raise = false;
    for (auto& [id, entry] : m_rules)
    {
        const FaultRule& rule = entry.rule;
        if (rule.operation != L"*" && rule.operation != operation)
        {
            continue;
        }
        if (!ContainsIgnoreCase(detail, rule.detailContains))
        {
            continue;
        }
        // Every matching rule counts the call, even after an earlier rule already fired.
        uint32_t call = ++entry.seen;
        // With nth 3 and count 2, calls 3 and 4 fire (3 >= 3, 4 < 5) and call 5 does not.
        bool fires = call >= rule.nth && (rule.count == 0 || call < rule.nth + rule.count);
        if (fires && !result)
        {
            result = rule.code;
            raise = rule.raise;
        }
    }
    if (result)
    {
        ++m_fired;
    }
    if (raise)
    {
        // Fired is counted before the throw; the lock_guard releases the mutex as the exception
        // leaves.
        throw CSimStructuredException{*result};
    }
    return result;
}

uint32_t CSimFaults::Fired() const
{
    std::lock_guard lock(m_mutex);
    return m_fired;
}

uint64_t CSimFaults::Calls(std::wstring_view operation) const
{
    std::lock_guard lock(m_mutex);
    if (operation == L"*")
    {
        return m_allCalls;
    }
    auto it = m_calls.find(operation);
    return it == m_calls.end() ? 0 : it->second;
}

} // namespace kdx::sim
