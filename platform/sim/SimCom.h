// COM on the simulated notebook: apartments per thread, process security once per process, the two WMI
// classes the programs create, and proxy security.
//
// - CoInitialize / CoInitializeEx: the first on a thread answers S_OK, another of the same model S_FALSE
// (both
//   counted), one of the other model RPC_E_CHANGED_MODE (not counted); CoUninitialize undoes one counted
//   call. A thread's apartment ends with the thread.
// - CoInitializeSecurity: once per simulated process (kRpcETooLate after that); the calling thread must have
//   initialised COM (kCoENotInitialized).
// - CoCreateInstance: CLSID_WbemLocator in-process and CLSID_UnsecuredApartment as a local server, from
//   CSimWmi; another class, or a context that does not allow the class's server, kREGDBEClassNotReg; an
//   interface the object lacks, kENoInterface; a thread that never initialised COM, kCoENotInitialized.
// - CoSetProxyBlanket: S_OK for a proxy (an object that answers IClientSecurity: the WMI services),
//   kENoInterface for other objects.
#pragma once

#include "platform/Com.h"
#include "platform/sim/SimWmi.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace kdx::sim
{

class CSimCom : public ICom
{
  public:
    // currentProcess answers the simulated process of the calling thread; without it every caller is process
    // 0.
    explicit CSimCom(CSimWmi& wmi, std::function<uint32_t()> currentProcess = {});
    CSimCom(const CSimCom&) = delete;
    CSimCom& operator=(const CSimCom&) = delete;

    HResult CoInitialize() override;
    HResult CoInitializeEx(uint32_t coInit) override;
    void CoUninitialize() override;
    HResult CoInitializeSecurity(int32_t authnServices, uint32_t authnLevel, uint32_t impLevel,
                                 uint32_t capabilities) override;
    HResult CoCreateInstance(const Guid& clsid, uint32_t clsContext, const Guid& iid, void** object) override;
    HResult CoSetProxyBlanket(IUnknown* proxy, uint32_t authnService, uint32_t authzService,
                              uint32_t authnLevel, uint32_t impLevel, uint32_t capabilities) override;

    // --- Observers ---
    // The calling thread's apartment model (kCoInitApartmentThreaded or kCoInitMultithreaded) and how many
    // counted initialisations it holds; nothing when it has none.
    std::optional<uint32_t> ThreadApartment() const;
    uint32_t ThreadInitCount() const;
    bool SecurityInitialized(uint32_t process) const;

  private:
    HResult Initialize(uint32_t model);
    uint32_t CurrentProcess() const;

    CSimWmi& m_wmi;
    std::function<uint32_t()> m_currentProcess;
    // Identifies this instance in the threads' apartment records; a record whose token has gone belongs to an
    // earlier instance and counts as none.
    std::shared_ptr<int> m_pToken = std::make_shared<int>(0);
    mutable std::mutex m_mutex;
    std::set<uint32_t> m_securedProcesses;
};

} // namespace kdx::sim
