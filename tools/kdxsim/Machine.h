// The machine file: the notebook's network adapters, the Thunderbolt devices its Thunderbolt software lists
// and registry contents set before the run (docs/kdxsim.md describes the format).
#pragma once

#include "platform/sim/RegTree.h"
#include "platform/sim/SimDevices.h"
#include "platform/sim/SimUpdater.h"
#include "platform/sim/SimWmi.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kdx::kdxsim
{

struct Machine
{
    std::vector<sim::SimAdapterConfig> adapters; // in the file's order
    // The Thunderbolt software is installed when the file lists Thunderbolt devices, even none.
    std::optional<std::vector<sim::SimThunderboltDevice>> thunderbolt;
    // What the machine's .reg file holds, applied over the registry at the start of every run.
    std::optional<sim::RegTreeKey> registry;
    // Whether the notebook's owner is signed in at the console at the start.
    bool signedIn = true;
    // How update.exe in the service's folder runs until a story says otherwise.
    sim::SimUpdaterRun updater;

    // By instance ID, without regard to case as the system compares them.
    const sim::SimAdapterConfig* FindAdapter(std::wstring_view instanceId) const;
};

// Reads a machine from JSON text; baseDir is where a "registry" file name is looked for. A problem throws
// CInputError naming fileName (or the .reg file) and the line.
Machine ParseMachine(std::string_view text, const std::string& fileName,
                     const std::filesystem::path& baseDir);
Machine LoadMachine(const std::filesystem::path& file);

// "00:11:22:AA:BB:CC" in any case becomes upper case; anything else answers nothing.
std::optional<std::wstring> ParseMac(std::string_view text);

} // namespace kdx::kdxsim
