// The tray application as a program of the simulated notebook: its executable's path, its entry, its globals
// and the resources of its own resource script.
#pragma once

#include "platform/sim/SimNotebook.h"

#include <memory>
#include <string_view>

inline constexpr wchar_t kTrayImagePath[] = L"C:\\Program Files\\Orvant\\KDXAPP32.exe";

kdx::sim::SimProgram TraySimProgram();
// tray/resources/KdxApp.rc as the simulated desktop reads it (once).
std::shared_ptr<const kdx::sim::SimResources> TrayResources();

// The texts of tray/resources/KdxApp.rc and Resource.h, compiled in by the build.
std::string_view TrayResourceScript();
std::string_view TrayResourceHeader();
