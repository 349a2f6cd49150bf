// The texts of the service executable's message table: message 2 is the display name, and every event the
// service reports carries identifier 0xFFFFFFFF, whose text is the event's one insertion string.
// resources/KdxSvcMessages.mc compiles the same texts into the Windows executables; the simulated notebook
// gives them to its service processes.
#pragma once

#include <cstdint>
#include <map>
#include <string>

inline constexpr uint32_t kDisplayNameMessage = 2;
inline constexpr uint32_t kEventMessage = 0xFFFFFFFF;
inline constexpr wchar_t kServiceDisplayName[] = L"Orvant Clone MAC Address Service";

inline std::map<uint32_t, std::wstring> ServiceMessageTable()
{
    return {{kDisplayNameMessage, kServiceDisplayName}, {kEventMessage, L"%1"}};
}
