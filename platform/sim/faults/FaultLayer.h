// The fault layer: one class per port stands in front of the simulated facility (a plain model with no fault
// checks) and is what the programs' processes are given. Each forwarded call first asks the injector by the
// Windows call's name and a detail (a key path, a device ID, a query text); when a rule fires, the call fails
// in its own shape without reaching the model, otherwise the model answers. The system's own components use
// the models directly, so injected faults never reach them.
//
// The helpers make each forwarded method one statement, naming the call's shape:
//   return Code(L"RegSetValueExW", Path(key, valueName), &IRegistry::RegSetValueExW, key, valueName, ...);
//   return LastError(L"SetEvent", {}, false, &IKernel::SetEvent, event);
// Calls that cannot fail on Windows are forwarded without asking, so they are not counted either.
#pragma once

#include "platform/sim/SimLastError.h"
#include "platform/sim/faults/SimFaults.h"

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kdx::sim
{

template <class TModel> class CFaultLayer
{
  public:
    CFaultLayer(TModel& model, CSimFaults& faults) : m_model(model), m_faults(faults) {}

  protected:
    // A call that answers a code (a Win32 error, an HRESULT): a fault answers the rule's code.
    template <class R, class C, class... P, class... A>
    R Code(std::wstring_view operation, std::wstring_view detail, R (C::*call)(P...), A&&... args)
    {
        if (std::optional<uint32_t> code = m_faults.Check(operation, detail))
        {
            return static_cast<R>(*code);
        }
        return (m_model.*call)(std::forward<A>(args)...);
    }

    // A call that fails with a value (false, a null handle, 0, kWaitFailed) and the thread's last error: a
    // fault answers that value with the rule's code as the last error.
    template <class R, class C, class... P, class... A>
    R LastError(std::wstring_view operation, std::wstring_view detail, std::type_identity_t<R> failed,
                R (C::*call)(P...), A&&... args)
    {
        if (std::optional<uint32_t> code = m_faults.Check(operation, detail))
        {
            SetSimLastError(*code);
            return failed;
        }
        return (m_model.*call)(std::forward<A>(args)...);
    }

    // Releases (of a key, an event source, a device set) go through even when a fault fires, so that a
    // faulted release never looks like the caller's leak; the call still answers the fault.
    template <class R, class C, class... P, class... A>
    R ReleaseCode(std::wstring_view operation, std::wstring_view detail, R (C::*call)(P...), A&&... args)
    {
        std::optional<uint32_t> code = m_faults.Check(operation, detail);
        R result = (m_model.*call)(std::forward<A>(args)...);
        return code ? static_cast<R>(*code) : result;
    }

    template <class R, class C, class... P, class... A>
    R ReleaseLastError(std::wstring_view operation, std::wstring_view detail, std::type_identity_t<R> failed,
                       R (C::*call)(P...), A&&... args)
    {
        std::optional<uint32_t> code = m_faults.Check(operation, detail);
        R result = (m_model.*call)(std::forward<A>(args)...);
        if (code)
        {
            SetSimLastError(*code);
            return failed;
        }
        return result;
    }

    TModel& m_model;
    CSimFaults& m_faults;
};

// Empties an out parameter before a call that may fail without reaching the model, as the system's calls
// leave a null handle or pointer behind when they fail.
template <class T> void ClearOut(T* out)
{
    if (out != nullptr)
    {
        *out = T{};
    }
}

// A detail that may be null.
inline std::wstring_view DetailText(const wchar_t* text)
{
    return text != nullptr ? std::wstring_view(text) : std::wstring_view();
}

} // namespace kdx::sim
