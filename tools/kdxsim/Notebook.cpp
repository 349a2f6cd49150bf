/*
 * Builds a simulated notebook from a Machine. BuildNotebook creates the CSimNotebook and installs
 * the service program through AddServiceProgram. It then writes the machine's registry tree, sets
 * up the Thunderbolt software and devices, adds the adapters and signs out if required, and
 * finally adds the tray and kdxctl programs. Small helpers give the service's image path and
 * Parameters key for a service name, and DefaultMachine parses the built-in example text.
 */
#include "tools/kdxsim/Notebook.h"

#include "service/Service.h"
#include "service/ServiceMessageTable.h"
#include "tools/kdxctl/KdxCtl.h"
#include "tools/kdxsim/Examples.h"
#include "tray/TraySimProgram.h"

namespace kdx::kdxsim
{

namespace
{

constexpr wchar_t kApplicationLogKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

// Depth first: the key is created before its values, so a key with no values still exists, and
// each subkey's path is the parent path, a backslash and the subkey's name.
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

std::wstring ServiceImagePath(const std::wstring& serviceName)
{
    return L"C:\\Program Files\\Orvant\\" + serviceName + L".exe";
}

std::wstring ParametersKey(const std::wstring& serviceName)
{
    return L"SYSTEM\\CurrentControlSet\\services\\" + serviceName + L"\\Parameters";
}

Machine DefaultMachine()
{
    // With an empty base directory, a registry file name in the built-in text would resolve
    // against the working directory.
    return ParseMachine(DefaultMachineText(), kBuiltInMachine, {});
}

void AddServiceProgram(sim::CSimNotebook& notebook, const std::wstring& serviceName)
{
    sim::CSimRegistry& registry = notebook.Registry();
    // The default Sources list is written only when none exists, so a registry kept from an
    // earlier run keeps the list it has.
    if (!registry.ReadValue(kApplicationLogKey, L"Sources"))
    {
        registry.WriteValue(
            kApplicationLogKey,
            sim::RegTreeValue{
                L"Sources", kRegMultiSz,
                sim::RegMultiStringBytes({L"Application Error", L"Application Hang", L"Application"})});
    }
    // The lambda captures serviceName by value, so the name outlives this call and is still valid
    // whenever the program is started.
    notebook.AddProgram(sim::SimProgram{ServiceImagePath(serviceName),
                                        [serviceName](CPlatform& platform)
                                        { return ServiceProcessMain(platform, serviceName.c_str()); },
                                        ServiceMessageTable(),
                                        {reinterpret_cast<void**>(&g_pService)}});
}

std::unique_ptr<sim::CSimNotebook> BuildNotebook(const Machine& machine, sim::SimNotebookOptions options)
{
    auto notebook = std::make_unique<sim::CSimNotebook>(std::move(options));
    sim::CSimRegistry& registry = notebook->Registry();

    AddServiceProgram(*notebook);
    // Before the adapters: a class subkey the file fills in is kept as it is when the adapter is added.
    if (machine.registry)
    {
        // Top-level values of the .reg tree are written under HKEY_LOCAL_MACHINE, while each
        // top-level subkey is applied using its own name as the path.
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
        // The software flag is set before the device list it goes with.
        notebook->Wmi().SetThunderboltSoftware(true);
        notebook->Wmi().SetThunderboltDevices(*machine.thunderbolt);
    }
    // Adapters are added in the machine file's order.
    for (const sim::SimAdapterConfig& adapter : machine.adapters)
    {
        notebook->Devices().AddAdapter(adapter);
    }

    if (!machine.signedIn)
    {
        // Before any program runs, so that the sign-out only records that nobody is signed in.
        notebook->SignOut();
    }
    notebook->AddProgram(TraySimProgram());
    notebook->AddProgram(sim::SimProgram{
        kKdxCtlImagePath, [](CPlatform& platform) { return kdxctl::KdxCtlMain(platform); }, {}, {}});
    return notebook;
}

} // namespace kdx::kdxsim
