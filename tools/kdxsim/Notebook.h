// The simulated notebook a machine file describes, with the service program and the tray application on its
// disk as the installer leaves them; also the tests' and benchmarks' notebook, so that the built-in machine
// and the service's place on the disk are said once.
#pragma once

#include "platform/sim/SimNotebook.h"
#include "tools/kdxsim/Machine.h"

#include <memory>
#include <string>

namespace kdx::kdxsim
{

inline constexpr wchar_t kServiceName[] = L"KDXSVC64";
inline constexpr wchar_t kKdxCtlImagePath[] = L"C:\\Program Files\\Orvant\\kdxctl.exe";
inline constexpr wchar_t kUpdaterImagePath[] = L"C:\\Program Files\\Orvant\\update.exe";

// Where the installer leaves the service executable ("C:\\Program Files\\Orvant\\NAME.exe"), and the
// service's Parameters key.
std::wstring ServiceImagePath(const std::wstring& serviceName = kServiceName);
std::wstring ParametersKey(const std::wstring& serviceName = kServiceName);

// The built-in machine, examples/notebook.machine.json: a wired, a wireless and a Bluetooth adapter, and a
// dock that is not docked.
inline constexpr char kBuiltInMachine[] = "built-in notebook.machine.json";
Machine DefaultMachine();

// The service program on the notebook's disk, and the Application log's sources as Windows lists them (a
// registry kept from an earlier run keeps the list it has, with the service's own source in it).
void AddServiceProgram(sim::CSimNotebook& notebook, const std::wstring& serviceName = kServiceName);

// Builds the notebook on the calling thread, which becomes its driver: the registry (with the machine's
// registry file applied over it), the Application log's sources as Windows lists them, the Thunderbolt
// software, the adapters, the service program, the tray application and kdxctl. A malformed registry file of
// the options throws sim::CRegFileError.
std::unique_ptr<sim::CSimNotebook> BuildNotebook(const Machine& machine, sim::SimNotebookOptions options);

} // namespace kdx::kdxsim
