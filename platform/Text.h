// Text helpers every program uses: printf-style formatting bounded to a fixed buffer, and comparisons the
// system makes without regard to case.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace kdx
{

// Formats into buffer (capacity characters, terminator included). Text that does not fit is cut at
// capacity - 1 characters; the buffer is always terminated. Answers the characters stored.
size_t FormatBounded(wchar_t* buffer, size_t capacity, const wchar_t* format, ...);
size_t FormatBoundedV(wchar_t* buffer, size_t capacity, const wchar_t* format, va_list args);

// The whole formatted text, however long.
std::wstring FormatString(const wchar_t* format, ...);
std::wstring FormatStringV(const wchar_t* format, va_list args);

// Copies text, cut to capacity - 1 characters, always terminated. Answers the characters stored.
size_t CopyBounded(wchar_t* buffer, size_t capacity, const wchar_t* text);

// Case-insensitive equality and search, letter by letter (towupper), as the system compares names and IDs.
bool EqualsIgnoreCase(const wchar_t* a, const wchar_t* b);
bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b);
// Upper-cases the ASCII letters only.
std::wstring AsciiUpper(std::wstring text);

} // namespace kdx
