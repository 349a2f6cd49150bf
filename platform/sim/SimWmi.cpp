/*
 * Simulates the WMI service as COM-style objects that all share one CSimWmiState: counters,
 * subscriptions, Thunderbolt data and a detached flag. A locator resolves a namespace into a
 * services object. ExecQuery parses WQL against a fixed class table and snapshots matching
 * instances into an enumerator. A notification query stores the sink as a subscription;
 * OnMediaEvent matches subscriptions and posts Indicate calls, and CancelAsyncCall removes them
 * and posts SetStatus. Destroying CSimWmi marks the state detached, so every call that checks the
 * flag first fails from then on while the state lives on.
 */
#include "platform/sim/SimWmi.h"

#include "platform/ComObject.h"
#include "platform/Handles.h"
#include "platform/sim/Wql.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace kdx::sim
{

namespace
{

// The namespace a services object is bound to; Thunderbolt is only reachable while
// ResolveNamespace is told the software is installed.
enum class ENamespace
{
    Cimv2,
    Wmi,
    Thunderbolt,
};

// One class of the schema: event selects notification-only classes, and properties is what a WHERE
// may name.
struct ClassInfo
{
    ENamespace nameSpace;
    std::wstring_view name;
    bool event;
    std::vector<std::wstring_view> properties;
};

// A function-local static built once on first use, so the pointers FindClass returns stay valid
// for the rest of the program.
const std::vector<ClassInfo>& Classes()
{
    static const std::vector<ClassInfo> classes = {
        {ENamespace::Cimv2,
         L"Win32_NetworkAdapter",
         false,
         {L"__CLASS", L"Name", L"Index", L"NetConnectionStatus", L"MACAddress", L"PNPDeviceID",
          L"PhysicalAdapter"}},
        {ENamespace::Wmi, L"MSNdis_StatusMediaConnect", true, {L"__CLASS", L"InstanceName", L"Active"}},
        {ENamespace::Wmi, L"MSNdis_StatusMediaDisconnect", true, {L"__CLASS", L"InstanceName", L"Active"}},
        {ENamespace::Thunderbolt, L"Device", false, {L"__CLASS", L"Vendor", L"Model"}},
    };
    return classes;
}

// Both the namespace and the case-insensitive name must match, so Win32_NetworkAdapter asked for
// under ROOT\WMI gives null, and callers turn that into kWbemEInvalidClass.
const ClassInfo* FindClass(ENamespace nameSpace, std::wstring_view name)
{
    for (const ClassInfo& info : Classes())
    {
        if (info.nameSpace == nameSpace && WqlEqualsIgnoreCase(info.name, name))
        {
            return &info;
        }
    }
    return nullptr;
}

// Checks the schema, not an instance, so a property like MACAddress is accepted here even when an
// instance holds VT_NULL for it.
bool HasProperty(const ClassInfo& info, std::wstring_view property)
{
    for (std::wstring_view name : info.properties)
    {
        if (WqlEqualsIgnoreCase(name, property))
        {
            return true;
        }
    }
    return false;
}

using Properties = std::vector<std::pair<std::wstring, Variant>>;

// Builds a Variant of one type with only the matching member set; Instances and OnMediaEvent use
// these to fill property lists.
Variant Bstr(std::wstring text)
{
    Variant value;
    value.vt = kVtBstr;
    value.bstrVal = std::move(text);
    return value;
}

Variant I4(int64_t number)
{
    Variant value;
    value.vt = kVtI4;
    value.intVal = number;
    return value;
}

Variant Bool(bool flag)
{
    Variant value;
    value.vt = kVtBool;
    value.boolVal = flag;
    return value;
}

Variant Null()
{
    Variant value;
    value.vt = kVtNull;
    return value;
}

// Linear and case-insensitive; with duplicate names the first entry wins.
const Variant* FindProperty(const Properties& properties, std::wstring_view name)
{
    for (const auto& [propertyName, value] : properties)
    {
        if (WqlEqualsIgnoreCase(propertyName, name))
        {
            return &value;
        }
    }
    return nullptr;
}

// A WHERE holds when the property's text equals the literal's; a null or missing value never does.
bool Matches(const Properties& properties, const std::optional<WqlCondition>& where)
{
    // No WHERE clause admits every instance.
    if (!where)
    {
        return true;
    }
    const Variant* pValue = FindProperty(properties, where->property);
    if (pValue == nullptr)
    {
        return false;
    }
    std::wstring text;
    // Each supported type is turned into text before comparing: an I4 of 7 becomes "7", and a bool
    // becomes "TRUE" or "FALSE".
    if (pValue->vt == kVtBstr)
    {
        text = pValue->bstrVal;
    }
    else if (pValue->IsInteger())
    {
        text = std::to_wstring(pValue->intVal);
    }
    else if (pValue->vt == kVtBool)
    {
        text = pValue->boolVal ? L"TRUE" : L"FALSE";
    }
    else
    {
        return false;
    }
    return WqlEqualsIgnoreCase(text, where->value.AsText());
}

// Separators are normalised first and the local-machine prefix is dropped. For example,
// "//./root/cimv2" becomes "\\.\root\cimv2", then "root\cimv2", which resolves to Cimv2.
std::optional<ENamespace> ResolveNamespace(std::wstring_view name, bool thunderbolt)
{
    std::wstring path(name);
    for (wchar_t& c : path)
    {
        if (c == L'/')
        {
            c = L'\\';
        }
    }
    std::wstring_view rest = path;
    if (rest.starts_with(L"\\\\.\\"))
    {
        rest.remove_prefix(4);
    }
    if (WqlEqualsIgnoreCase(rest, L"ROOT\\CIMV2"))
    {
        return ENamespace::Cimv2;
    }
    if (WqlEqualsIgnoreCase(rest, L"ROOT\\WMI"))
    {
        return ENamespace::Wmi;
    }
    // Without the Thunderbolt software the path is unknown, and ConnectServer reports
    // kWbemEInvalidNamespace.
    if (thunderbolt && WqlEqualsIgnoreCase(rest, L"ROOT\\Intel\\Thunderbolt"))
    {
        return ENamespace::Thunderbolt;
    }
    return std::nullopt;
}

// A COM reference that copies as a std::function's capture must.
template <class T> std::shared_ptr<T> SharedRef(T* pObject)
{
    // The single AddRef is balanced by one Release when the last shared_ptr copy goes, so the
    // subscription, target lists and posted lambdas all share that one reference.
    pObject->AddRef();
    return std::shared_ptr<T>(pObject, [](T* p) { p->Release(); });
}

} // namespace

// Owned jointly by CSimWmi and every object it hands out, so it outlives CSimWmi while objects
// remain. m_mutex guards the detached flag, the Thunderbolt fields and the subscription list with
// its counter; the two counters are atomics and need no lock.
class CSimWmiState
{
  public:
    struct Subscription
    {
        uint64_t id = 0;
        uint64_t owner = 0;   // the services object that made it
        uint32_t process = 0; // the simulated process that made it: its sink is called back there
        std::shared_ptr<IWbemObjectSink> pSink;
        std::wstring className;
        std::optional<WqlCondition> where;
    };

    CSimWmiState(CSimDevices& devices, SimPost post, std::function<uint32_t()> currentProcess)
        : m_pDevices(&devices), m_post(std::move(post)), m_currentProcess(std::move(currentProcess))
    {
    }

    // Without a callback every subscription records process 0.
    uint32_t CurrentProcess() const { return m_currentProcess ? m_currentProcess() : 0; }

    // Asked at the start of every call: the HRESULT to fail with once the CSimWmi is gone.
    std::optional<HResult> Begin()
    {
        // Checked under the mutex because the CSimWmi destructor sets the flag under it.
        std::lock_guard lock(m_mutex);
        if (m_bDetached)
        {
            return kRpcEDisconnected;
        }
        return std::nullopt;
    }

    // Without a post function the work runs synchronously on the calling thread.
    void Post(uint32_t process, std::function<void()> work)
    {
        if (m_post)
        {
            m_post(process, std::move(work));
        }
        else
        {
            work();
        }
    }

    // Lets a posted delivery find out, when it runs, whether its subscription still exists.
    bool IsSubscribed(uint64_t id) const
    {
        std::lock_guard lock(m_mutex);
        for (const Subscription& subscription : m_subscriptions)
        {
            if (subscription.id == id)
            {
                return true;
            }
        }
        return false;
    }

    // Incremented and decremented by CSimObject's constructor and destructor; LiveObjects reports
    // it.
    std::atomic<int64_t> m_liveObjects{0};
    // Gives each CServices a distinct id starting at 1, so CancelAsyncCall only removes
    // subscriptions made through its own services object.
    std::atomic<uint64_t> m_nextOwner{1};
    mutable std::mutex m_mutex;
    CSimDevices* m_pDevices;
    SimPost m_post;
    std::function<uint32_t()> m_currentProcess;
    bool m_bDetached = false;
    bool m_bThunderbolt = false;
    std::vector<SimThunderboltDevice> m_thunderbolt;
    std::vector<Subscription> m_subscriptions;
    uint64_t m_nextSubscription = 1;
};

namespace
{

using StatePtr = std::shared_ptr<CSimWmiState>;

// An object with one interface (and IUnknown), counted in the state's live objects.
template <class TInterface> class CSimObject : public CComObject<TInterface>
{
  public:
    // Holding the StatePtr is what keeps the state alive after CSimWmi is destroyed.
    explicit CSimObject(StatePtr pState) : m_pState(std::move(pState)) { ++m_pState->m_liveObjects; }
    ~CSimObject() override { --m_pState->m_liveObjects; }

  protected:
    StatePtr m_pState;
};

class CClassObject final : public CSimObject<IWbemClassObject>
{
  public:
    CClassObject(StatePtr pState, Properties properties)
        : CSimObject(std::move(pState)), m_properties(std::move(properties))
    {
    }

    // Returns a copy of the stored Variant; the object's own properties are never changed.
    HResult Get(const wchar_t* name, Variant* value) override
    {
        if (auto hr = m_pState->Begin())
        {
            return *hr;
        }
        if (name == nullptr || value == nullptr)
        {
            return kWbemEInvalidParameter;
        }
        const Variant* pValue = FindProperty(m_properties, name);
        if (pValue == nullptr)
        {
            return kWbemENotFound;
        }
        *value = *pValue;
        return kWbemSNoError;
    }

  private:
    bool Answers(const Guid& iid) const override { return iid == kIidIWbemClassObject; }

    Properties m_properties;
};

class CEnumerator final : public CSimObject<IEnumWbemClassObject>
{
  public:
    CEnumerator(StatePtr pState, std::vector<CComPtr<IWbemClassObject>> objects)
        : CSimObject(std::move(pState)), m_objects(std::move(objects))
    {
    }

    // Ignores the requested count and timeout and returns at most one object per call. Once all
    // are handed out it returns kWbemSFalse with the outputs cleared. On a detached state the
    // outputs are cleared before the error is returned.
    HResult Next(int32_t, IWbemClassObject** object, uint32_t* returned) override
    {
        if (auto hr = m_pState->Begin())
        {
            if (object != nullptr)
            {
                *object = nullptr;
            }
            if (returned != nullptr)
            {
                *returned = 0;
            }
            return *hr;
        }
        if (object == nullptr || returned == nullptr)
        {
            return kWbemEInvalidParameter;
        }
        *object = nullptr;
        *returned = 0;
        // The lock makes concurrent Next calls each receive a distinct object, with m_next
        // advanced exactly once per object.
        std::lock_guard lock(m_mutex);
        if (m_next >= m_objects.size())
        {
            return kWbemSFalse;
        }
        IWbemClassObject* pObject = m_objects[m_next++].Get();
        // The enumerator keeps its own reference in m_objects, so the caller gets an extra one it
        // must release.
        pObject->AddRef();
        *object = pObject;
        *returned = 1;
        return kWbemSNoError;
    }

  private:
    bool Answers(const Guid& iid) const override { return iid == kIidIEnumWbemClassObject; }

    std::mutex m_mutex;
    std::vector<CComPtr<IWbemClassObject>> m_objects;
    size_t m_next = 0;
};

// The caller takes the new object's reference: ExecQuery attaches it to a CComPtr, and
// OnMediaEvent wraps it in a releasing shared_ptr.
IWbemClassObject* NewClassObject(const StatePtr& pState, Properties properties)
{
    return new CClassObject(pState, std::move(properties));
}

class CServices final : public CSimObject<IWbemServices>
{
  public:
    // m_owner is taken from the shared counter, so two services objects never share an owner id.
    CServices(StatePtr pState, ENamespace nameSpace)
        : CSimObject(std::move(pState)), m_nameSpace(nameSpace), m_owner(m_pState->m_nextOwner++)
    {
    }

    HResult ExecQuery(const wchar_t* language, const wchar_t* query, int32_t,
                      IEnumWbemClassObject** result) override
    {
        if (auto hr = m_pState->Begin())
        {
            return *hr;
        }
        if (result == nullptr || language == nullptr || query == nullptr)
        {
            return kWbemEInvalidParameter;
        }
        *result = nullptr;
        const ClassInfo* pClass = nullptr;
        std::optional<WqlQuery> parsed;
        // On success Understand has set pClass to a non-null entry and parsed to a value, which
        // the code below relies on.
        if (HResult hr = Understand(language, query, pClass, parsed); Failed(hr))
        {
            return hr;
        }

        std::vector<CComPtr<IWbemClassObject>> objects;
        // Instances returns a fresh vector, so each property list can be moved into its class
        // object.
        for (Properties& properties : Instances(*pClass))
        {
            if (Matches(properties, parsed->where))
            {
                objects.emplace_back().Attach(NewClassObject(m_pState, std::move(properties)));
            }
        }
        *result = new CEnumerator(m_pState, std::move(objects));
        return kWbemSNoError;
    }

    // Records a subscription under the state lock, tagged with the caller's simulated process so
    // that deliveries run back in that process. Errors follow the same checks as ExecQuery, plus
    // kWbemENotEventClass.
    HResult ExecNotificationQueryAsync(const wchar_t* language, const wchar_t* query, int32_t,
                                       IWbemObjectSink* sink) override
    {
        if (auto hr = m_pState->Begin())
        {
            return *hr;
        }
        if (sink == nullptr || language == nullptr || query == nullptr)
        {
            return kWbemEInvalidParameter;
        }
        const ClassInfo* pClass = nullptr;
        std::optional<WqlQuery> parsed;
        if (HResult hr = Understand(language, query, pClass, parsed); Failed(hr))
        {
            return hr;
        }
        if (!pClass->event)
        {
            return kWbemENotEventClass;
        }
        std::lock_guard lock(m_pState->m_mutex);
        CSimWmiState::Subscription subscription;
        subscription.id = m_pState->m_nextSubscription++;
        subscription.owner = m_owner;
        subscription.process = m_pState->CurrentProcess();
        subscription.pSink = SharedRef(sink);
        subscription.className = std::wstring(pClass->name);
        subscription.where = parsed->where;
        m_pState->m_subscriptions.push_back(std::move(subscription));
        return kWbemSNoError;
    }

    // Removes every subscription of this sink made through this services object, leaving the same
    // sink's subscriptions on other services objects untouched. The sink references are moved out
    // under the lock. SetStatus is posted afterwards, to the canceller's current process, and the
    // captured reference goes when that posted call is destroyed.
    HResult CancelAsyncCall(IWbemObjectSink* sink) override
    {
        if (auto hr = m_pState->Begin())
        {
            return *hr;
        }
        if (sink == nullptr)
        {
            return kWbemEInvalidParameter;
        }
        std::vector<std::shared_ptr<IWbemObjectSink>> cancelled;
        {
            std::lock_guard lock(m_pState->m_mutex);
            auto& subscriptions = m_pState->m_subscriptions;
            for (auto it = subscriptions.begin(); it != subscriptions.end();)
            {
                if (it->owner == m_owner && it->pSink.get() == sink)
                {
                    cancelled.push_back(std::move(it->pSink));
                    it = subscriptions.erase(it);
                }
                else
                {
                    ++it;
                }
            }
        }
        // A sink this services object never subscribed, or one already cancelled, gives
        // kWbemENotFound.
        if (cancelled.empty())
        {
            return kWbemENotFound;
        }
        for (std::shared_ptr<IWbemObjectSink>& pSink : cancelled)
        {
            // WMI does not look at what a sink answers.
            m_pState->Post(
                m_pState->CurrentProcess(), [pSink]
                { Unchecked(pSink->SetStatus(kWbemStatusComplete, kWbemECallCancelled, nullptr, nullptr)); });
        }
        return kWbemSNoError;
    }

  private:
    bool Answers(const Guid& iid) const override
    {
        // A proxy: CoSetProxyBlanket finds its security settings.
        return iid == kIidIWbemServices || iid == kIidIClientSecurity;
    }

    // Checks run in order: the language must be WQL, then the query must parse, then the class
    // must exist in this namespace, then any WHERE property must exist in the class. For example,
    // a valid query on Win32_NetworkAdapter with WHERE Foo = 1 fails at the last step with
    // kWbemEInvalidQuery.
    HResult Understand(const wchar_t* language, const wchar_t* query, const ClassInfo*& pClass,
                       std::optional<WqlQuery>& parsed) const
    {
        if (!WqlEqualsIgnoreCase(language, L"WQL"))
        {
            return kWbemEInvalidQueryType;
        }
        WqlParseResult result = ParseWql(query);
        if (!result.query)
        {
            return kWbemEInvalidQuery;
        }
        pClass = FindClass(m_nameSpace, result.query->className);
        if (pClass == nullptr)
        {
            return kWbemEInvalidClass;
        }
        if (result.query->where && !HasProperty(*pClass, result.query->where->property))
        {
            return kWbemEInvalidQuery;
        }
        parsed = std::move(result.query);
        return kWbemSNoError;
    }

    // Builds fresh property lists at call time, so results are snapshots. Adapters are read from
    // CSimDevices without the state lock; the Thunderbolt list is copied under it.
    std::vector<Properties> Instances(const ClassInfo& info) const
    {
        std::vector<Properties> instances;
        if (info.event)
        {
            return instances; // events are delivered, not stored
        }
        if (info.name == L"Win32_NetworkAdapter")
        {
            for (const SimAdapterState& adapter : m_pState->m_pDevices->Adapters())
            {
                // Absent adapters produce no instance at all rather than an instance with null
                // properties.
                if (!adapter.present)
                {
                    continue;
                }
                instances.push_back({
                    {L"__CLASS", Bstr(L"Win32_NetworkAdapter")},
                    {L"Name", Bstr(adapter.name)},
                    {L"Index", I4(adapter.classIndex)},
                    {L"NetConnectionStatus", I4(adapter.netConnectionStatus)},
                    {L"MACAddress", adapter.currentMac ? Bstr(*adapter.currentMac) : Null()},
                    {L"PNPDeviceID", Bstr(adapter.instanceId)},
                    {L"PhysicalAdapter", Bool(true)},
                });
            }
        }
        else if (info.name == L"Device")
        {
            std::lock_guard lock(m_pState->m_mutex);
            for (const SimThunderboltDevice& device : m_pState->m_thunderbolt)
            {
                instances.push_back({{L"__CLASS", Bstr(L"Device")},
                                     {L"Vendor", Bstr(device.vendor)},
                                     {L"Model", Bstr(device.model)}});
            }
        }
        return instances;
    }

    ENamespace m_nameSpace;
    uint64_t m_owner;
};

class CLocator final : public CSimObject<IWbemLocator>
{
  public:
    using CSimObject::CSimObject;

    // Reads the Thunderbolt flag under the lock, then resolves the namespace. A null namespace is
    // treated like an unknown one and gives kWbemEInvalidNamespace.
    HResult ConnectServer(const wchar_t* nameSpace, IWbemServices** services) override
    {
        if (auto hr = m_pState->Begin())
        {
            return *hr;
        }
        if (services == nullptr)
        {
            return kWbemEInvalidParameter;
        }
        *services = nullptr;
        bool thunderbolt = false;
        {
            std::lock_guard lock(m_pState->m_mutex);
            thunderbolt = m_pState->m_bThunderbolt;
        }
        std::optional<ENamespace> resolved =
            nameSpace != nullptr ? ResolveNamespace(nameSpace, thunderbolt) : std::nullopt;
        if (!resolved)
        {
            return kWbemEInvalidNamespace;
        }
        *services = new CServices(m_pState, *resolved);
        return kWbemSNoError;
    }

  private:
    bool Answers(const Guid& iid) const override { return iid == kIidIWbemLocator; }
};

// What the unsecured apartment hands out for an object: it keeps the object and, asked for a sink, forwards
// the calls made on it to the object's own sink.
class CStub final : public CSimObject<IWbemObjectSink>
{
  public:
    // Keeps its own reference to the wrapped object. The QueryInterface result is ignored; whether
    // m_pTarget was set decides how the stub behaves.
    CStub(StatePtr pState, IUnknown* object) : CSimObject(std::move(pState))
    {
        object->AddRef();
        m_pObject.Attach(object);
        // An object that is no sink leaves the target empty, which the stub's calls then answer.
        Unchecked(object->QueryInterface(kIidIWbemObjectSink, m_pTarget.PutVoid()));
    }

    // Forwards the call unchanged and returns the target's answer, or kENoInterface when the
    // wrapped object is no sink.
    HResult Indicate(int32_t objectCount, IWbemClassObject** objects) override
    {
        return m_pTarget ? m_pTarget->Indicate(objectCount, objects) : kENoInterface;
    }
    HResult SetStatus(int32_t flags, HResult result, const wchar_t* text, IWbemClassObject* object) override
    {
        return m_pTarget ? m_pTarget->SetStatus(flags, result, text, object) : kENoInterface;
    }

  private:
    // The stub only claims to be a sink when the wrapped object is one.
    bool Answers(const Guid& iid) const override { return iid == kIidIWbemObjectSink && m_pTarget; }

    CComPtr<IUnknown> m_pObject;
    CComPtr<IWbemObjectSink> m_pTarget;
};

class CApartment final : public CSimObject<IUnsecuredApartment>
{
  public:
    using CSimObject::CSimObject;

    // The stub pointer is checked before the object pointer: a null stub pointer gives kEPointer,
    // while a null object gives kEInvalidArg with *stub already cleared.
    HResult CreateObjectStub(IUnknown* object, IUnknown** stub) override
    {
        if (auto hr = m_pState->Begin())
        {
            return *hr;
        }
        if (stub == nullptr)
        {
            return kEPointer;
        }
        *stub = nullptr;
        if (object == nullptr)
        {
            return kEInvalidArg;
        }
        *stub = new CStub(m_pState, object);
        return kSOk;
    }

  private:
    bool Answers(const Guid& iid) const override { return iid == kIidIUnsecuredApartment; }
};

// Hands the new object out as the interface asked for; the creator's reference goes either way.
template <class T> HResult HandOut(T* pObject, const Guid& iid, void** object)
{
    if (object == nullptr)
    {
        pObject->Release();
        return kEPointer;
    }
    // The creator's reference is released whatever QueryInterface answers. When the IID is not
    // supported, that release ends the object and only the error is returned.
    HResult hr = pObject->QueryInterface(iid, object);
    pObject->Release();
    return hr;
}

} // namespace

CSimWmi::CSimWmi(CSimDevices& devices, SimPost post, std::function<uint32_t()> currentProcess)
    : m_pState(std::make_shared<CSimWmiState>(devices, std::move(post), std::move(currentProcess)))
{
}

CSimWmi::~CSimWmi()
{
    // Emptying the list under the lock also makes deliveries already posted drop themselves,
    // because IsSubscribed then finds no id.
    std::vector<CSimWmiState::Subscription> subscriptions;
    {
        std::lock_guard lock(m_pState->m_mutex);
        m_pState->m_bDetached = true;
        subscriptions.swap(m_pState->m_subscriptions);
    }
    // The sinks' references go here, outside the lock: a sink's last Release may call anything.
}

void CSimWmi::SetThunderboltSoftware(bool installed)
{
    std::lock_guard lock(m_pState->m_mutex);
    m_pState->m_bThunderbolt = installed;
}

void CSimWmi::SetThunderboltDevices(std::vector<SimThunderboltDevice> devices)
{
    std::lock_guard lock(m_pState->m_mutex);
    m_pState->m_thunderbolt = std::move(devices);
}

// Each call makes a new locator bound to the shared state.
HResult CSimWmi::CreateLocator(const Guid& iid, void** object)
{
    return HandOut(new CLocator(m_pState), iid, object);
}

HResult CSimWmi::CreateUnsecuredApartment(const Guid& iid, void** object)
{
    return HandOut(new CApartment(m_pState), iid, object);
}

// Matching subscriptions are collected under the lock, and one class object per target is then
// posted outside it, so sinks are never called with the state mutex held. A detached state
// delivers nothing.
void CSimWmi::OnMediaEvent(const std::wstring& adapterName, bool connected)
{
    std::wstring_view className = connected ? L"MSNdis_StatusMediaConnect" : L"MSNdis_StatusMediaDisconnect";
    Properties event = {
        {L"__CLASS", Bstr(std::wstring(className))},
        {L"InstanceName", Bstr(adapterName)},
        {L"Active", Bool(true)},
    };
    struct Target
    {
        uint64_t id;
        uint32_t process;
        std::shared_ptr<IWbemObjectSink> pSink;
    };
    std::vector<Target> targets;
    {
        std::lock_guard lock(m_pState->m_mutex);
        if (m_pState->m_bDetached)
        {
            return;
        }
        for (const CSimWmiState::Subscription& subscription : m_pState->m_subscriptions)
        {
            // A WHERE such as InstanceName = 'eth0' is tested against this event's properties with
            // the same rules ExecQuery uses.
            if (WqlEqualsIgnoreCase(subscription.className, className) && Matches(event, subscription.where))
            {
                targets.push_back({subscription.id, subscription.process, subscription.pSink});
            }
        }
    }
    for (auto& [id, process, pSink] : targets)
    {
        // Each target gets its own class object. The shared_ptr takes its reference and releases
        // it when the posted work is destroyed.
        IWbemClassObject* pRaw = NewClassObject(m_pState, event);
        std::shared_ptr<IWbemClassObject> pObject(pRaw, [](IWbemClassObject* p) { p->Release(); });
        m_pState->Post(process,
                       // Copied by name: clang 14 cannot capture structured bindings.
                       [pState = m_pState, id = id, pSink = pSink, pObject]
                       {
                           // The check runs when the posted work executes, not when it was queued,
                           // so a cancellation or CSimWmi destruction in between drops the
                           // delivery.
                           if (!pState->IsSubscribed(id))
                           {
                               return; // cancelled before the delivery thread came to it
                           }
                           IWbemClassObject* objects[] = {pObject.get()};
                           Unchecked(pSink->Indicate(1, objects)); // WMI does not look at the answer
                       });
    }
}

size_t CSimWmi::LiveObjects() const
{
    return static_cast<size_t>(m_pState->m_liveObjects.load());
}

size_t CSimWmi::Subscriptions() const
{
    std::lock_guard lock(m_pState->m_mutex);
    return m_pState->m_subscriptions.size();
}

} // namespace kdx::sim
