/*
 * Formats printf-style wide text and compares wide strings without regard to case. FormatStringV
 * retries vswprintf in a growing buffer until the whole text fits. The bounded forms format the
 * whole text first and then cut it with CopyBounded. Each variadic wrapper owns its va_start and
 * va_end and hands the list to its V form.
 */
#include "platform/Text.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <vector>

namespace kdx
{

std::wstring FormatStringV(const wchar_t* format, va_list args)
{
    // vswprintf answers -1 when the text does not fit, without saying how much room it needs: grow and retry.
    std::vector<wchar_t> room(256);
    for (;;)
    {
        va_list copy;
        // Each attempt gets its own copy because vswprintf consumes the list it reads, so a retry
        // on args itself would be undefined.
        va_copy(copy, args);
        int written = std::vswprintf(room.data(), room.size(), format, copy);
        va_end(copy);
        if (written >= 0)
        {
            return std::wstring(room.data(), static_cast<size_t>(written));
        }
        // The room goes 256, 1024, 4096 and so on up to 16,777,216 (1 << 24); still failing there
        // is taken as a bad format and answers empty.
        if (room.size() >= (size_t{1} << 24))
        {
            return std::wstring(); // a format error, not a length: nothing sensible to show
        }
        room.resize(room.size() * 4);
    }
}

std::wstring FormatString(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::wstring text = FormatStringV(format, args);
    va_end(args);
    return text;
}

size_t CopyBounded(wchar_t* buffer, size_t capacity, const wchar_t* text)
{
    if (capacity == 0)
    {
        return 0;
    }
    size_t length = 0;
    if (text != nullptr)
    {
        // This stops one short of capacity to keep room for the terminator: capacity 4 with
        // "hello" stores "hel" and answers 3. Null text stores an empty string.
        while (length + 1 < capacity && text[length] != L'\0')
        {
            buffer[length] = text[length];
            ++length;
        }
    }
    buffer[length] = L'\0';
    return length;
}

size_t FormatBoundedV(wchar_t* buffer, size_t capacity, const wchar_t* format, va_list args)
{
    std::wstring text = FormatStringV(format, args);
    return CopyBounded(buffer, capacity, text.c_str());
}

size_t FormatBounded(wchar_t* buffer, size_t capacity, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    size_t stored = FormatBoundedV(buffer, capacity, format, args);
    va_end(args);
    return stored;
}

bool EqualsIgnoreCase(const wchar_t* a, const wchar_t* b)
{
    for (;; ++a, ++b)
    {
        // Comparing before testing the end means a string that ends first fails here. Both
        // pointers must be non-null.
        if (std::towupper(static_cast<wint_t>(*a)) != std::towupper(static_cast<wint_t>(*b)))
        {
            return false;
        }
        if (*a == L'\0')
        {
            return true;
        }
    }
}

bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b)
{
    // The size check comes first so std::equal never reads past b's end.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](wchar_t x, wchar_t y) {
                                                  return std::towupper(static_cast<wint_t>(x)) ==
                                                         std::towupper(static_cast<wint_t>(y));
                                              });
}

std::wstring AsciiUpper(std::wstring text)
{
    // Only a to z change; other letters stay as they are, unlike the towupper comparisons.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c)
                   { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c; });
    return text;
}

} // namespace kdx
