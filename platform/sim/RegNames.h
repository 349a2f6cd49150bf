// How the simulated registry treats key and value names: compared without regard to case (each character
// upper-cased on its own, as the system does), subkeys kept in that order, paths split at backslashes.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace kdx::sim
{

// The name of the one predefined key the simulated registry has, as full paths and .reg files spell it.
inline constexpr std::wstring_view kHKeyLocalMachineName = L"HKEY_LOCAL_MACHINE";

wchar_t RegUpcase(wchar_t c);
bool RegNamesEqual(std::wstring_view a, std::wstring_view b);
// The order subkeys are kept and enumerated in: by the upper-cased names, as the system's hives index them.
bool RegNameLess(std::wstring_view a, std::wstring_view b);

// Splits a subkey path into names. One trailing backslash is tolerated; a leading backslash or an empty name
// inside the path makes it invalid (nothing). An empty path has no names.
std::optional<std::vector<std::wstring_view>> SplitRegPath(std::wstring_view path);

// A path the observers take: "HKEY_LOCAL_MACHINE\\SYSTEM\\..." or "SYSTEM\\..." (both relative to the root).
std::wstring_view StripHKeyLocalMachine(std::wstring_view path);

} // namespace kdx::sim
