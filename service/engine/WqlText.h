// Text inserted into a WQL query.
#pragma once

#include <string>
#include <string_view>

// The content of a WQL string literal for the given text: a backslash and a quote are escaped, so that no
// name or ID can end the literal and change what the query selects.
std::wstring EscapeWqlString(std::wstring_view text);
