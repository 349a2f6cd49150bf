// Text formatted into the system's fixed buffers is cut, never overrun.
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <string>

using namespace kdx;

// FormatBounded returns the number of characters written, not counting the terminator. With
// capacity 6, "abcdef-42" becomes the five characters "abcde" plus a terminator.
TEST(TextTest, FormatBoundedCutsAtCapacityAndTerminates)
{
    wchar_t buffer[8];
    // Every slot is filled with # so that any write past the given capacity would show.
    wmemset(buffer, L'#', 8);
    EXPECT_EQ(FormatBounded(buffer, 6, L"%ls-%d", L"abcdef", 42), 5u);
    EXPECT_STREQ(buffer, L"abcde");
    EXPECT_EQ(buffer[6], L'#'); // nothing written past the capacity

    // "0x00001234" is 10 characters; capacity 8 keeps seven of them plus the terminator.
    EXPECT_EQ(FormatBounded(buffer, 8, L"0x%08X", 0x1234u), 7u);
    EXPECT_STREQ(buffer, L"0x00001");
}

TEST(TextTest, LongTextsAreFormattedWhole)
{
    std::wstring name(3000, L'n');
    // FormatString grows to fit, so 3000 characters come back whole.
    std::wstring text = FormatString(L"Adapter \"%ls\" has been arrived.", name.c_str());
    EXPECT_EQ(text, L"Adapter \"" + name + L"\" has been arrived.");
    wchar_t buffer[256];
    // The same text in a 256-slot buffer keeps 255 characters and the terminator.
    EXPECT_EQ(FormatBounded(buffer, 256, L"Adapter \"%ls\" has been arrived.", name.c_str()), 255u);
    EXPECT_EQ(std::wstring(buffer), text.substr(0, 255));
}

TEST(TextTest, CopyBoundedAndCaseRules)
{
    wchar_t buffer[4];
    // Capacity 4 copies three characters and terminates. A null source yields an empty string and
    // 0.
    EXPECT_EQ(CopyBounded(buffer, 4, L"KDXSVC64"), 3u);
    EXPECT_STREQ(buffer, L"KDX");
    EXPECT_EQ(CopyBounded(buffer, 4, nullptr), 0u);
    EXPECT_STREQ(buffer, L"");

    // Equality ignores letter case but not length. AsciiUpper changes only the letters, leaving
    // digits and punctuation as they are.
    EXPECT_TRUE(EqualsIgnoreCase(L"usb\\vid_17e9&pid_4306\\1", L"USB\\VID_17E9&PID_4306\\1"));
    EXPECT_FALSE(EqualsIgnoreCase(L"USB\\A", L"USB\\AB"));
    EXPECT_EQ(AsciiUpper(L"usb\\vid_17e9&pid_4306&rev_0001"), L"USB\\VID_17E9&PID_4306&REV_0001");
}
