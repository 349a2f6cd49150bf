// The simulated notebook a machine file describes, with the service program and the tray application on its
// disk as the installer leaves them.
#pragma once

#include "platform/sim/SimNotebook.h"
#include "tools/kdxsim/Machine.h"

#include <memory>
#include <string>

namespace kdx::kdxsim
{

inline constexpr wchar_t kServiceName[] = L"KDXSVC64";
inline constexpr wchar_t kServiceImagePath[] = L"C:\\Program Files\\Orvant\\KDXSVC64.exe";
inline constexpr wchar_t kKdxCtlImagePath[] = L"C:\\Program Files\\Orvant\\kdxctl.exe";

// The service's Parameters key, and an adapter's subkey of the network class key.
std::wstring ParametersKey();
std::wstring ClassSubkey(uint32_t classIndex);

// Builds the notebook on the calling thread, which becomes its driver: the registry (with the machine's
// registry file applied over it), the Application log's sources as Windows lists them, the Thunderbolt
// software, the adapters, the service program, the tray application and kdxctl. A malformed registry file of
// the options throws sim::CRegFileError.
std::unique_ptr<sim::CSimNotebook> BuildNotebook(const Machine& machine, sim::SimNotebookOptions options);

} // namespace kdx::kdxsim
