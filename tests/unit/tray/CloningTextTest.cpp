// The Cloning balloon's text: as the format gives it while both names fit, each name cut as far as needed
// (never the closing quote) when they do not.
#include "tray/MainFrame.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

namespace
{

const std::wstring kPrefix = L"MAC Address of adapter \"";
const std::wstring kMiddle = L"\" has been replaced by MAC Address of \"";
const std::wstring kEnd = L"\".";

struct NamesCase
{
    size_t dock;
    size_t source;
    size_t dockShown; // characters of the name shown, the ellipsis included
    size_t sourceShown;
};

class CloningText : public ::testing::TestWithParam<NamesCase>
{
};

TEST_P(CloningText, KeepsBothNamesBetweenTheirQuotes)
{
    const NamesCase& c = GetParam();
    std::wstring dock(c.dock, L'D');
    std::wstring source(c.source, L'S');
    wchar_t text[kdx::kNotifyInfoSize];
    FormatCloningText(text, dock.c_str(), source.c_str());

    auto shown = [](const std::wstring& name, size_t length)
    { return length >= name.size() ? name : name.substr(0, length - 1) + L"\u2026"; };
    std::wstring expected =
        kPrefix + shown(dock, c.dockShown) + kMiddle + shown(source, c.sourceShown) + kEnd;
    EXPECT_EQ(std::wstring(text), expected);
    EXPECT_LE(std::wcslen(text), 255u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CloningText,
                         ::testing::Values(NamesCase{28, 40, 28, 40},     // the usual names: as formatted
                                           NamesCase{0, 0, 0, 0},         // names the service does not know
                                           NamesCase{95, 95, 95, 95},     // exactly fits: 255 characters
                                           NamesCase{100, 90, 100, 90},   // fits unevenly
                                           NamesCase{100, 100, 95, 95},   // both cut to half the room
                                           NamesCase{30, 300, 30, 160},   // the short one keeps all it has
                                           NamesCase{300, 30, 160, 30},   // either way round
                                           NamesCase{255, 255, 95, 95})); // the longest names a reply carries

TEST(CloningText, IsTheFormatsTextForTheServicesNames)
{
    wchar_t text[kdx::kNotifyInfoSize];
    FormatCloningText(text, L"Orvant USB 3.0 Dock Ethernet", L"Intel(R) Ethernet Connection (7) I219-LM");
    EXPECT_STREQ(text,
                 L"MAC Address of adapter \"Orvant USB 3.0 Dock Ethernet\" has been replaced by MAC Address "
                 L"of \"Intel(R) Ethernet Connection (7) I219-LM\".");
}

} // namespace
