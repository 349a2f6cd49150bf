/*
 * Checks the conversions between wide strings, UTF-16 units and UTF-8 bytes through table-driven
 * cases. Each call also reports, through an out-parameter, how many replacement characters it had
 * to emit. Valid text must pass unchanged and round-trip through UTF-8. Every value that is no
 * character, and every malformed sequence, becomes U+FFFD and adds to that count.
 */
#include "platform/sim/Utf16.h"

#include <gtest/gtest.h>

namespace kdx::sim
{
namespace
{

TEST(Utf16Test, WideToUtf16EncodesPairsAndReplacesNonCharacters)
{
    struct Case
    {
        std::wstring wide;
        std::u16string units;
        size_t invalid;
    };
    // Supplementary code points split into a pair: 0x1F600 minus 0x10000 is 0xF600, whose top ten
    // bits 0x3D give 0xD800+0x3D = 0xD83D and whose low ten bits 0x200 give 0xDC00+0x200 = 0xDE00;
    // 0x10FFFF, the last code point, gives the highest pair.
    const Case cases[] = {
        {L"", u"", 0},
        {L"ASCII", u"ASCII", 0},
        {L"Gr\u00FC\u00DFe \u65E5\u672C", u"Gr\u00FC\u00DFe \u65E5\u672C", 0},
        {std::wstring(1, static_cast<wchar_t>(0x1F600)), u"\xD83D\xDE00", 0},
        {std::wstring(1, static_cast<wchar_t>(0x10FFFF)), u"\xDBFF\xDFFF", 0},
        // A surrogate value is no character in UTF-32, nor is anything past U+10FFFF.
        {std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'},
         u"a\xFFFD"
         u"b",
         1},
        {std::wstring{static_cast<wchar_t>(0x110000), static_cast<wchar_t>(-1)}, u"\xFFFD\xFFFD", 2},
    };
    for (const Case& c : cases)
    {
        // Reset for each case so the comparison below sees only this call's replacements.
        size_t invalid = 0;
        EXPECT_EQ(WideToUtf16(c.wide, &invalid), c.units);
        EXPECT_EQ(invalid, c.invalid);
    }
}

TEST(Utf16Test, Utf16ToWideJoinsPairsAndReplacesLoneSurrogates)
{
    struct Case
    {
        std::u16string units;
        std::wstring wide;
        size_t invalid;
    };
    // Only a high surrogate immediately followed by a low one joins; any other unit costs one
    // replacement and the next unit is read afresh, so the 'z' after a lone high surrogate
    // survives.
    const Case cases[] = {
        {u"", L"", 0},
        {u"x\xD83D\xDE00y", std::wstring{L'x', static_cast<wchar_t>(0x1F600), L'y'}, 0},
        {u"\xD83D", L"\uFFFD", 1},             // high surrogate at the end
        {u"\xD83Dz", L"\uFFFDz", 1},           // high surrogate before a non-surrogate
        {u"\xDE00\xD83D", L"\uFFFD\uFFFD", 2}, // low before high is no pair
    };
    for (const Case& c : cases)
    {
        size_t invalid = 0;
        EXPECT_EQ(Utf16ToWide(c.units, &invalid), c.wide);
        EXPECT_EQ(invalid, c.invalid);
    }
}

TEST(Utf16Test, Utf8RoundTripsEveryLength)
{
    std::wstring text = L"A\u00E9\u20AC";
    text.push_back(static_cast<wchar_t>(0x10348));
    EXPECT_EQ(WideToUtf8(text), "A\xC3\xA9\xE2\x82\xAC\xF0\x90\x8D\x88");
    size_t invalid = 0;
    EXPECT_EQ(Utf8ToWide(WideToUtf8(text), &invalid), text);
    EXPECT_EQ(invalid, 0u);
}

TEST(Utf16Test, Utf8ToWideReplacesInvalidSequences)
{
    struct Case
    {
        std::string bytes;
        std::wstring wide;
        size_t invalid;
    };
    // Replacements follow the first byte that cannot continue a sequence: E0 needs a second byte
    // of at least A0, so E0 80 80 is a bad lead plus two stray continuations, three replacements,
    // while E2 82 is a valid but unfinished start and costs only one.
    const Case cases[] = {
        {"\xC0\x80", L"\uFFFD\uFFFD", 2},                     // overlong NUL: C0 is never a lead byte
        {"\xE0\x80\x80", L"\uFFFD\uFFFD\uFFFD", 3},           // overlong three-byte form
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD", 3},           // an encoded surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD", 4}, // past U+10FFFF
        {"\xF5", L"\uFFFD", 1},
        {"a\x80"
         "b",
         L"a\uFFFD"
         L"b",
         1},                        // stray continuation byte
        {"\xE2\x82", L"\uFFFD", 1}, // truncated at the end
        {"\xE2\x82"
         "A",
         L"\uFFFD"
         L"A",
         1}, // truncated before ASCII, which is kept
    };
    for (const Case& c : cases)
    {
        size_t invalid = 0;
        EXPECT_EQ(Utf8ToWide(c.bytes, &invalid), c.wide) << testing::PrintToString(c.bytes);
        EXPECT_EQ(invalid, c.invalid) << testing::PrintToString(c.bytes);
    }
}

TEST(Utf16Test, WideToUtf8ReplacesNonCharacters)
{
    size_t invalid = 0;
    EXPECT_EQ(WideToUtf8(std::wstring{L'a', static_cast<wchar_t>(0xDC00)}, &invalid), "a\xEF\xBF\xBD");
    EXPECT_EQ(invalid, 1u);
}

} // namespace
} // namespace kdx::sim
