// Runs the cloning engine's WMI access and dock discovery on the real Windows platform under Wine.
//
//   kdx_engine_probe wmi        connection, queries, property reads, failures, notification subscriptions
//   kdx_engine_probe discovery  the dock adapter search through SetupAPI, and the Thunderbolt check
//
// Prints one line per check ("PASS ..." or "FAIL ...") and, for the wmi part, one line per network adapter
// ("adapter<TAB>name<TAB>MAC<TAB>index<TAB>connection status<TAB>physical") for the script to compare with
// the host's interfaces. Exits 0 when every check passed.
#include "platform/win32/Win32Platform.h"
#include "platform/win32/Windows.h"
#include "service/engine/Adapter.h"
#include "service/engine/ConnectSink.h"
#include "service/engine/WmiConnection.h"

#include <objbase.h>
#include <wbemcli.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

using namespace kdx;

namespace
{

constexpr uint32_t kMediaConnect = 1; // CConnectSink's kind for media connect events (service/Service.h)

int g_failures = 0;

void Check(bool passed, const char* what)
{
    std::printf("%s %s\n", passed ? "PASS" : "FAIL", what);
    if (!passed)
    {
        ++g_failures;
    }
}

struct AdapterRow
{
    std::wstring name;
    Variant mac;
    Variant index;
    Variant status;
    Variant physical;
    std::wstring pnpDeviceId;
};

// A portable sink of the probe's own: counts its references and what WMI delivers, and reads the delivered
// objects as the engine would.
class CCountingSink final : public kdx::IWbemObjectSink
{
  public:
    HResult QueryInterface(const Guid& iid, void** object) override
    {
        if (iid == kIidIUnknown || iid == kIidIWbemObjectSink)
        {
            *object = static_cast<kdx::IWbemObjectSink*>(this);
            AddRef();
            return kSOk;
        }
        *object = nullptr;
        return kENoInterface;
    }
    uint32_t AddRef() override { return ++m_references; }
    uint32_t Release() override { return --m_references; } // lives on the probe's stack
    HResult Indicate(int32_t objectCount, kdx::IWbemClassObject** objects) override
    {
        for (int32_t i = 0; i < objectCount; ++i)
        {
            Variant name;
            if (objects[i] != nullptr && Succeeded(objects[i]->Get(L"Name", &name)) && name.vt == kVtBstr &&
                !name.bstrVal.empty())
            {
                ++m_namedObjects;
            }
        }
        m_indicated += objectCount;
        return kWbemSNoError;
    }
    HResult SetStatus(int32_t flags, HResult result, const wchar_t*, kdx::IWbemClassObject*) override
    {
        m_lastStatusFlags = flags;
        m_lastStatus = result;
        ++m_statuses;
        return kWbemSNoError;
    }

    std::atomic<uint32_t> m_references{1};
    std::atomic<int> m_indicated{0};
    std::atomic<int> m_namedObjects{0};
    std::atomic<int> m_statuses{0};
    std::atomic<int32_t> m_lastStatusFlags{-1};
    std::atomic<HResult> m_lastStatus{0};
};

// Wine 8 has no unsecured apartment server: CLSID_UnsecuredApartment is not registered. This stand-in, a real
// COM class registered for the probe's process only, does what the system's does for an object of the same
// process: its stub keeps the object and answers QueryInterface with the object's interfaces. It counts its
// live objects, so that the probe sees every reference the platform took given back.
std::atomic<int> g_standInObjects{0};

class CStandInStub final : public ::IUnknown
{
  public:
    explicit CStandInStub(::IUnknown* object) : m_pObject(object)
    {
        m_pObject->AddRef();
        ++g_standInObjects;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (::IsEqualGUID(iid, IID_IUnknown))
        {
            *object = static_cast<::IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_pObject->QueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG count = --m_references;
        if (count == 0)
        {
            delete this;
        }
        return count;
    }

  private:
    ~CStandInStub()
    {
        m_pObject->Release();
        --g_standInObjects;
    }
    std::atomic<ULONG> m_references{1};
    ::IUnknown* m_pObject;
};

class CStandInApartment final : public ::IUnsecuredApartment, public ::IClassFactory
{
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (::IsEqualGUID(iid, IID_IUnknown) || ::IsEqualGUID(iid, IID_IUnsecuredApartment))
        {
            *object = static_cast<::IUnsecuredApartment*>(this);
        }
        else if (::IsEqualGUID(iid, IID_IClassFactory))
        {
            *object = static_cast<::IClassFactory*>(this);
        }
        else
        {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_references; } // a static object
    HRESULT STDMETHODCALLTYPE CreateObjectStub(::IUnknown* object, ::IUnknown** stub) override
    {
        ++m_stubsMade;
        if (object == nullptr || stub == nullptr)
        {
            return E_POINTER;
        }
        *stub = new CStandInStub(object);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(::IUnknown* outer, REFIID iid, void** object) override
    {
        return outer != nullptr ? CLASS_E_NOAGGREGATION : QueryInterface(iid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    std::atomic<ULONG> m_references{1};
    std::atomic<int> m_stubsMade{0};
};

CStandInApartment g_standInApartment;

// Waits until done() holds: WMI gives its references back and reports on its own threads.
template <class F> bool WaitFor(F done)
{
    for (int i = 0; i < 200 && !done(); ++i)
    {
        ::Sleep(50);
    }
    return done();
}

std::vector<AdapterRow> ReadAdapters(CWmiConnection& wmi)
{
    std::vector<AdapterRow> rows;
    CComPtr<kdx::IEnumWbemClassObject> result = wmi.ExecQuery(L"SELECT * FROM Win32_NetworkAdapter");
    Check(static_cast<bool>(result), "ExecQuery of Win32_NetworkAdapter answers an enumerator");
    if (!result)
    {
        return rows;
    }
    bool missingUntouched = true;
    ForEachWmiObject(result.Get(),
                     [&](kdx::IWbemClassObject* object)
                     {
                         AdapterRow row;
                         Variant value;
                         if (Succeeded(object->Get(L"Name", &value)) && value.vt == kVtBstr)
                         {
                             row.name = value.bstrVal;
                         }
                         // A read that fails leaves the value empty, and the row shows it so.
                         Unchecked(object->Get(L"MACAddress", &row.mac));
                         Unchecked(object->Get(L"Index", &row.index));
                         Unchecked(object->Get(L"NetConnectionStatus", &row.status));
                         Unchecked(object->Get(L"PhysicalAdapter", &row.physical));
                         value.Clear();
                         if (Succeeded(object->Get(L"PNPDeviceID", &value)) && value.vt == kVtBstr)
                         {
                             row.pnpDeviceId = value.bstrVal;
                         }
                         // A property the class lacks: a failure, and the value as it was.
                         Variant missing;
                         missing.vt = kVtI4;
                         missing.intVal = 77;
                         missingUntouched = missingUntouched &&
                                            object->Get(L"NoSuchProperty", &missing) == kWbemENotFound &&
                                            missing.vt == kVtI4 && missing.intVal == 77;
                         rows.push_back(row);
                         return true;
                     });
    Check(missingUntouched, "Get of a property the class lacks: WBEM_E_NOT_FOUND, value untouched");
    return rows;
}

void PrintAdapters(const std::vector<AdapterRow>& rows)
{
    for (const AdapterRow& row : rows)
    {
        std::printf("adapter\t%ls\t%ls\t%lld\t%lld\t%s\n", row.name.c_str(),
                    row.mac.vt == kVtBstr ? row.mac.bstrVal.c_str() : L"(null)",
                    static_cast<long long>(row.index.intVal), static_cast<long long>(row.status.intVal),
                    row.physical.vt == kVtBool ? (row.physical.boolVal ? "true" : "false") : "(none)");
    }
}

void CheckQueries(CPlatform& platform)
{
    CWmiConnection wmi(platform);
    Check(wmi.Connect(L"ROOT\\CIMV2"), "Connect(ROOT\\CIMV2), with the proxy blanket set");

    std::vector<AdapterRow> rows = ReadAdapters(wmi);
    PrintAdapters(rows);
    bool typed = !rows.empty();
    for (const AdapterRow& row : rows)
    {
        typed = typed && !row.name.empty() && (row.mac.vt == kVtBstr || row.mac.vt == kVtNull) &&
                row.index.IsInteger() && row.status.IsInteger() && row.physical.vt == kVtBool;
    }
    Check(typed, "every adapter: Name and MACAddress strings, Index and NetConnectionStatus integers, "
                 "PhysicalAdapter a boolean");

    Check(!wmi.ExecQuery(L"SELEC * FRM Win32_NetworkAdapter"), "an unparsable query answers null");
    // Windows answers WBEM_E_INVALID_CLASS for an unknown class, Wine an empty result: either way no object.
    CComPtr<kdx::IEnumWbemClassObject> unknown = wmi.ExecQuery(L"SELECT * FROM NoSuchClass");
    int objects = 0;
    if (unknown)
    {
        ForEachWmiObject(unknown.Get(), [&objects](kdx::IWbemClassObject*) { return ++objects, true; });
    }
    Check(objects == 0, "a query of a class that does not exist finds no object");
    wmi.Close();
    Check(!wmi.ExecQuery(L"SELECT * FROM Win32_NetworkAdapter"), "after Close, a query answers null");

    // The engine's own read of one adapter: the PNPDeviceID query with its backslashes escaped, the first
    // physical object with a readable MAC address deciding.
    const AdapterRow* first = nullptr;
    for (const AdapterRow& row : rows)
    {
        if (!row.pnpDeviceId.empty() && row.mac.vt == kVtBstr && row.physical.boolVal)
        {
            first = &row;
            break;
        }
    }
    if (first == nullptr)
    {
        Check(false, "an adapter with a PNPDeviceID and a MAC address to read again");
        return;
    }
    CAdapter adapter(platform, first->pnpDeviceId.c_str()); // SetupAPI knows no such device under Wine
    const wchar_t* mac = adapter.Refresh();
    std::printf("refresh of %ls: %ls, %ls\n", first->pnpDeviceId.c_str(), mac != nullptr ? mac : L"(null)",
                adapter.Name());
    // WQL reads "\\" in a string literal as one backslash; Wine 8's parser takes every backslash as itself,
    // so there the escaped literal names no adapter. Which of the two this system does decides what Refresh
    // must find.
    CWmiConnection direct(platform);
    direct.Connect(L"ROOT\\CIMV2");
    std::wstring escaped;
    for (wchar_t c : first->pnpDeviceId)
    {
        escaped += c == L'\\' ? L"\\\\" : std::wstring(1, c);
    }
    CComPtr<kdx::IEnumWbemClassObject> byEscaped = direct.ExecQuery(
        (L"SELECT * FROM Win32_NetworkAdapter WHERE PNPDeviceID = '" + escaped + L"'").c_str());
    int found = 0;
    if (byEscaped)
    {
        ForEachWmiObject(byEscaped.Get(), [&found](kdx::IWbemClassObject*) { return ++found, true; });
    }
    if (found > 0)
    {
        std::wstring withoutColons;
        for (wchar_t c : first->mac.bstrVal)
        {
            if (c != L':')
            {
                withoutColons += c;
            }
        }
        Check(mac != nullptr && first->mac.bstrVal == mac && adapter.m_name == first->name &&
                  adapter.m_networkAddress == withoutColons && adapter.m_index == first->index.intVal,
              "CAdapter::Refresh reads the adapter found by its escaped PNPDeviceID");
    }
    else
    {
        std::printf(
            "this WQL takes the escaped backslashes literally: the escaped PNPDeviceID names no adapter\n");
        Check(mac == nullptr && !adapter.m_name && !adapter.m_networkAddress,
              "CAdapter::Refresh finds nothing where its escaped query names no adapter");
    }
}

void CheckThunderbolt(CPlatform& platform)
{
    CWmiConnection wmi(platform);
    Check(!wmi.Connect(L"ROOT\\Intel\\Thunderbolt") && !wmi.m_pServices && !wmi.m_pLocator,
          "Connect to a namespace without provider fails and keeps nothing");
    Check(!CAdapter::IsThunderboltDock(platform), "CAdapter::IsThunderboltDock answers false");
}

// The engine's subscription through the unsecured apartment, with whatever the system has.
void CheckEngineSubscription(CPlatform& platform)
{
    CConnectSink* sink = new CConnectSink(nullptr, kMediaConnect); // the caller's reference, as the service's
    {
        CWmiConnection wmi(platform);
        bool connected = wmi.Connect(L"ROOT\\WMI");
        HResult hr = wmi.ExecNotificationQueryAsync(
            L"SELECT * FROM MSNdis_StatusMediaConnect WHERE InstanceName = 'none'", sink);
        std::printf("the engine's media subscription: 0x%08X\n", static_cast<unsigned>(hr));
        if (Succeeded(hr) && wmi.m_pServices)
        {
            // Only the subscription is checked here; cancelling is checked further on.
            Unchecked(wmi.m_pServices->CancelAsyncCall(wmi.m_pStubSink.Get()));
        }
        Check(connected && (Succeeded(hr) || hr == kREGDBEClassNotReg),
              "the engine's media subscription: made, or the apartment's class not registered (Wine 8)");
        wmi.Close();
    }
    Check(WaitFor([sink] { return sink->References() == 1; }),
          "the engine's media subscription: the sink's references back to the caller's one");
    sink->Release();
}

// A subscription through the stand-in apartment: the engine's CreateObjectStub, the stub's sink and the
// cancel, with Wine's WMI running the query and calling back through the stub.
void CheckSubscriptionThroughStub(CPlatform& platform)
{
    DWORD cookie = 0;
    HRESULT hr =
        ::CoRegisterClassObject(CLSID_UnsecuredApartment, static_cast<::IClassFactory*>(&g_standInApartment),
                                CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    Check(SUCCEEDED(hr), "the stand-in apartment registered");
    CCountingSink sink;
    {
        CWmiConnection wmi(platform);
        Check(wmi.Connect(L"ROOT\\CIMV2"), "Connect(ROOT\\CIMV2) for the subscription");
        hr = wmi.ExecNotificationQueryAsync(L"SELECT * FROM Win32_NetworkAdapter", &sink);
        std::printf("subscription through the stub: 0x%08X, stub %s, stub sink %s\n",
                    static_cast<unsigned>(hr), wmi.m_pStub ? "made" : "none",
                    wmi.m_pStubSink ? "answered" : "none");
        Check(Succeeded(hr) && g_standInApartment.m_stubsMade == 1 && wmi.m_pStub && wmi.m_pStubSink,
              "ExecNotificationQueryAsync through the apartment's stub succeeds");
        // Wine runs a notification query once, as a plain query: every object, then the completion.
        Check(WaitFor([&sink] { return sink.m_statuses.load() > 0; }) && sink.m_lastStatusFlags == 0 &&
                  sink.m_lastStatus == kSOk,
              "WMI's completion reaches the program's sink through the stub");
        std::printf("delivered: %d objects, %d named\n", sink.m_indicated.load(), sink.m_namedObjects.load());
        Check(sink.m_indicated > 0 && sink.m_namedObjects == sink.m_indicated,
              "WMI's objects reach the program's sink, readable");
        Check(wmi.m_pServices->CancelAsyncCall(wmi.m_pStubSink.Get()) == kSOk,
              "CancelAsyncCall of the stub's sink");
        wmi.m_pStubSink.Reset();
        wmi.m_pStub.Reset();
        wmi.m_pApartment.Reset();
        wmi.Close();
    }
    Check(WaitFor([&sink] { return sink.m_references.load() == 1 && g_standInObjects.load() == 0; }),
          "after cancel and close: the sink's references and the stubs all given back");
    ::CoRevokeClassObject(cookie);
    std::printf("references: sink %u, stand-in stubs %d, apartment %lu\n", sink.m_references.load(),
                g_standInObjects.load(), g_standInApartment.m_references.load());
    Check(WaitFor([] { return g_standInApartment.m_references.load() == 1; }),
          "the apartment: every reference given back once its class is revoked");
}

// A subscription given the program's own sink, without a stub: the forwarder is made at the subscription
// and the cancel names the same one.
void CheckDirectSubscription(CPlatform& platform)
{
    CConnectSink* sink = new CConnectSink(nullptr, kMediaConnect);
    {
        CWmiConnection wmi(platform);
        wmi.Connect(L"ROOT\\CIMV2");
        HResult hr = wmi.m_pServices
                         ? wmi.m_pServices->ExecNotificationQueryAsync(
                               L"WQL", L"SELECT * FROM Win32_NetworkAdapter", kWbemFlagSendStatus, sink)
                         : kEPointer;
        Check(Succeeded(hr) && sink->References() > 1, "ExecNotificationQueryAsync with the program's sink");
        Check(wmi.m_pServices && wmi.m_pServices->CancelAsyncCall(sink) == kSOk,
              "CancelAsyncCall of the program's sink");
        wmi.Close();
    }
    Check(WaitFor([sink] { return sink->References() == 1; }),
          "the program's sink: references back to the caller's one");
    sink->Release();
}

void CheckDiscovery(CPlatform& platform)
{
    // Wine's SetupAPI lists no network device interfaces: the search finds nothing, and says so.
    std::unique_ptr<CAdapter> dock = CAdapter::FindDockAdapter(platform);
    Check(dock == nullptr, "CAdapter::FindDockAdapter finds no dock adapter");
    dock = CAdapter::FindDockAdapter(platform);
    Check(dock == nullptr, "a second search alike");
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    win32::CWin32Platform win32Platform;
    CPlatform& platform = win32Platform.Get();
    // As the service's thread: the multithreaded apartment, and the process's security as its entry sets it.
    Check(Succeeded(platform.Com().CoInitializeEx(kCoInitMultithreaded)), "CoInitializeEx");
    Check(Succeeded(platform.Com().CoInitializeSecurity(kRpcCAuthnDefault, kRpcCAuthnLevelDefault,
                                                        kRpcCImpLevelImpersonate, kEoacNone)),
          "CoInitializeSecurity");

    if (argc > 1 && std::wcscmp(argv[1], L"wmi") == 0)
    {
        CheckQueries(platform);
        CheckThunderbolt(platform);
        CheckEngineSubscription(platform);
        CheckSubscriptionThroughStub(platform);
        CheckDirectSubscription(platform);
    }
    else if (argc > 1 && std::wcscmp(argv[1], L"discovery") == 0)
    {
        CheckDiscovery(platform);
        CheckThunderbolt(platform);
    }
    else
    {
        std::printf("usage: kdx_engine_probe wmi|discovery\n");
        return 2;
    }
    platform.Com().CoUninitialize();
    std::printf("%d failed\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
