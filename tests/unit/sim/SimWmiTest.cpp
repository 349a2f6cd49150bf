// The simulated WMI: namespaces, Win32_NetworkAdapter and the Thunderbolt Device class through WQL,
// enumerators and objects, reference counts, notification queries with delivery on another thread and cancel,
// the unsecured apartment's stub, and faults.
#include "platform/sim/SimWmi.h"

#include "platform/Handles.h"
#include "platform/sim/SimRegistry.h"
#include "platform/sim/faults/FaultyCom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kdx::sim
{
namespace
{

// Device instance ids of the four simulated adapters. Tests name an adapter by these ids, and the
// WHERE clauses below spell the dock's id with each backslash doubled, as WQL string literals
// need.
constexpr wchar_t kDockId[] = L"USB\\VID_17E9&PID_4306\\0123456789AB";
constexpr wchar_t kWiredId[] = L"PCI\\VEN_8086&DEV_15BE&SUBSYS_22AB17AA&REV_00\\3&11583659&0&FE";
constexpr wchar_t kWirelessId[] = L"PCI\\VEN_8086&DEV_2723&SUBSYS_00848086&REV_1A\\4&2F0BA3C&0&00E4";
constexpr wchar_t kBluetoothId[] = L"BTH\\MS_BTHPAN\\7&1D80E6B&0&2";

// Used only to label SCOPED_TRACE output.
std::string Narrow(std::wstring_view text)
{
    // The iterator-range constructor cuts each wchar_t to a char, so ASCII text comes through
    // unchanged.
    return std::string(text.begin(), text.end());
}

// A sink of the test's own: counts its references and records what WMI calls on it, and on which thread.
class CTestSink final : public IWbemObjectSink
{
  public:
    // One record per Indicate call, so a test can check how many events came, what they carried
    // and which thread ran them.
    struct Indication
    {
        // Compared against the id that Deliver returns, to prove the event did not run on the
        // thread that raised it.
        std::thread::id thread;
        int32_t count = 0;
        // Left empty when the call carried no object or when Get on the first object failed. The
        // stub fault test relies on instanceName staying empty.
        std::wstring className;
        std::wstring instanceName;
    };

    // The optional flag is set just before the sink deletes itself, so a test can see that the
    // very last reference went away.
    explicit CTestSink(bool* pDeleted = nullptr) : m_pDeleted(pDeleted) {}

    // Answers IUnknown and IWbemObjectSink with the same pointer and adds a reference. Any other
    // iid writes null and returns E_NOINTERFACE.
    HResult QueryInterface(const Guid& iid, void** object) override
    {
        if (iid == kIidIUnknown || iid == kIidIWbemObjectSink)
        {
            *object = static_cast<IWbemObjectSink*>(this);
            AddRef();
            return kSOk;
        }
        *object = nullptr;
        return kENoInterface;
    }
    // The count is atomic because stubs and posted work may AddRef and Release from the delivery
    // thread.
    uint32_t AddRef() override { return ++m_references; }
    uint32_t Release() override
    {
        // The decremented value is kept in a local, so returning it after `delete this` never
        // reads the freed object.
        uint32_t count = --m_references;
        if (count == 0)
        {
            if (m_pDeleted != nullptr)
            {
                *m_pDeleted = true;
            }
            delete this;
        }
        return count;
    }
    // Reads __CLASS and InstanceName only from the first object, through that object's own Get.
    // Faults injected on Get therefore reach this call. Recording happens under the mutex because
    // Indicate runs on the delivery thread while the test thread reads.
    HResult Indicate(int32_t objectCount, IWbemClassObject** objects) override
    {
        Indication indication{std::this_thread::get_id(), objectCount, {}, {}};
        Variant value;
        if (objectCount > 0 && Succeeded(objects[0]->Get(L"__CLASS", &value)))
        {
            indication.className = value.bstrVal;
        }
        if (objectCount > 0 && Succeeded(objects[0]->Get(L"InstanceName", &value)))
        {
            indication.instanceName = value.bstrVal;
        }
        std::lock_guard lock(m_mutex);
        m_indications.push_back(indication);
        return kWbemSNoError;
    }
    // Records each status pair in the order it arrives. The cancel test expects exactly one pair:
    // complete with call-cancelled.
    HResult SetStatus(int32_t flags, HResult result, const wchar_t*, IWbemClassObject*) override
    {
        std::lock_guard lock(m_mutex);
        m_statuses.emplace_back(flags, result);
        return kWbemSNoError;
    }

    // Tests expect 1 here once only the reference from `new` is left, which shows that WMI and
    // stubs kept nothing.
    uint32_t References() const { return m_references; }
    // Returns a copy taken under the lock, so the caller can inspect it while delivery goes on.
    std::vector<Indication> Indications()
    {
        std::lock_guard lock(m_mutex);
        return m_indications;
    }
    std::vector<std::pair<int32_t, HResult>> Statuses()
    {
        std::lock_guard lock(m_mutex);
        return m_statuses;
    }

  private:
    // The destructor is private so the object can only be destroyed by the last Release.
    ~CTestSink() = default;

    // Starts at 1 for the reference the creating test owns. Every test ends by releasing it.
    std::atomic<uint32_t> m_references{1};
    bool* m_pDeleted;
    std::mutex m_mutex;
    std::vector<Indication> m_indications;
    std::vector<std::pair<int32_t, HResult>> m_statuses;
};

// Builds a simulated WMI over four adapters in different states. The WMI queues its event work
// through a callback instead of running it, so tests decide when and on which thread delivery
// happens.
class SimWmiTest : public ::testing::Test
{
  protected:
    SimWmiTest()
    {
        // The first argument of the post callback is ignored. Work is only stored under
        // m_postMutex, never run here, so nothing reaches a sink on the thread that raised the
        // event until Deliver runs it.
        m_pWmi = std::make_unique<CSimWmi>(m_devices,
                                           [this](uint32_t, std::function<void()> work)
                                           {
                                               std::lock_guard lock(m_postMutex);
                                               m_posted.push_back(std::move(work));
                                           });
        // The dock keeps the default present, enabled and cable states. The listing test expects
        // it to report index 12 and NetConnectionStatus 2.
        SimAdapterConfig dock;
        dock.instanceId = kDockId;
        dock.hardwareIds = {L"USB\\VID_17E9&PID_4306&REV_0001"};
        dock.name = L"Dock USB Ethernet";
        dock.permanentMac = L"00:50:B6:11:22:33";
        dock.classIndex = 12;
        m_devices.AddAdapter(dock);

        SimAdapterConfig wired;
        wired.instanceId = kWiredId;
        wired.hardwareIds = {L"PCI\\VEN_8086&DEV_15BE"};
        wired.name = L"Onboard Ethernet";
        wired.permanentMac = L"8C:16:45:AA:BB:CC";
        wired.classIndex = 1;
        // The disabled adapter is expected to report NetConnectionStatus 0 and a NULL MACAddress.
        wired.enabled = false;
        m_devices.AddAdapter(wired);

        SimAdapterConfig wireless;
        wireless.instanceId = kWirelessId;
        wireless.hardwareIds = {L"PCI\\VEN_8086&DEV_2723"};
        wireless.name = L"Wireless Adapter";
        wireless.permanentMac = L"A0:51:0B:01:02:03";
        wireless.mediaType = kMediaTypeWireless;
        wireless.classIndex = 3;
        // Without a cable this adapter is expected to report NetConnectionStatus 7.
        wireless.cable = false;
        m_devices.AddAdapter(wireless);

        SimAdapterConfig bluetooth;
        bluetooth.instanceId = kBluetoothId;
        bluetooth.hardwareIds = {L"BTH\\MS_BTHPAN"};
        bluetooth.name = L"Bluetooth Device (Personal Area Network)";
        bluetooth.permanentMac = L"A0:51:0B:01:02:04";
        bluetooth.mediaType = kMediaTypeBluetooth;
        bluetooth.classIndex = 4;
        // A device that is not present is left out of Win32_NetworkAdapter, so full queries return
        // three objects, not four.
        bluetooth.present = false;
        m_devices.AddAdapter(bluetooth);
    }

    // Runs any work still queued while m_pWmi and the devices are alive. Members are destroyed in
    // reverse order of declaration: devices first, then the WMI, then the queue.
    ~SimWmiTest() override { Deliver(); }

    // Goes through a fresh locator that is released on return; the services object keeps working
    // without it. EXPECT rather than ASSERT lets a failed connect come back as a null pointer.
    CComPtr<IWbemServices> Connect(const wchar_t* nameSpace)
    {
        CComPtr<IWbemLocator> locator;
        EXPECT_EQ(m_pWmi->CreateLocator(kIidIWbemLocator, locator.PutVoid()), kSOk);
        CComPtr<IWbemServices> services;
        EXPECT_EQ(locator->ConnectServer(nameSpace, services.Put()), kWbemSNoError);
        return services;
    }

    // Every object of a result, as the engine's loop takes them.
    std::vector<CComPtr<IWbemClassObject>> Query(IWbemServices* services, const wchar_t* query)
    {
        std::vector<CComPtr<IWbemClassObject>> objects;
        CComPtr<IEnumWbemClassObject> result;
        // Uses the forward-only and return-immediately flags that the engine's loop passes.
        EXPECT_EQ(services->ExecQuery(L"WQL", query, kWbemFlagForwardOnly | kWbemFlagReturnImmediately,
                                      result.Put()),
                  kWbemSNoError);
        // After a failed ExecQuery, which EXPECT has already reported, the result is null and the
        // list stays empty.
        if (!result)
        {
            return objects;
        }
        for (;;)
        {
            CComPtr<IWbemClassObject> object;
            uint32_t returned = 0;
            // Asks for one object at a time with an infinite timeout. The end of the result is
            // `returned == 0`, which must come with WBEM_S_FALSE; every other call must return
            // WBEM_S_NO_ERROR.
            HResult hr = result->Next(kWbemInfinite, object.Put(), &returned);
            if (returned == 0)
            {
                EXPECT_EQ(hr, kWbemSFalse);
                return objects;
            }
            EXPECT_EQ(hr, kWbemSNoError);
            objects.push_back(std::move(object));
        }
    }

    // Renders a property as text that also shows its type. Index 12 becomes "I4:12", a true
    // boolean "BOOL:true", a null value "NULL", and any other type "?". A string is returned as
    // is, so string and number results can't be confused.
    static std::wstring Text(IWbemClassObject* object, const wchar_t* property)
    {
        Variant value;
        EXPECT_EQ(object->Get(property, &value), kWbemSNoError);
        if (value.vt == kVtBstr)
        {
            return value.bstrVal;
        }
        if (value.IsInteger())
        {
            return L"I4:" + std::to_wstring(value.intVal);
        }
        if (value.vt == kVtBool)
        {
            return value.boolVal ? L"BOOL:true" : L"BOOL:false";
        }
        return value.vt == kVtNull ? L"NULL" : L"?";
    }

    // The Name of each result object, in the order the enumerator returns them.
    std::vector<std::wstring> Names(IWbemServices* services, const wchar_t* query)
    {
        std::vector<std::wstring> names;
        for (auto& object : Query(services, query))
        {
            names.push_back(Text(object.Get(), L"Name"));
        }
        return names;
    }

    // Subscribes a sink through the unsecured apartment's stub, as the engine does.
    struct Subscription
    {
        CComPtr<IUnsecuredApartment> apartment;
        CComPtr<IUnknown> stub;
        // This is the pointer WMI holds and the key that CancelAsyncCall needs; the apartment and
        // stub are kept so the stub lives as long as the subscription.
        CComPtr<IWbemObjectSink> stubSink;
    };
    // The order is fixed: apartment, then a stub wrapping the sink, then the stub asked for its
    // sink interface, then the notification query handed that stub sink with the send-status flag.
    // Assigning `{}` to the returned value later drops all three references.
    Subscription Subscribe(IWbemServices* services, const std::wstring& query, IWbemObjectSink* sink)
    {
        Subscription subscription;
        EXPECT_EQ(m_pWmi->CreateUnsecuredApartment(kIidIUnsecuredApartment, subscription.apartment.PutVoid()),
                  kSOk);
        EXPECT_EQ(subscription.apartment->CreateObjectStub(sink, subscription.stub.Put()), kSOk);
        EXPECT_EQ(subscription.stub->QueryInterface(kIidIWbemObjectSink, subscription.stubSink.PutVoid()),
                  kSOk);
        EXPECT_EQ(services->ExecNotificationQueryAsync(L"WQL", query.c_str(), kWbemFlagSendStatus,
                                                       subscription.stubSink.Get()),
                  kWbemSNoError);
        return subscription;
    }

    // Runs what WMI posted on a delivery thread of its own; answers that thread's id.
    std::thread::id Deliver()
    {
        // The queue is taken under the lock by a swap, so work posted while delivery runs waits
        // for the next Deliver.
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(m_postMutex);
            work.swap(m_posted);
        }
        std::thread::id id;
        // The thread captures by reference. That is sound only because join comes before `id` and
        // `work` are used or go out of scope.
        std::thread delivery(
            [&]
            {
                id = std::this_thread::get_id();
                for (auto& item : work)
                {
                    item();
                }
                work.clear(); // the references the posted work holds go on this thread too
            });
        delivery.join();
        return id;
    }

    // Work posted and not yet delivered.
    size_t Posted()
    {
        std::lock_guard lock(m_postMutex);
        return m_posted.size();
    }

    // Shared with the CFaultyCom layers built in the fault tests.
    CSimFaults m_faults;
    CSimRegistry m_registry;
    std::mutex m_postMutex;
    std::vector<std::function<void()>> m_posted;
    std::unique_ptr<CSimWmi> m_pWmi; // made after the devices, which call it; posts into m_posted
    // m_devices is declared after m_pWmi, but m_pWmi is assigned in the constructor body before
    // any adapter is added, so the media callback never meets an empty pointer. The first callback
    // slot is left empty.
    CSimDevices m_devices{m_registry, SimDeviceCallbacks{{},
                                                         [this](const std::wstring& name, bool connected)
                                                         { m_pWmi->OnMediaEvent(name, connected); }}};
};

// --- Namespaces ---

TEST_F(SimWmiTest, ConnectServerKnowsTheMachinesNamespaces)
{
    // A namespace, whether third-party software is switched on, and the code ConnectServer must
    // return.
    struct Case
    {
        const wchar_t* nameSpace;
        bool thunderbolt;
        HResult expected;
    };
    // Matching ignores case and accepts a `\\.\` prefix and forward slashes. A trailing backslash,
    // bare ROOT, an empty name and null are refused. The vendor namespace connects only while
    // SetThunderboltSoftware(true) is in force.
    const Case cases[] = {
        {L"ROOT\\CIMV2", false, kWbemSNoError},
        {L"root\\cimv2", false, kWbemSNoError},
        {L"\\\\.\\ROOT\\CIMV2", false, kWbemSNoError},
        {L"root/wmi", false, kWbemSNoError},
        {L"ROOT\\WMI", false, kWbemSNoError},
        {L"ROOT\\Intel\\Thunderbolt", false, kWbemEInvalidNamespace},
        {L"ROOT\\Intel\\Thunderbolt", true, kWbemSNoError},
        {L"root\\INTEL\\thunderbolt", true, kWbemSNoError},
        {L"ROOT\\CIMV2\\", false, kWbemEInvalidNamespace},
        {L"ROOT", false, kWbemEInvalidNamespace},
        {L"", false, kWbemEInvalidNamespace},
        {nullptr, false, kWbemEInvalidNamespace},
    };
    CComPtr<IWbemLocator> locator;
    ASSERT_EQ(m_pWmi->CreateLocator(kIidIWbemLocator, locator.PutVoid()), kSOk);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.nameSpace != nullptr ? c.nameSpace : L"(null)") +
                     (c.thunderbolt ? " with" : " without") + " Thunderbolt software");
        // The switch is flipped between cases on one locator, so the locator checks it at each
        // connect, not when it is created.
        m_pWmi->SetThunderboltSoftware(c.thunderbolt);
        CComPtr<IWbemServices> services;
        EXPECT_EQ(locator->ConnectServer(c.nameSpace, services.Put()), c.expected);
        // The out pointer must be set exactly when the call succeeds and stay null when it fails.
        EXPECT_EQ(static_cast<bool>(services), Succeeded(c.expected));
    }
    // A null out pointer is refused with invalid-parameter.
    EXPECT_EQ(locator->ConnectServer(L"ROOT\\CIMV2", nullptr), kWbemEInvalidParameter);
}

// --- Win32_NetworkAdapter ---

TEST_F(SimWmiTest, NetworkAdaptersShowPresentAdaptersAsWindowsDoes)
{
    CComPtr<IWbemServices> services = Connect(L"ROOT\\CIMV2");
    auto objects = Query(services.Get(), L"SELECT * FROM Win32_NetworkAdapter");
    ASSERT_EQ(objects.size(), 3u) << "the absent Bluetooth adapter is not listed";

    struct Expected
    {
        std::wstring name, index, status, mac, pnp;
    };
    // Rows come in the order the adapters were added. The disabled adapter gives status 0 and a
    // NULL MAC, the adapter without a cable gives 7, and the dock gives 2.
    const Expected expected[] = {
        {L"Dock USB Ethernet", L"I4:12", L"I4:2", L"00:50:B6:11:22:33", kDockId},
        {L"Onboard Ethernet", L"I4:1", L"I4:0", L"NULL", kWiredId},
        {L"Wireless Adapter", L"I4:3", L"I4:7", L"A0:51:0B:01:02:03", kWirelessId},
    };
    for (size_t i = 0; i < objects.size(); ++i)
    {
        SCOPED_TRACE(Narrow(expected[i].name));
        IWbemClassObject* object = objects[i].Get();
        EXPECT_EQ(Text(object, L"Name"), expected[i].name);
        EXPECT_EQ(Text(object, L"Index"), expected[i].index);
        EXPECT_EQ(Text(object, L"NetConnectionStatus"), expected[i].status);
        EXPECT_EQ(Text(object, L"MACAddress"), expected[i].mac);
        EXPECT_EQ(Text(object, L"PNPDeviceID"), expected[i].pnp);
        EXPECT_EQ(Text(object, L"PhysicalAdapter"), L"BOOL:true");
        EXPECT_EQ(Text(object, L"__CLASS"), L"Win32_NetworkAdapter");
    }
}

TEST_F(SimWmiTest, ObjectsAreCopiesOfTheStateAtQueryTime)
{
    CComPtr<IWbemServices> services = Connect(L"ROOT\\CIMV2");
    // The query selects the dock by its index of 12.
    auto before = Query(services.Get(), L"SELECT * FROM Win32_NetworkAdapter WHERE Index = 12");
    ASSERT_EQ(before.size(), 1u);
    // Pulling the cable changes only later queries: the object fetched before still reads 2, and a
    // new query reads 7. The event this posts has no subscriber and is run by the fixture's
    // destructor.
    m_devices.SetCable(kDockId, false);
    EXPECT_EQ(Text(before[0].Get(), L"NetConnectionStatus"), L"I4:2");
    auto after = Query(services.Get(), L"SELECT * FROM Win32_NetworkAdapter WHERE Index = 12");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(Text(after[0].Get(), L"NetConnectionStatus"), L"I4:7");
}

TEST_F(SimWmiTest, WhereComparesThePropertysTextWithoutRegardToCase)
{
    CComPtr<IWbemServices> services = Connect(L"ROOT\\CIMV2");
    struct Case
    {
        const wchar_t* query;
        std::vector<std::wstring> names;
    };
    // Values compare as text that ignores case. A partial PNP id matches nothing, so equality is
    // exact, not a prefix. Double quotes work like single ones. Index matches 3 and '3' alike. A
    // NULL MACAddress does not equal the text 'NULL'. Booleans take TRUE and FALSE, and __CLASS
    // can be compared like any property.
    const Case cases[] = {
        {L"SELECT * FROM Win32_NetworkAdapter WHERE PNPDeviceID = 'USB\\\\VID_17E9&PID_4306\\\\0123456789AB'",
         {L"Dock USB Ethernet"}},
        {L"SELECT * FROM Win32_NetworkAdapter WHERE pnpdeviceid = 'usb\\\\vid_17e9&pid_4306\\\\0123456789ab'",
         {L"Dock USB Ethernet"}},
        {L"SELECT * FROM Win32_NetworkAdapter WHERE PNPDeviceID = 'USB\\\\VID_17E9&PID_4306'", {}},
        {L"SELECT * FROM Win32_NetworkAdapter WHERE Name = \"wireless adapter\"", {L"Wireless Adapter"}},
        {L"SELECT * FROM Win32_NetworkAdapter WHERE Index = 3", {L"Wireless Adapter"}},
        {L"SELECT * FROM Win32_NetworkAdapter WHERE Index = '3'", {L"Wireless Adapter"}},
        {L"SELECT * FROM Win32_NetworkAdapter WHERE NetConnectionStatus = 0", {L"Onboard Ethernet"}},
        {L"SELECT * FROM Win32_NetworkAdapter WHERE MACAddress = '00:50:b6:11:22:33'",
         {L"Dock USB Ethernet"}},
        {L"SELECT * FROM Win32_NetworkAdapter WHERE MACAddress = 'NULL'", {}},
        {L"SELECT * FROM Win32_NetworkAdapter WHERE PhysicalAdapter = TRUE",
         {L"Dock USB Ethernet", L"Onboard Ethernet", L"Wireless Adapter"}},
        {L"SELECT * FROM Win32_NetworkAdapter WHERE PhysicalAdapter = FALSE", {}},
        {L"select * from win32_networkadapter where __class = 'WIN32_NETWORKADAPTER'",
         {L"Dock USB Ethernet", L"Onboard Ethernet", L"Wireless Adapter"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.query));
        EXPECT_EQ(Names(services.Get(), c.query), c.names);
    }
}

TEST_F(SimWmiTest, QueriesWmiCannotAnswerAreRefusedWithItsCodes)
{
    CComPtr<IWbemServices> services = Connect(L"ROOT\\CIMV2");
    struct Case
    {
        const wchar_t* language;
        const wchar_t* query;
        HResult expected;
    };
    // The language name ignores case, and only WQL is accepted. Only `SELECT *` with at most one
    // condition is allowed. An unknown property is an invalid query, while an unknown class, or a
    // class from another namespace, is an invalid class. The unterminated quote is refused as a
    // query error even though its class is also unknown.
    const Case cases[] = {
        {L"wql", L"SELECT * FROM Win32_NetworkAdapter", kWbemSNoError},
        {L"SQL", L"SELECT * FROM Win32_NetworkAdapter", kWbemEInvalidQueryType},
        {L"", L"SELECT * FROM Win32_NetworkAdapter", kWbemEInvalidQueryType},
        {L"WQL", L"SELECT Name FROM Win32_NetworkAdapter", kWbemEInvalidQuery},
        {L"WQL", L"SELECT * FROM Win32_NetworkAdapter WHERE Name = 'a' AND Index = 1", kWbemEInvalidQuery},
        {L"WQL", L"SELECT * FROM Win32_NetworkAdapter WHERE Nmae = 'Dock USB Ethernet'", kWbemEInvalidQuery},
        {L"WQL", L"SELECT * FROM Win32_NetworkAdapters", kWbemEInvalidClass},
        {L"WQL", L"SELECT * FROM Device", kWbemEInvalidClass},
        {L"WQL", L"SELECT * FROM MSNdis_StatusMediaConnect", kWbemEInvalidClass},
        {L"WQL", L"SELECT * FROM Nothing WHERE Name = 'unterminated", kWbemEInvalidQuery},
        {nullptr, L"SELECT * FROM Win32_NetworkAdapter", kWbemEInvalidParameter},
        {L"WQL", nullptr, kWbemEInvalidParameter},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.query != nullptr ? c.query : L"(null)") + " in " +
                     Narrow(c.language != nullptr ? c.language : L"(null)"));
        CComPtr<IEnumWbemClassObject> result;
        EXPECT_EQ(services->ExecQuery(c.language, c.query, 0, result.Put()), c.expected);
        // A refused query must leave the result pointer null.
        EXPECT_EQ(static_cast<bool>(result), Succeeded(c.expected));
    }
    EXPECT_EQ(services->ExecQuery(L"WQL", L"SELECT * FROM Win32_NetworkAdapter", 0, nullptr),
              kWbemEInvalidParameter);
}

TEST_F(SimWmiTest, EnumeratorEndsWithSFalseAndObjectsAnswerGet)
{
    CComPtr<IWbemServices> services = Connect(L"ROOT\\CIMV2");
    CComPtr<IEnumWbemClassObject> result;
    ASSERT_EQ(
        services->ExecQuery(L"WQL", L"SELECT * FROM Win32_NetworkAdapter WHERE Index = 12", 0, result.Put()),
        kWbemSNoError);
    CComPtr<IWbemClassObject> object;
    // Preset to 7 so the test fails if Next does not write the count.
    uint32_t returned = 7;
    ASSERT_EQ(result->Next(kWbemInfinite, object.Put(), &returned), kWbemSNoError);
    EXPECT_EQ(returned, 1u);
    // Once the result has ended, every further Next stays ended. Even a zero timeout returns
    // WBEM_S_FALSE, zero objects and a null pointer.
    for (int i = 0; i < 2; ++i)
    {
        CComPtr<IWbemClassObject> none;
        returned = 7;
        EXPECT_EQ(result->Next(0, none.Put(), &returned), kWbemSFalse);
        EXPECT_EQ(returned, 0u);
        EXPECT_FALSE(none);
    }
    EXPECT_EQ(result->Next(kWbemInfinite, nullptr, &returned), kWbemEInvalidParameter);

    Variant value;
    // Property names are looked up without regard to case.
    EXPECT_EQ(object->Get(L"macaddress", &value), kWbemSNoError) << "property names compare without case";
    EXPECT_EQ(value.bstrVal, L"00:50:B6:11:22:33");
    value.Clear();
    // An unknown property returns not-found and leaves the Variant empty.
    EXPECT_EQ(object->Get(L"PermanentAddress", &value), kWbemENotFound);
    EXPECT_EQ(value.vt, kVtEmpty);
    EXPECT_EQ(object->Get(L"Name", nullptr), kWbemEInvalidParameter);
    EXPECT_EQ(object->Get(nullptr, &value), kWbemEInvalidParameter);
}

// --- Thunderbolt ---

TEST_F(SimWmiTest, ThunderboltDevicesComeFromTheMachinesList)
{
    m_pWmi->SetThunderboltSoftware(true);
    // The vendor filter ignores case and keeps list order: two of the three entries match. Model
    // text is returned as it was given.
    m_pWmi->SetThunderboltDevices({{L"Orvant", L"VXR7340"}, {L"Other", L"Hub"}, {L"ORVANT", L"vxr9000"}});
    CComPtr<IWbemServices> services = Connect(L"ROOT\\Intel\\Thunderbolt");
    auto objects = Query(services.Get(), L"SELECT * FROM Device WHERE Vendor = 'orvant'");
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(Text(objects[0].Get(), L"Model"), L"VXR7340");
    EXPECT_EQ(Text(objects[1].Get(), L"Model"), L"vxr9000");
    EXPECT_EQ(Query(services.Get(), L"SELECT * FROM Device").size(), 3u);

    // This namespace has no Win32_NetworkAdapter class.
    CComPtr<IEnumWbemClassObject> result;
    EXPECT_EQ(services->ExecQuery(L"WQL", L"SELECT * FROM Win32_NetworkAdapter", 0, result.Put()),
              kWbemEInvalidClass);
}

// --- Lifetimes ---

TEST_F(SimWmiTest, ObjectsLiveUntilTheirLastReleaseInAnyOrder)
{
    // LiveObjects counts the COM objects the simulated WMI has made that are still alive. Test
    // sinks are not counted.
    EXPECT_EQ(m_pWmi->LiveObjects(), 0u);
    CComPtr<IWbemLocator> locator;
    ASSERT_EQ(m_pWmi->CreateLocator(kIidIWbemLocator, locator.PutVoid()), kSOk);
    CComPtr<IWbemServices> services;
    ASSERT_EQ(locator->ConnectServer(L"ROOT\\CIMV2", services.Put()), kWbemSNoError);
    CComPtr<IEnumWbemClassObject> result;
    ASSERT_EQ(services->ExecQuery(L"WQL", L"SELECT * FROM Win32_NetworkAdapter", 0, result.Put()),
              kWbemSNoError);
    // The objects are made at ExecQuery time: the locator, the services and the enumerator make 3,
    // plus one object per listed adapter makes 3 more.
    EXPECT_EQ(m_pWmi->LiveObjects(), 3u + 3u) << "locator, services, enumerator and its three objects";

    CComPtr<IWbemClassObject> object;
    uint32_t returned = 0;
    ASSERT_EQ(result->Next(kWbemInfinite, object.Put(), &returned), kWbemSNoError);
    // Releasing parents before the child they produced must not take the child with them. The two
    // objects never taken from the enumerator go with it.
    locator.Reset();
    services.Reset();
    result.Reset();
    EXPECT_EQ(m_pWmi->LiveObjects(), 1u) << "only the object taken from the result";
    EXPECT_EQ(Text(object.Get(), L"Name"), L"Dock USB Ethernet");

    object->AddRef();
    // Release returns the count that remains, which is 1 after a balanced AddRef.
    EXPECT_EQ(object->Release(), 1u);
    CComPtr<IUnknown> unknown;
    // Asking for IUnknown adds a reference to the same object. It stays counted until that
    // reference is released too.
    ASSERT_EQ(object->QueryInterface(kIidIUnknown, unknown.PutVoid()), kSOk);
    object.Reset();
    EXPECT_EQ(m_pWmi->LiveObjects(), 1u);
    unknown.Reset();
    EXPECT_EQ(m_pWmi->LiveObjects(), 0u);
}

TEST_F(SimWmiTest, ObjectsAnswerTheirOwnInterfacesOnly)
{
    CComPtr<IWbemLocator> locator;
    ASSERT_EQ(m_pWmi->CreateLocator(kIidIWbemLocator, locator.PutVoid()), kSOk);
    CComPtr<IWbemServices> services;
    ASSERT_EQ(locator->ConnectServer(L"ROOT\\CIMV2", services.Put()), kWbemSNoError);
    struct Case
    {
        const char* what;
        IUnknown* object;
        Guid iid;
        HResult expected;
    };
    const Case cases[] = {
        {"locator as IWbemLocator", locator.Get(), kIidIWbemLocator, kSOk},
        {"locator as IWbemServices", locator.Get(), kIidIWbemServices, kENoInterface},
        {"locator as IClientSecurity", locator.Get(), kIidIClientSecurity, kENoInterface},
        {"services as IWbemServices", services.Get(), kIidIWbemServices, kSOk},
        {"services as IClientSecurity", services.Get(), kIidIClientSecurity, kSOk},
        {"services as IWbemObjectSink", services.Get(), kIidIWbemObjectSink, kENoInterface},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Preset to a non-null value so a refusal must write null.
        void* pObject = reinterpret_cast<void*>(1);
        EXPECT_EQ(c.object->QueryInterface(c.iid, &pObject), c.expected);
        if (Succeeded(c.expected))
        {
            // A successful query returns the object's own pointer. The reference the query added
            // is released at once.
            EXPECT_EQ(pObject, static_cast<void*>(c.object));
            static_cast<IUnknown*>(pObject)->Release();
        }
        else
        {
            EXPECT_EQ(pObject, nullptr);
        }
    }
    // A null out pointer returns E_POINTER.
    EXPECT_EQ(locator->QueryInterface(kIidIWbemLocator, nullptr), kEPointer);
    CComPtr<IUnknown> wrong;
    // Each factory accepts only its own interface.
    EXPECT_EQ(m_pWmi->CreateLocator(kIidIUnsecuredApartment, wrong.PutVoid()), kENoInterface);
    EXPECT_EQ(m_pWmi->CreateUnsecuredApartment(kIidIWbemLocator, wrong.PutVoid()), kENoInterface);
    locator.Reset();
    services.Reset();
    EXPECT_EQ(m_pWmi->LiveObjects(), 0u) << "a refused creation leaves nothing behind";
}

// --- The unsecured apartment ---

TEST_F(SimWmiTest, StubHoldsItsObjectAndForwardsTheSinkCalls)
{
    // The sink starts with the single reference this test owns.
    CTestSink* pSink = new CTestSink;
    CComPtr<IUnsecuredApartment> apartment;
    ASSERT_EQ(m_pWmi->CreateUnsecuredApartment(kIidIUnsecuredApartment, apartment.PutVoid()), kSOk);
    CComPtr<IUnknown> stub;
    ASSERT_EQ(apartment->CreateObjectStub(pSink, stub.Put()), kSOk);
    // The stub AddRefs the object it wraps.
    EXPECT_GT(pSink->References(), 1u) << "the stub holds the object";
    CComPtr<IWbemObjectSink> forwarder;
    ASSERT_EQ(stub->QueryInterface(kIidIWbemObjectSink, forwarder.PutVoid()), kSOk);
    // The sink interface comes from the stub itself, which forwards each call to the wrapped
    // object.
    EXPECT_NE(static_cast<void*>(forwarder.Get()), static_cast<void*>(pSink)) << "calls go through the stub";

    // Both calls reach the wrapped sink: one status, and one indication with a count of zero and
    // no names.
    EXPECT_EQ(forwarder->SetStatus(kWbemStatusComplete, kWbemSNoError, nullptr, nullptr), kWbemSNoError);
    EXPECT_EQ(forwarder->Indicate(0, nullptr), kWbemSNoError);
    EXPECT_EQ(pSink->Statuses().size(), 1u);
    EXPECT_EQ(pSink->Indications().size(), 1u);

    forwarder.Reset();
    stub.Reset();
    apartment.Reset();
    // Releasing the forwarder, the stub and the apartment returns every reference they held.
    EXPECT_EQ(pSink->References(), 1u);
    EXPECT_EQ(m_pWmi->LiveObjects(), 0u);
    pSink->Release();

    // An object that is no sink gets a stub that answers no sink.
    ASSERT_EQ(m_pWmi->CreateUnsecuredApartment(kIidIUnsecuredApartment, apartment.PutVoid()), kSOk);
    CComPtr<IWbemLocator> locator;
    ASSERT_EQ(m_pWmi->CreateLocator(kIidIWbemLocator, locator.PutVoid()), kSOk);
    // Any object can be wrapped, but a stub over an object that is not a sink refuses the sink
    // interface.
    ASSERT_EQ(apartment->CreateObjectStub(locator.Get(), stub.Put()), kSOk);
    EXPECT_EQ(stub->QueryInterface(kIidIWbemObjectSink, forwarder.PutVoid()), kENoInterface);
    // A null object gives E_INVALIDARG, and a null out pointer gives E_POINTER.
    EXPECT_EQ(apartment->CreateObjectStub(nullptr, stub.Put()), kEInvalidArg);
    EXPECT_EQ(apartment->CreateObjectStub(locator.Get(), nullptr), kEPointer);
}

// --- Notification queries ---

TEST_F(SimWmiTest, MediaEventsReachMatchingSinksOnADeliveryThread)
{
    // The media event classes live in ROOT\WMI.
    CComPtr<IWbemServices> services = Connect(L"ROOT\\WMI");
    CTestSink* pConnect = new CTestSink;
    CTestSink* pDisconnect = new CTestSink;
    CTestSink* pOther = new CTestSink;
    CTestSink* pAll = new CTestSink;
    // Four subscriptions: connect on the dock named in lower case to check that matching ignores
    // case, disconnect on the dock, disconnect on another adapter, and connect on every adapter.
    auto connect = Subscribe(
        services.Get(), L"SELECT * FROM MSNdis_StatusMediaConnect WHERE InstanceName = 'dock usb ethernet'",
        pConnect);
    auto disconnect = Subscribe(
        services.Get(),
        L"SELECT * FROM MSNdis_StatusMediaDisconnect WHERE InstanceName = 'Dock USB Ethernet'", pDisconnect);
    auto other = Subscribe(
        services.Get(), L"SELECT * FROM MSNdis_StatusMediaDisconnect WHERE InstanceName = 'Wireless Adapter'",
        pOther);
    auto all = Subscribe(services.Get(), L"SELECT * FROM MSNdis_StatusMediaConnect", pAll);
    EXPECT_EQ(m_pWmi->Subscriptions(), 4u);

    // The device callback calls OnMediaEvent, which only queues work, so no sink has been called
    // yet and exactly one item waits.
    m_devices.SetCable(kDockId, false);
    EXPECT_TRUE(pDisconnect->Indications().empty())
        << "nothing is delivered on the thread that pulled the cable";
    EXPECT_EQ(Posted(), 1u);
    std::thread::id delivery = Deliver();

    auto indications = pDisconnect->Indications();
    ASSERT_EQ(indications.size(), 1u);
    EXPECT_EQ(indications[0].thread, delivery);
    EXPECT_EQ(indications[0].count, 1);
    EXPECT_EQ(indications[0].className, L"MSNdis_StatusMediaDisconnect");
    EXPECT_EQ(indications[0].instanceName, L"Dock USB Ethernet");
    EXPECT_TRUE(pConnect->Indications().empty());
    EXPECT_TRUE(pOther->Indications().empty());
    EXPECT_TRUE(pAll->Indications().empty());

    // Plugging the cable in reaches the dock's connect subscription and the unfiltered one; the
    // disconnect count stays at 1.
    m_devices.SetCable(kDockId, true);
    Deliver();
    EXPECT_EQ(pConnect->Indications().size(), 1u);
    EXPECT_EQ(pAll->Indications().size(), 1u);
    EXPECT_EQ(pDisconnect->Indications().size(), 1u);

    // A restart of the dock with the cable in: a disconnect, then a connect.
    m_devices.SetEnabledByHand(kDockId, false);
    m_devices.SetEnabledByHand(kDockId, true);
    // Disabling and then enabling the dock with its cable in gives one disconnect and one connect,
    // both delivered by this single Deliver.
    Deliver();
    EXPECT_EQ(pDisconnect->Indications().size(), 2u);
    EXPECT_EQ(pConnect->Indications().size(), 2u);
    // One services object plus an apartment and a stub for each of four subscriptions makes 9. The
    // event objects were released when the delivery thread cleared the posted work.
    EXPECT_EQ(m_pWmi->LiveObjects(), 1u + 4u * 2u)
        << "the services, an apartment and a stub per subscription: the event objects went with their "
           "deliveries";

    for (auto* pSubscription : {&connect, &disconnect, &other, &all})
    {
        EXPECT_EQ(services->CancelAsyncCall(pSubscription->stubSink.Get()), kWbemSNoError);
    }
    // Runs whatever the cancels queued before the subscriptions are dropped.
    Deliver();
    // Assigning `{}` releases the apartment, the stub and the stub sink of each subscription.
    connect = {};
    disconnect = {};
    other = {};
    all = {};
    for (CTestSink* pSink : {pConnect, pDisconnect, pOther, pAll})
    {
        // Each sink is back to the reference from `new`, so the last Release deletes it.
        EXPECT_EQ(pSink->References(), 1u);
        pSink->Release();
    }
}

TEST_F(SimWmiTest, CancelStopsDeliveryReportsCancellationAndLetsTheSinkGo)
{
    CComPtr<IWbemServices> services = Connect(L"ROOT\\WMI");
    bool deleted = false;
    CTestSink* pSink = new CTestSink(&deleted);
    auto subscription = Subscribe(
        services.Get(),
        L"SELECT * FROM MSNdis_StatusMediaDisconnect WHERE InstanceName = 'Dock USB Ethernet'", pSink);

    m_devices.SetCable(kDockId, false); // posted, not yet delivered
    // The cancel removes the subscription at once, before the queued event runs.
    EXPECT_EQ(services->CancelAsyncCall(subscription.stubSink.Get()), kWbemSNoError);
    EXPECT_EQ(m_pWmi->Subscriptions(), 0u);
    Deliver();
    // The queued delivery is dropped, and the sink receives exactly one status: complete with
    // call-cancelled.
    EXPECT_TRUE(pSink->Indications().empty()) << "a delivery cancelled before it ran is dropped";
    EXPECT_EQ(pSink->Statuses(),
              (std::vector<std::pair<int32_t, HResult>>{{kWbemStatusComplete, kWbemECallCancelled}}));

    m_devices.SetCable(kDockId, true);
    m_devices.SetCable(kDockId, false);
    // With no subscription left, cable changes queue nothing.
    EXPECT_EQ(Posted(), 0u);
    // The same sink cannot be cancelled twice, and a null sink is refused with invalid-parameter.
    EXPECT_EQ(services->CancelAsyncCall(subscription.stubSink.Get()), kWbemENotFound);
    EXPECT_EQ(services->CancelAsyncCall(nullptr), kWbemEInvalidParameter);

    // Dropping the stub and the test's reference deletes the sink, so neither the WMI nor queued
    // work kept one.
    subscription = {};
    pSink->Release();
    EXPECT_TRUE(deleted) << "no reference is left behind";
    services.Reset();
    // The services object was the last live object.
    EXPECT_EQ(m_pWmi->LiveObjects(), 0u);
}

TEST_F(SimWmiTest, OnlyTheServicesObjectThatSubscribedCancels)
{
    CComPtr<IWbemServices> first = Connect(L"ROOT\\WMI");
    CComPtr<IWbemServices> second = Connect(L"ROOT\\WMI");
    CTestSink* pSink = new CTestSink;
    auto subscription = Subscribe(first.Get(), L"SELECT * FROM MSNdis_StatusMediaConnect", pSink);
    // A cancel from another services object, even on the same namespace, returns not-found and
    // leaves the subscription in place.
    EXPECT_EQ(second->CancelAsyncCall(subscription.stubSink.Get()), kWbemENotFound);
    EXPECT_EQ(m_pWmi->Subscriptions(), 1u);
    EXPECT_EQ(first->CancelAsyncCall(subscription.stubSink.Get()), kWbemSNoError);
    Deliver();
    subscription = {};
    EXPECT_EQ(pSink->References(), 1u);
    pSink->Release();
}

TEST_F(SimWmiTest, NotificationQueriesWmiCannotServeAreRefused)
{
    CComPtr<IWbemServices> wmi = Connect(L"ROOT\\WMI");
    CComPtr<IWbemServices> cimv2 = Connect(L"ROOT\\CIMV2");
    CTestSink* pSink = new CTestSink;
    struct Case
    {
        IWbemServices* services;
        const wchar_t* language;
        const wchar_t* query;
        IWbemObjectSink* sink;
        HResult expected;
    };
    // An event query against a non-event class returns not-event-class. A media class outside
    // ROOT\WMI, or a misspelled class, returns invalid-class. A condition may only test
    // InstanceName, against a quoted value. Only WQL is accepted, and a null sink is refused with
    // invalid-parameter.
    const Case cases[] = {
        {cimv2.Get(), L"WQL", L"SELECT * FROM Win32_NetworkAdapter", pSink, kWbemENotEventClass},
        {cimv2.Get(), L"WQL", L"SELECT * FROM MSNdis_StatusMediaConnect", pSink, kWbemEInvalidClass},
        {wmi.Get(), L"WQL", L"SELECT * FROM MSNdis_StatusMediaConnects", pSink, kWbemEInvalidClass},
        {wmi.Get(), L"WQL", L"SELECT * FROM MSNdis_StatusMediaConnect WHERE Name = 'x'", pSink,
         kWbemEInvalidQuery},
        {wmi.Get(), L"WQL", L"SELECT * FROM MSNdis_StatusMediaConnect WHERE InstanceName = x", pSink,
         kWbemEInvalidQuery},
        {wmi.Get(), L"SQL", L"SELECT * FROM MSNdis_StatusMediaConnect", pSink, kWbemEInvalidQueryType},
        {wmi.Get(), L"WQL", L"SELECT * FROM MSNdis_StatusMediaConnect", nullptr, kWbemEInvalidParameter},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.query));
        EXPECT_EQ(c.services->ExecNotificationQueryAsync(c.language, c.query, kWbemFlagSendStatus, c.sink),
                  c.expected);
    }
    // No refused call kept a subscription or a reference to the sink.
    EXPECT_EQ(m_pWmi->Subscriptions(), 0u);
    EXPECT_EQ(pSink->References(), 1u);
    pSink->Release();

    // An ordinary query on an event class succeeds but returns no objects.
    EXPECT_TRUE(Query(wmi.Get(), L"SELECT * FROM MSNdis_StatusMediaConnect").empty())
        << "events are delivered, not stored";
}

// --- Faults and the end of the service ---

TEST_F(SimWmiTest, FaultsReachEveryCall)
{
    constexpr HResult kCode = kWbemEAccessDenied;
    // FailNth and FailAlways take the code as a uint32_t.
    const uint32_t code = static_cast<uint32_t>(kCode);
    // The objects as a program gets them: through COM behind the fault layer.
    CSimCom com(*m_pWmi);
    // Calls made through this wrapper, and through the objects it hands out, are checked against
    // the rules in m_faults.
    CFaultyCom faulty(com, m_faults);
    // Balanced by CoUninitialize at the end of the test.
    ASSERT_EQ(faulty.CoInitializeEx(kCoInitMultithreaded), kSOk);
    CComPtr<IWbemLocator> locator;
    ASSERT_EQ(
        faulty.CoCreateInstance(kClsidWbemLocator, kClsCtxInprocServer, kIidIWbemLocator, locator.PutVoid()),
        kSOk);
    CComPtr<IWbemServices> cimv2;
    ASSERT_EQ(locator->ConnectServer(L"ROOT\\CIMV2", cimv2.Put()), kWbemSNoError);
    CComPtr<IWbemServices> wmi;
    ASSERT_EQ(locator->ConnectServer(L"ROOT\\WMI", wmi.Put()), kWbemSNoError);
    CComPtr<IEnumWbemClassObject> result;
    ASSERT_EQ(cimv2->ExecQuery(L"WQL", L"SELECT * FROM Win32_NetworkAdapter", 0, result.Put()),
              kWbemSNoError);
    CComPtr<IWbemClassObject> object;
    uint32_t returned = 0;
    ASSERT_EQ(result->Next(kWbemInfinite, object.Put(), &returned), kWbemSNoError);
    CComPtr<IUnsecuredApartment> apartment;
    ASSERT_EQ(faulty.CoCreateInstance(kClsidUnsecuredApartment, kClsCtxLocalServer, kIidIUnsecuredApartment,
                                      apartment.PutVoid()),
              kSOk);
    CTestSink* pSink = new CTestSink;
    // Subscribe gets its apartment straight from m_pWmi, so setting up this subscription passes no
    // fault rule.
    auto subscription = Subscribe(wmi.Get(), L"SELECT * FROM MSNdis_StatusMediaConnect", pSink);

    struct Case
    {
        const wchar_t* operation;
        // The cases expect a rule's detail to match without regard to case and without covering
        // the whole argument; for example "cimv2" must match the namespace ROOT\CIMV2.
        const wchar_t* detail; // a detail that matches the call below, when it has one
        std::function<HResult()> call;
    };
    const Case cases[] = {
        {L"ConnectServer", L"cimv2",
         [&]
         {
             CComPtr<IWbemServices> services;
             return locator->ConnectServer(L"ROOT\\CIMV2", services.Put());
         }},
        {L"ExecQuery", L"PNPDeviceID",
         [&]
         {
             CComPtr<IEnumWbemClassObject> r;
             return cimv2->ExecQuery(L"WQL", L"SELECT * FROM Win32_NetworkAdapter WHERE PNPDeviceID = 'x'", 0,
                                     r.Put());
         }},
        {L"ExecNotificationQueryAsync", L"MediaDisconnect",
         [&]
         {
             // When this call succeeds it adds a second subscription on the same stub sink. The
             // cancel after the loop clears whatever is left.
             return wmi->ExecNotificationQueryAsync(L"WQL", L"SELECT * FROM MSNdis_StatusMediaDisconnect", 0,
                                                    subscription.stubSink.Get());
         }},
        {L"CancelAsyncCall", L"", [&] { return wmi->CancelAsyncCall(subscription.stubSink.Get()); }},
        {L"Next", L"",
         [&]
         {
             CComPtr<IWbemClassObject> next;
             // Preset to 5 so a failed Next must be seen writing zero. Three objects are listed
             // and one was taken above, so the passing call still finds one.
             uint32_t count = 5;
             HResult hr = result->Next(kWbemInfinite, next.Put(), &count);
             EXPECT_EQ(count, Failed(hr) ? 0u : 1u) << "a failed Next returns nothing";
             return hr;
         }},
        {L"Get", L"MACAddress",
         [&]
         {
             Variant value;
             return object->Get(L"MACAddress", &value);
         }},
        {L"CreateObjectStub", L"",
         [&]
         {
             CComPtr<IUnknown> stub;
             return apartment->CreateObjectStub(pSink, stub.Put());
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.operation));
        // Makes only the first matching call fail with the code, and returns a rule id for Remove.
        int rule = m_faults.FailNth(c.operation, 1, code, c.detail);
        size_t subscriptions = m_pWmi->Subscriptions();
        EXPECT_EQ(c.call(), kCode);
        // For example, a failed cancel must leave the subscription in place and a failed
        // notification query must add none.
        EXPECT_EQ(m_pWmi->Subscriptions(), subscriptions) << "a failed call changes nothing";
        m_faults.Remove(rule);
        // Once the rule is removed, the same call must succeed, which shows the fault left no
        // state behind.
        EXPECT_FALSE(Failed(c.call())) << "the next call goes through";
    }
    // Each rule fired exactly once, one per case.
    EXPECT_EQ(m_faults.Fired(), std::size(cases));

    // The detail narrows a rule: a Get of another property passes.
    m_faults.FailAlways(L"Get", code, L"MACAddress");
    Variant value;
    EXPECT_EQ(object->Get(L"Name", &value), kWbemSNoError);
    // The property name in the rule also matches without regard to case.
    EXPECT_EQ(object->Get(L"MACADDRESS", &value), kCode);
    m_faults.Clear();

    Unchecked(wmi->CancelAsyncCall(subscription.stubSink.Get())); // whatever the cases above left subscribed
    Deliver();
    subscription = {};
    EXPECT_EQ(pSink->References(), 1u);
    pSink->Release();
    faulty.CoUninitialize();
}

TEST_F(SimWmiTest, FaultsReachTheObjectsDeliveredThroughAStub)
{
    constexpr HResult kCode = kWbemEAccessDenied;
    CSimCom com(*m_pWmi);
    CFaultyCom faulty(com, m_faults);
    ASSERT_EQ(faulty.CoInitializeEx(kCoInitMultithreaded), kSOk);
    CComPtr<IUnsecuredApartment> apartment;
    // This apartment is made through the fault layer, and the test expects the event objects its
    // stub passes on to answer under the same rules.
    ASSERT_EQ(faulty.CoCreateInstance(kClsidUnsecuredApartment, kClsCtxLocalServer, kIidIUnsecuredApartment,
                                      apartment.PutVoid()),
              kSOk);
    CTestSink* pSink = new CTestSink;
    CComPtr<IUnknown> stub;
    ASSERT_EQ(apartment->CreateObjectStub(pSink, stub.Put()), kSOk);
    CComPtr<IWbemObjectSink> stubSink;
    ASSERT_EQ(stub->QueryInterface(kIidIWbemObjectSink, stubSink.PutVoid()), kSOk);
    CComPtr<IWbemServices> wmi = Connect(L"ROOT\\WMI");
    ASSERT_EQ(wmi->ExecNotificationQueryAsync(L"WQL", L"SELECT * FROM MSNdis_StatusMediaConnect", 0,
                                              stubSink.Get()),
              kWbemSNoError);

    // Fails only the first Get of InstanceName, so the sink's __CLASS read still succeeds. Only
    // the connect event matches the subscription, so exactly one event reaches the sink.
    m_faults.FailNth(L"Get", 1, static_cast<uint32_t>(kCode), L"InstanceName");
    m_devices.SetCable(kDockId, false);
    m_devices.SetCable(kDockId, true);
    Deliver();
    std::vector<CTestSink::Indication> indications = pSink->Indications();
    ASSERT_EQ(indications.size(), 1u);
    EXPECT_EQ(indications[0].className, L"MSNdis_StatusMediaConnect");
    EXPECT_EQ(indications[0].instanceName, L"") << "the sink's Get of the name failed";
    // The rule fired once, on the sink's read of InstanceName.
    EXPECT_EQ(m_faults.Fired(), 1u);

    EXPECT_EQ(wmi->CancelAsyncCall(stubSink.Get()), kWbemSNoError);
    Deliver();
    stubSink.Reset();
    stub.Reset();
    // After the cancel and Deliver, dropping the stub sink and the stub returns every reference
    // taken on the sink.
    EXPECT_EQ(pSink->References(), 1u) << "the stub lets the sink go";
    pSink->Release();
    faulty.CoUninitialize();
}

TEST_F(SimWmiTest, ObjectsOutlivingTheWmiAnswerDisconnectedAndSinksAreLetGo)
{
    CComPtr<IWbemServices> services = Connect(L"ROOT\\WMI");
    bool deleted = false;
    CTestSink* pSink = new CTestSink(&deleted);
    {
        // The stub and the apartment go at the end of this block, but the WMI's subscription still
        // holds the stub sink and, through it, the sink.
        auto subscription = Subscribe(services.Get(), L"SELECT * FROM MSNdis_StatusMediaConnect", pSink);
    }
    // The test's own reference is gone; the subscription alone keeps the sink alive.
    pSink->Release();
    EXPECT_FALSE(deleted) << "the subscription keeps the sink";

    // Destroying the WMI lets go of every subscription, which deletes the sink.
    m_pWmi.reset();
    EXPECT_TRUE(deleted);
    CComPtr<IEnumWbemClassObject> result;
    // Objects that outlive the WMI answer RPC_E_DISCONNECTED instead of running the query.
    EXPECT_EQ(services->ExecQuery(L"WQL", L"SELECT * FROM MSNdis_StatusMediaConnect", 0, result.Put()),
              kRpcEDisconnected);
    services.Reset(); // the last object goes without the WMI
}

} // namespace
} // namespace kdx::sim
