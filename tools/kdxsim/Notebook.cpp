#include "tools/kdxsim/Notebook.h"

#include "service/Service.h"
#include "service/ServiceMessageTable.h"
#include "tools/kdxctl/KdxCtl.h"
#include "tray/TraySimProgram.h"

#include <cwchar>

namespace kdx::kdxsim
{

namespace
{

constexpr wchar_t kApplicationLogKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

void ApplyKey(sim::CSimRegistry& registry, const sim::RegTreeKey& key, const std::wstring& path)
{
    registry.CreateKey(path);
    for (const sim::RegTreeValue& value : key.values)
    {
        registry.WriteValue(path, value);
    }
    for (const sim::RegTreeKey& subkey : key.subkeys)
    {
        ApplyKey(registry, subkey, path + L"\\" + subkey.name);
    }
}

} // namespace

std::wstring ParametersKey()
{
    return std::wstring(L"SYSTEM\\CurrentControlSet\\services\\") + kServiceName + L"\\Parameters";
}

std::wstring ClassSubkey(uint32_t classIndex)
{
    wchar_t name[8];
    std::swprintf(name, 8, L"%04u", classIndex);
    return std::wstring(sim::kSimNetworkClassKey) + L"\\" + name;
}

std::unique_ptr<sim::CSimNotebook> BuildNotebook(const Machine& machine, sim::SimNotebookOptions options)
{
    auto notebook = std::make_unique<sim::CSimNotebook>(std::move(options));
    sim::CSimRegistry& registry = notebook->Registry();

    // As on Windows, the Application log lists its sources already; a registry kept from an earlier run
    // keeps the list it has, with the service's own source in it.
    if (!registry.ReadValue(kApplicationLogKey, L"Sources"))
    {
        registry.WriteValue(
            kApplicationLogKey,
            sim::RegTreeValue{
                L"Sources", kRegMultiSz,
                sim::RegMultiStringBytes({L"Application Error", L"Application Hang", L"Application"})});
    }
    // Before the adapters: a class subkey the file fills in is kept as it is when the adapter is added.
    if (machine.registry)
    {
        for (const sim::RegTreeValue& value : machine.registry->values)
        {
            registry.WriteValue(L"HKEY_LOCAL_MACHINE", value);
        }
        for (const sim::RegTreeKey& key : machine.registry->subkeys)
        {
            ApplyKey(registry, key, key.name);
        }
    }

    if (machine.thunderbolt)
    {
        notebook->Wmi().SetThunderboltSoftware(true);
        notebook->Wmi().SetThunderboltDevices(*machine.thunderbolt);
    }
    for (const sim::SimAdapterConfig& adapter : machine.adapters)
    {
        notebook->Devices().AddAdapter(adapter);
    }

    notebook->AddProgram(sim::SimProgram{kServiceImagePath,
                                         [](CPlatform& platform)
                                         { return ServiceProcessMain(platform, kServiceName); },
                                         ServiceMessageTable(),
                                         {reinterpret_cast<void**>(&g_pService)}});
    notebook->AddProgram(TraySimProgram());
    notebook->AddProgram(sim::SimProgram{
        kKdxCtlImagePath, [](CPlatform& platform) { return kdxctl::KdxCtlMain(platform); }, {}, {}});
    return notebook;
}

} // namespace kdx::kdxsim
