// kdxctl: the administrators' and scripts' command for the service's control channel. It finds the running
// service by the interface it serves (ServiceControl), as the tray application does, and makes one call:
//
//   kdxctl status [--json]   the service's cloning state
//   kdxctl enable            cloning on until the service stops
//   kdxctl disable           cloning off until the service stops
//   kdxctl check-updates     the service starts its updater
//
// Exit code 0 on success, otherwise the call's status, with a line on standard error that names it; 87 for a
// command line it does not understand.
#pragma once

#include "platform/Platform.h"

#include <string>

namespace kdx::kdxctl
{

inline constexpr int kExitUsage = 87; // ERROR_INVALID_PARAMETER

int KdxCtlMain(CPlatform& platform);

// The line a failed call leaves on standard error, without its line break.
std::wstring FailureMessage(const wchar_t* command, RpcStatus status);

} // namespace kdx::kdxctl
