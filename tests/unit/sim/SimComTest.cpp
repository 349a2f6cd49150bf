// Simulated COM: apartments per thread, process security once per process, creating the WMI classes, proxy
// security, and faults.
#include "platform/sim/SimCom.h"

#include "platform/Handles.h"
#include "platform/sim/SimRegistry.h"
#include "platform/sim/faults/FaultyCom.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kdx::sim
{
namespace
{

// Builds a simulated machine in member order: registry, devices on it, WMI over the devices and
// COM over WMI; this declaration order is what lets each member take references to the ones before
// it. m_com asks its lambda for the current process id, so a test can change m_process to act as
// another process.
class SimComTest : public ::testing::Test
{
  protected:
    ~SimComTest() override
    {
        // A test leaves its thread's apartment as it found it.
        while (m_com.ThreadInitCount() > 0)
        {
            m_com.CoUninitialize();
        }
    }

    // Runs f on a thread of its own and waits for it.
    static void OnOtherThread(const std::function<void()>& f)
    {
        std::thread thread(f);
        thread.join();
    }

    CSimFaults m_faults;
    CSimRegistry m_registry;
    CSimDevices m_devices{m_registry};
    CSimWmi m_wmi{m_devices, {}};
    uint32_t m_process = 0;
    CSimCom m_com{m_wmi, [this] { return m_process; }};
};

// --- Apartments ---

TEST_F(SimComTest, ApartmentRulesFollowTheFirstInitialisationOfAThread)
{
    struct Step
    {
        const char* what;
        std::function<HResult(ICom&)> call;
        HResult expected;
        std::optional<uint32_t> modelAfter;
        uint32_t countAfter;
    };
    // Each row runs one call on this thread and gives the expected result, the thread's model
    // afterwards (nullopt when it has none) and its initialisation count; rows run in order and
    // build on each other. A refused model change leaves the count at 3, an extra CoUninitialize
    // at 0 changes nothing, and once the count is back at 0 the thread may take the other model.
    const Step steps[] = {
        {"CoInitialize first", [](ICom& com) { return com.CoInitialize(); }, kSOk, kCoInitApartmentThreaded,
         1},
        {"CoInitialize again", [](ICom& com) { return com.CoInitialize(); }, kSFalse,
         kCoInitApartmentThreaded, 2},
        {"same model through CoInitializeEx",
         [](ICom& com) { return com.CoInitializeEx(kCoInitApartmentThreaded); }, kSFalse,
         kCoInitApartmentThreaded, 3},
        {"the other model", [](ICom& com) { return com.CoInitializeEx(kCoInitMultithreaded); },
         kRpcEChangedMode, kCoInitApartmentThreaded, 3},
        {"uninitialise one", [](ICom& com) { return com.CoUninitialize(), kSOk; }, kSOk,
         kCoInitApartmentThreaded, 2},
        {"uninitialise two", [](ICom& com) { return com.CoUninitialize(), kSOk; }, kSOk,
         kCoInitApartmentThreaded, 1},
        {"uninitialise the last", [](ICom& com) { return com.CoUninitialize(), kSOk; }, kSOk, std::nullopt,
         0},
        {"one too many uninitialise changes nothing", [](ICom& com) { return com.CoUninitialize(), kSOk; },
         kSOk, std::nullopt, 0},
        {"now the other model is first",
         [](ICom& com) { return com.CoInitializeEx(kCoInitMultithreaded | 0x8); }, kSOk, kCoInitMultithreaded,
         1},
        {"and the first model is refused", [](ICom& com) { return com.CoInitialize(); }, kRpcEChangedMode,
         kCoInitMultithreaded, 1},
    };
    // The uninitialise rows use the comma operator to yield kSOk whatever CoUninitialize returns,
    // so every row has the same call type.
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.call(m_com), step.expected);
        EXPECT_EQ(m_com.ThreadApartment(), step.modelAfter);
        EXPECT_EQ(m_com.ThreadInitCount(), step.countAfter);
    }
}

TEST_F(SimComTest, EachThreadHasItsOwnApartmentWhichEndsWithIt)
{
    // The main thread takes the apartment-threaded model first; the other thread's multithreaded
    // choice must still not be refused as a model change.
    ASSERT_EQ(m_com.CoInitialize(), kSOk);
    OnOtherThread(
        [&]
        {
            EXPECT_FALSE(m_com.ThreadApartment().has_value());
            EXPECT_EQ(m_com.CoInitializeEx(kCoInitMultithreaded), kSOk)
                << "the other thread's model is its own";
            EXPECT_EQ(m_com.CoInitializeEx(kCoInitMultithreaded), kSFalse);
            // Ends without uninitialising, as a thread of a crashed program does.
        });
    // The other thread ending without CoUninitialize leaves this thread's apartment untouched.
    EXPECT_EQ(m_com.ThreadApartment(), kCoInitApartmentThreaded);
    // Three fresh threads each find no apartment and can initialise, so no record of an ended
    // thread carries over to a later one.
    for (int i = 0; i < 3; ++i)
    {
        OnOtherThread(
            [&]
            {
                EXPECT_FALSE(m_com.ThreadApartment().has_value())
                    << "a new thread starts without an apartment";
                EXPECT_EQ(m_com.CoInitialize(), kSOk);
            });
    }
}

TEST_F(SimComTest, TwoComInstancesKeepApartmentsApart)
{
    // Held in an optional so it can be destroyed partway through; it is built from the WMI alone,
    // without the fixture's process function.
    std::optional<CSimCom> other;
    other.emplace(m_wmi);
    EXPECT_EQ(other->CoInitializeEx(kCoInitMultithreaded), kSOk);
    // m_com keeps its own per-thread state, so it takes a different first model and gets kSOk
    // instead of kRpcEChangedMode.
    EXPECT_EQ(m_com.CoInitialize(), kSOk) << "another machine's COM";
    other.reset();
    CSimCom next(m_wmi);
    EXPECT_FALSE(next.ThreadApartment().has_value()) << "a new instance never inherits an old one's records";
    EXPECT_EQ(next.CoInitialize(), kSOk);
    next.CoUninitialize();
}

// --- Process security ---

TEST_F(SimComTest, SecurityIsSetOncePerProcessAfterCom)
{
    // Same arguments on every call; only the process and thread state change between calls.
    auto initializeSecurity = [&]
    {
        return m_com.CoInitializeSecurity(kRpcCAuthnDefault, kRpcCAuthnLevelDefault, kRpcCImpLevelImpersonate,
                                          kEoacNone);
    };
    // Before any COM initialisation on the thread, security cannot be set and process 0 stays
    // unmarked.
    EXPECT_EQ(initializeSecurity(), kCoENotInitialized);
    EXPECT_FALSE(m_com.SecurityInitialized(0));

    ASSERT_EQ(m_com.CoInitialize(), kSOk);
    EXPECT_EQ(initializeSecurity(), kSOk);
    EXPECT_TRUE(m_com.SecurityInitialized(0));
    EXPECT_EQ(initializeSecurity(), kRpcETooLate);
    OnOtherThread(
        [&]
        {
            ASSERT_EQ(m_com.CoInitializeEx(kCoInitMultithreaded), kSOk);
            EXPECT_EQ(initializeSecurity(), kRpcETooLate) << "another thread of the same process";
        });

    // Changing the id the fixture's lambda returns makes m_com treat this thread as process 7,
    // which has not set its security yet.
    m_process = 7;
    EXPECT_EQ(initializeSecurity(), kSOk) << "another process";
    EXPECT_EQ(initializeSecurity(), kRpcETooLate);
    EXPECT_TRUE(m_com.SecurityInitialized(7));
    EXPECT_FALSE(m_com.SecurityInitialized(8));
}

// --- Creating objects ---

TEST_F(SimComTest, CreatesTheWmiClassesInTheirServersOnly)
{
    ASSERT_EQ(m_com.CoInitializeEx(kCoInitMultithreaded), kSOk);
    // A class id that no server serves.
    const Guid kClsidOther = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    struct Case
    {
        const char* what;
        Guid clsid;
        uint32_t context;
        Guid iid;
        HResult expected;
    };
    // Each class is served in one server context: the locator in-process, the unsecured apartment
    // as a local server. A context mask that includes the right one is accepted, the wrong one
    // alone gives kREGDBEClassNotReg, and a known class asked for an interface it lacks gives
    // kENoInterface.
    const Case cases[] = {
        {"locator", kClsidWbemLocator, kClsCtxInprocServer, kIidIWbemLocator, kSOk},
        {"locator as IUnknown", kClsidWbemLocator, kClsCtxInprocServer, kIidIUnknown, kSOk},
        {"locator in any server", kClsidWbemLocator, kClsCtxInprocServer | kClsCtxLocalServer,
         kIidIWbemLocator, kSOk},
        {"locator as a local server", kClsidWbemLocator, kClsCtxLocalServer, kIidIWbemLocator,
         kREGDBEClassNotReg},
        {"locator with a wrong interface", kClsidWbemLocator, kClsCtxInprocServer, kIidIUnsecuredApartment,
         kENoInterface},
        {"unsecured apartment", kClsidUnsecuredApartment, kClsCtxLocalServer, kIidIUnsecuredApartment, kSOk},
        {"unsecured apartment in-process", kClsidUnsecuredApartment, kClsCtxInprocServer,
         kIidIUnsecuredApartment, kREGDBEClassNotReg},
        {"unsecured apartment with a wrong interface", kClsidUnsecuredApartment, kClsCtxLocalServer,
         kIidIWbemObjectSink, kENoInterface},
        {"an unknown class", kClsidOther, kClsCtxInprocServer | kClsCtxLocalServer, kIidIUnknown,
         kREGDBEClassNotReg},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Starts non-null so the check below proves that a failure clears the slot.
        void* pObject = reinterpret_cast<void*>(1);
        EXPECT_EQ(m_com.CoCreateInstance(c.clsid, c.context, c.iid, &pObject), c.expected);
        EXPECT_EQ(pObject != nullptr, Succeeded(c.expected)) << "a failure leaves the slot null";
        if (pObject != nullptr)
        {
            EXPECT_EQ(static_cast<IUnknown*>(pObject)->Release(), 0u)
                << "the caller holds the only reference";
        }
    }
    // Every created object was released above, so none stays alive.
    EXPECT_EQ(m_wmi.LiveObjects(), 0u);
    EXPECT_EQ(m_com.CoCreateInstance(kClsidWbemLocator, kClsCtxInprocServer, kIidIWbemLocator, nullptr),
              kEPointer);
}

TEST_F(SimComTest, AThreadWithoutComCreatesNothing)
{
    OnOtherThread(
        [&]
        {
            void* pObject = reinterpret_cast<void*>(1);
            EXPECT_EQ(
                m_com.CoCreateInstance(kClsidWbemLocator, kClsCtxInprocServer, kIidIWbemLocator, &pObject),
                kCoENotInitialized);
            EXPECT_EQ(pObject, nullptr);
            ASSERT_EQ(m_com.CoInitialize(), kSOk);
            m_com.CoUninitialize();
            // One CoInitialize and one CoUninitialize bring the count back to zero, so the thread
            // is again without COM.
            EXPECT_EQ(
                m_com.CoCreateInstance(kClsidWbemLocator, kClsCtxInprocServer, kIidIWbemLocator, &pObject),
                kCoENotInitialized)
                << "after the last CoUninitialize";
        });
    EXPECT_EQ(m_wmi.LiveObjects(), 0u);
}

TEST_F(SimComTest, ProxyBlanketIsForProxies)
{
    ASSERT_EQ(m_com.CoInitializeEx(kCoInitMultithreaded), kSOk);
    CComPtr<IWbemLocator> locator;
    ASSERT_EQ(
        m_com.CoCreateInstance(kClsidWbemLocator, kClsCtxInprocServer, kIidIWbemLocator, locator.PutVoid()),
        kSOk);
    CComPtr<IWbemServices> services;
    ASSERT_EQ(locator->ConnectServer(L"ROOT\\CIMV2", services.Put()), kWbemSNoError);
    // The blanket applies only to a proxy: the services object from ConnectServer takes it, the
    // in-process locator gives kENoInterface, and null gives kEInvalidArg.
    auto blanket = [&](IUnknown* proxy)
    {
        return m_com.CoSetProxyBlanket(proxy, kRpcCAuthnWinNT, kRpcCAuthzNone, kRpcCAuthnLevelCall,
                                       kRpcCImpLevelImpersonate, kEoacNone);
    };
    EXPECT_EQ(blanket(services.Get()), kSOk);
    EXPECT_EQ(blanket(locator.Get()), kENoInterface) << "the locator is in-process: no proxy";
    EXPECT_EQ(blanket(nullptr), kEInvalidArg);
    locator.Reset();
    services.Reset();
    EXPECT_EQ(m_wmi.LiveObjects(), 0u) << "setting the blanket keeps no reference";
}

TEST_F(SimComTest, TheEnginesConnectionSequenceWorksEndToEnd)
{
    // What CWmiConnection does for a query: create the locator, connect, set the blanket, query.
    SimAdapterConfig dock;
    // One adapter, which the query below selects by this device id and whose permanentMac the
    // result must report.
    dock.instanceId = L"USB\\VID_17E9&PID_4306\\0123456789AB";
    dock.hardwareIds = {L"USB\\VID_17E9&PID_4306"};
    dock.name = L"Dock USB Ethernet";
    dock.permanentMac = L"00:50:B6:11:22:33";
    dock.classIndex = 12;
    m_devices.AddAdapter(dock);

    ASSERT_EQ(m_com.CoInitializeEx(kCoInitMultithreaded), kSOk);
    CComPtr<IWbemLocator> locator;
    ASSERT_EQ(
        m_com.CoCreateInstance(kClsidWbemLocator, kClsCtxInprocServer, kIidIWbemLocator, locator.PutVoid()),
        kSOk);
    CComPtr<IWbemServices> services;
    ASSERT_EQ(locator->ConnectServer(L"ROOT\\CIMV2", services.Put()), kWbemSNoError);
    ASSERT_EQ(m_com.CoSetProxyBlanket(services.Get(), kRpcCAuthnWinNT, kRpcCAuthzNone, kRpcCAuthnLevelCall,
                                      kRpcCImpLevelImpersonate, kEoacNone),
              kSOk);
    CComPtr<IEnumWbemClassObject> result;
    // In the WQL string literal each backslash of the device id is doubled, and the C++ source
    // doubles it again, so four backslashes in the source are one in the id.
    ASSERT_EQ(services->ExecQuery(L"WQL",
                                  L"SELECT * FROM Win32_NetworkAdapter WHERE PNPDeviceID = "
                                  L"'USB\\\\VID_17E9&PID_4306\\\\0123456789AB'",
                                  kWbemFlagForwardOnly | kWbemFlagReturnImmediately, result.Put()),
              kWbemSNoError);
    CComPtr<IWbemClassObject> object;
    uint32_t returned = 0;
    // Next must return the matching adapter as the first object.
    ASSERT_EQ(result->Next(kWbemInfinite, object.Put(), &returned), kWbemSNoError);
    Variant mac;
    ASSERT_EQ(object->Get(L"MACAddress", &mac), kWbemSNoError);
    EXPECT_EQ(mac.bstrVal, L"00:50:B6:11:22:33");
}

// --- Faults ---

TEST_F(SimComTest, FaultsReachEveryCall)
{
    constexpr HResult kCode = kEAccessDenied;
    const uint32_t code = static_cast<uint32_t>(kCode);
    // Wraps m_com so that rules in m_faults can make its calls fail with a chosen code.
    CFaultyCom faulty(m_com, m_faults);
    struct Case
    {
        const wchar_t* operation;
        std::function<HResult()> call;
    };
    // Cases run in table order and the order matters: the retried CoInitialize leaves this thread
    // initialised, which the later security, creation and blanket calls need.
    const Case cases[] = {
        {L"CoInitialize", [&] { return faulty.CoInitialize(); }},
        {L"CoInitializeEx", [&] { return faulty.CoInitializeEx(kCoInitApartmentThreaded); }},
        {L"CoInitializeSecurity",
         [&]
         {
             return faulty.CoInitializeSecurity(kRpcCAuthnDefault, kRpcCAuthnLevelDefault,
                                                kRpcCImpLevelImpersonate, kEoacNone);
         }},
        {L"CoCreateInstance",
         [&]
         {
             CComPtr<IUnknown> object;
             return faulty.CoCreateInstance(kClsidWbemLocator, kClsCtxInprocServer, kIidIUnknown,
                                            object.PutVoid());
         }},
        {L"CoSetProxyBlanket",
         [&]
         {
             CComPtr<IWbemLocator> locator;
             EXPECT_EQ(faulty.CoCreateInstance(kClsidWbemLocator, kClsCtxInprocServer, kIidIWbemLocator,
                                               locator.PutVoid()),
                       kSOk);
             CComPtr<IWbemServices> services;
             EXPECT_EQ(locator->ConnectServer(L"ROOT\\CIMV2", services.Put()), kWbemSNoError);
             return faulty.CoSetProxyBlanket(services.Get(), kRpcCAuthnWinNT, kRpcCAuthzNone,
                                             kRpcCAuthnLevelCall, kRpcCImpLevelImpersonate, kEoacNone);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.operation, c.operation + wcslen(c.operation)));
        uint32_t countBefore = m_com.ThreadInitCount();
        // A rule that fails only the first call of this operation with kEAccessDenied; once it is
        // removed, the retry must succeed.
        int rule = m_faults.FailNth(c.operation, 1, code);
        EXPECT_EQ(c.call(), kCode);
        EXPECT_EQ(m_com.ThreadInitCount(), countBefore) << "a failed initialisation counts nothing";
        m_faults.Remove(rule);
        EXPECT_TRUE(Succeeded(c.call()));
    }
    // Each rule fired exactly once, so Fired() counts one per case.
    EXPECT_EQ(m_faults.Fired(), std::size(cases));

    // CoCreateInstance names the class it is asked for.
    m_faults.FailAlways(L"CoCreateInstance", code, L"UnsecuredApartment");
    CComPtr<IUnknown> object;
    EXPECT_EQ(faulty.CoCreateInstance(kClsidWbemLocator, kClsCtxInprocServer, kIidIUnknown, object.PutVoid()),
              kSOk);
    object.Reset();
    EXPECT_EQ(
        faulty.CoCreateInstance(kClsidUnsecuredApartment, kClsCtxLocalServer, kIidIUnknown, object.PutVoid()),
        kCode);
    m_faults.Clear();
    // A class without a known name is matched by its GUID in braced string form.
    m_faults.FailAlways(L"CoCreateInstance", code, L"{11111111-2222-3333-4444-555555555555}");
    const Guid kClsidOther = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    EXPECT_EQ(faulty.CoCreateInstance(kClsidOther, kClsCtxInprocServer, kIidIUnknown, object.PutVoid()),
              kCode);
    // All created objects were released, including the one reset above, and the failed creations
    // left none behind.
    EXPECT_EQ(m_wmi.LiveObjects(), 0u);
}

} // namespace
} // namespace kdx::sim
