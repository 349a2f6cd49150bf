/*
 * Puts a backslash before each backslash and quote, so the text stays inside a WQL literal.
 */
#include "service/engine/WqlText.h"

std::wstring EscapeWqlString(std::wstring_view text)
{
    std::wstring escaped;
    escaped.reserve(text.size() + 8);
    for (wchar_t c : text)
    {
        if (c == L'\\' || c == L'\'')
        {
            escaped += L'\\';
        }
        escaped += c;
    }
    return escaped;
}
