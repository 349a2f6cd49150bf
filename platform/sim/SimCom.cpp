/*
 * Simulates COM's per-thread apartment bookkeeping and the process-wide security call for each
 * CSimCom instance. Apartment records live in thread-local storage keyed by the instance's token
 * address, so each thread sees only its own initialisations. FindRecord drops a record whose weak
 * owner no longer matches the live token. Initialize and CoUninitialize keep the per-thread count,
 * and the security and creation calls refuse a thread without a live record. The set of secured
 * processes is shared across threads under m_mutex, while object creation is passed on to CSimWmi.
 */
#include "platform/sim/SimCom.h"

#include "platform/Wmi.h"

#include <map>

namespace kdx::sim
{

namespace
{

struct ApartmentRecord
{
    // FindRecord compares this with the current token; an expired or different owner marks a
    // record left by an earlier instance at the same address.
    std::weak_ptr<int> owner;
    uint32_t model = 0;
    // Counted initialisations; a record at 0 is treated as absent.
    uint32_t count = 0;
};

// Each simulated thread is a real thread, so a thread's apartments live in its own storage and end with it.
// Keyed by the owning CSimCom's token; the weak reference tells a live owner from a dead one at the same
// address.
thread_local std::map<const void*, ApartmentRecord> t_apartments;

// Returns null in three cases: there is no record; the record is stale, and is erased here so it
// cannot be revived; or its count is zero.
ApartmentRecord* FindRecord(const std::shared_ptr<int>& pToken)
{
    auto it = t_apartments.find(pToken.get());
    if (it == t_apartments.end())
    {
        return nullptr;
    }
    if (it->second.owner.lock() != pToken)
    {
        t_apartments.erase(it);
        return nullptr;
    }
    return it->second.count > 0 ? &it->second : nullptr;
}

} // namespace

CSimCom::CSimCom(CSimWmi& wmi, std::function<uint32_t()> currentProcess)
    : m_wmi(wmi), m_currentProcess(std::move(currentProcess))
{
}

uint32_t CSimCom::CurrentProcess() const
{
    // Without a callback every caller is process 0, so the once-per-process security rule then
    // covers all threads together.
    return m_currentProcess ? m_currentProcess() : 0;
}

HResult CSimCom::Initialize(uint32_t model)
{
    ApartmentRecord* pRecord = FindRecord(m_pToken);
    if (pRecord == nullptr)
    {
        // The first initialisation on this thread, including the first after a stale record was
        // erased, creates a record with count 1 and answers S_OK.
        t_apartments[m_pToken.get()] = ApartmentRecord{m_pToken, model, 1};
        return kSOk;
    }
    // A different model is refused without touching the count, so CoUninitialize still balances
    // only the counted calls.
    if (pRecord->model != model)
    {
        return kRpcEChangedMode;
    }
    ++pRecord->count;
    return kSFalse;
}

HResult CSimCom::CoInitialize()
{
    return Initialize(kCoInitApartmentThreaded);
}

HResult CSimCom::CoInitializeEx(uint32_t coInit)
{
    // Only the model bit matters here; the other flags tune what the simulation does not have.
    return Initialize(coInit & kCoInitApartmentThreaded);
}

void CSimCom::CoUninitialize()
{
    ApartmentRecord* pRecord = FindRecord(m_pToken);
    // A call without a live record is ignored. When the count reaches zero the record is erased,
    // which ends the apartment so the thread may choose a new model.
    if (pRecord != nullptr && --pRecord->count == 0)
    {
        t_apartments.erase(m_pToken.get());
    }
}

HResult CSimCom::CoInitializeSecurity(int32_t, uint32_t, uint32_t, uint32_t)
{
    if (FindRecord(m_pToken) == nullptr)
    {
        return kCoENotInitialized;
    }
    std::lock_guard lock(m_mutex);
    // insert reports whether the process was new, so the first call for a process gets S_OK and
    // each later one, from any thread, gets kRpcETooLate.
    return m_securedProcesses.insert(CurrentProcess()).second ? kSOk : kRpcETooLate;
}

HResult CSimCom::CoCreateInstance(const Guid& clsid, uint32_t clsContext, const Guid& iid, void** object)
{
    if (object == nullptr)
    {
        return kEPointer;
    }
    *object = nullptr;
    // The out pointer was cleared before this check, so every failure leaves it null.
    if (FindRecord(m_pToken) == nullptr)
    {
        return kCoENotInitialized;
    }
    // Each class is matched only with its own server bit; the right CLSID with the wrong context
    // falls through to kREGDBEClassNotReg.
    if (clsid == kClsidWbemLocator && (clsContext & kClsCtxInprocServer) != 0)
    {
        return m_wmi.CreateLocator(iid, object);
    }
    if (clsid == kClsidUnsecuredApartment && (clsContext & kClsCtxLocalServer) != 0)
    {
        return m_wmi.CreateUnsecuredApartment(iid, object);
    }
    return kREGDBEClassNotReg;
}

HResult CSimCom::CoSetProxyBlanket(IUnknown* proxy, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)
{
    if (proxy == nullptr)
    {
        return kEInvalidArg;
    }
    void* pSecurity = nullptr;
    // The code only tests for IClientSecurity. The reference that QueryInterface added is released
    // at once, and the blanket arguments are not kept.
    if (Failed(proxy->QueryInterface(kIidIClientSecurity, &pSecurity)) || pSecurity == nullptr)
    {
        return kENoInterface;
    }
    static_cast<IUnknown*>(pSecurity)->Release();
    return kSOk;
}

std::optional<uint32_t> CSimCom::ThreadApartment() const
{
    ApartmentRecord* pRecord = FindRecord(m_pToken);
    // Goes through FindRecord, so a stale record from an earlier instance reads as no apartment.
    return pRecord != nullptr ? std::optional<uint32_t>(pRecord->model) : std::nullopt;
}

uint32_t CSimCom::ThreadInitCount() const
{
    ApartmentRecord* pRecord = FindRecord(m_pToken);
    return pRecord != nullptr ? pRecord->count : 0;
}

bool CSimCom::SecurityInitialized(uint32_t process) const
{
    std::lock_guard lock(m_mutex);
    return m_securedProcesses.count(process) != 0;
}

} // namespace kdx::sim
