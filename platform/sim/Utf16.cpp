/*
 * Converts text between wstring and UTF-16 or UTF-8 in both directions. Invalid input is replaced
 * with kReplacementCharacter rather than rejected, and each replacement is counted through the
 * optional pInvalid pointer.
 */
#include "platform/sim/Utf16.h"

#include <cstdint>
#include <type_traits>

namespace kdx::sim
{

namespace
{
// The Unicode surrogate range, valid only as UTF-16 code units and never as a code point.
bool IsSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

// Unicode scalar values: anything up to U+10FFFF except surrogates.
bool IsScalar(char32_t c)
{
    return c <= 0x10FFFF && !IsSurrogate(c);
}

// A null pointer means the caller does not want the count.
void CountInvalid(size_t* pInvalid)
{
    if (pInvalid != nullptr)
    {
        ++*pInvalid;
    }
}

// wchar_t may be signed; registry data can hold any 32-bit pattern.
char32_t ToCodePoint(wchar_t c)
{
    return static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(c));
}
} // namespace

// Values that are not scalars become one replacement character each. Code points above U+FFFF
// become a surrogate pair.
std::u16string WideToUtf16(std::wstring_view text, size_t* pInvalid)
{
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t wc : text)
    {
        char32_t c = ToCodePoint(wc);
        if (!IsScalar(c))
        {
            CountInvalid(pInvalid);
            c = kReplacementCharacter;
        }
        if (c >= 0x10000)
        {
            // For example, U+1F600 becomes 0xF600 here, then 0xD800 + 0x3D = 0xD83D and 0xDC00 +
            // 0x200 = 0xDE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        }
        else
        {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// A high surrogate followed by a low one is combined into one code point. A lone low surrogate, or
// a high surrogate at the end or followed by something else, becomes one replacement character and
// counts as invalid.
std::wstring Utf16ToWide(std::u16string_view text, size_t* pInvalid)
{
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
        {
            char32_t low = text[++i];
            out.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
        }
        else if (IsSurrogate(unit))
        {
            CountInvalid(pInvalid);
            out.push_back(kReplacementCharacter);
        }
        else
        {
            out.push_back(static_cast<wchar_t>(unit));
        }
    }
    return out;
}

// Replacement happens as in WideToUtf16; each code point is then written as one to four bytes. For
// example, U+00E9 becomes 0xC3 0xA9.
std::string WideToUtf8(std::wstring_view text, size_t* pInvalid)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text)
    {
        char32_t c = ToCodePoint(wc);
        if (!IsScalar(c))
        {
            CountInvalid(pInvalid);
            c = kReplacementCharacter;
        }
        if (c < 0x80)
        {
            out.push_back(static_cast<char>(c));
        }
        else if (c < 0x800)
        {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        else if (c < 0x10000)
        {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        else
        {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Decodes one sequence per loop. Continuation bytes, 0xC0, 0xC1 and leads above 0xF4 are invalid
// as leads and take one replacement each.
std::wstring Utf8ToWide(std::string_view text, size_t* pInvalid)
{
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size())
    {
        uint8_t lead = static_cast<uint8_t>(text[i]);
        if (lead < 0x80)
        {
            out.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        size_t length = 0;
        char32_t c = 0;
        // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF up front.
        uint8_t low = 0x80;
        uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            length = 2;
            c = lead & 0x1F;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            c = lead & 0x0F;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            c = lead & 0x07;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        else
        {
            CountInvalid(pInvalid);
            out.push_back(kReplacementCharacter);
            ++i;
            continue;
        }
        size_t taken = 1;
        bool valid = true;
        // A sequence cut short by the end of the input also fails here, without reading past the
        // input.
        for (; taken < length; ++taken)
        {
            if (i + taken >= text.size())
            {
                valid = false;
                break;
            }
            uint8_t next = static_cast<uint8_t>(text[i + taken]);
            uint8_t min = taken == 1 ? low : 0x80;
            uint8_t max = taken == 1 ? high : 0xBF;
            if (next < min || next > max)
            {
                valid = false;
                break;
            }
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid)
        {
            CountInvalid(pInvalid);
            out.push_back(kReplacementCharacter);
            // Only the lead and the continuation bytes already accepted are skipped, so the
            // offending byte is decoded on its own. For example, E2 82 41 gives one replacement
            // followed by 'A'.
            i += taken;
            continue;
        }
        out.push_back(static_cast<wchar_t>(c));
        i += length;
    }
    return out;
}

} // namespace kdx::sim
