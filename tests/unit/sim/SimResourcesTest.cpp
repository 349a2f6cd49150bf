// The reader of resource scripts: what it takes from a script and its header, and what it refuses.
#include "platform/sim/SimResources.h"
#include "platform/Desktop.h"

#include <gtest/gtest.h>

using namespace kdx;
using namespace kdx::sim;

namespace
{

// Defines IDR_MENU as 10, ID_GO as 40001 and IDC_STATIC as -1; the trailing comment and the
// negative number are both accepted.
constexpr char kHeader[] =
    "#pragma once\n#define IDR_MENU 10 // the menu\n#define ID_GO 40001\n#define IDC_STATIC -1\n";

TEST(SimResources, ReadsMenusDialogsStringsAndIcons)
{
    // The #include, LANGUAGE, block comment, VERSIONINFO and "1 24" lines parse without error;
    // nothing below inspects them.
    const char* script = R"(#include <windows.h>
#include "Resource.h"
LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US
/* an icon */ 5 ICON "icons/five.ico"
IDR_MENU MENU
BEGIN
    POPUP "Top"
    {
        MENUITEM "&Go", ID_GO, CHECKED, GRAYED
        MENUITEM SEPARATOR
        MENUITEM "Say ""hi""", 40002 INACTIVE
    }
END
7 DIALOGEX 1, 2, 30, 40
STYLE DS_MODALFRAME | WS_POPUP | 0x10
CAPTION "Box"
FONT 9, "Font", 400, 0, 0x1
BEGIN
    CTEXT "Line\nTwo", IDC_STATIC, 3, 4, 5, 6
    ICON 5, 12, 1, 2
    DEFPUSHBUTTON "OK", 1, 7, 8, 9, 10, WS_TABSTOP
    CONTROL 5, IDC_STATIC, "Static", SS_ICON | WS_CHILD, 11, 12, 13, 14
    CONTROL "Name", 3, "Edit", WS_TABSTOP, 1, 2, 3, 4, 0x200
END
STRINGTABLE
BEGIN
    IDR_MENU "Ten"
    11, "Eleven"
END
VS_VERSION_INFO VERSIONINFO
FILEVERSION 1, 2, 3, 4
BEGIN
    BLOCK "StringFileInfo"
    BEGIN
        VALUE "A", "B"
    END
END
1 24 "app.manifest"
)";
    SimResources resources = ParseResourceScript(script, kHeader);

    EXPECT_EQ(resources.icons.at(5), L"icons/five.ico");
    const std::vector<SimMenuItem>& bar = resources.menus.at(10);
    ASSERT_EQ(bar.size(), 1u);
    EXPECT_EQ(bar[0].text, L"Top");
    ASSERT_EQ(bar[0].items.size(), 3u);
    EXPECT_EQ(bar[0].items[0].id, 40001u);
    EXPECT_EQ(bar[0].items[0].text, L"&Go");
    // Options listed after the id are ORed into the item's flags.
    EXPECT_EQ(bar[0].items[0].flags, kMfChecked | kMfGrayed);
    EXPECT_EQ(bar[0].items[1].flags, kMfSeparator);
    EXPECT_EQ(bar[0].items[2].text, L"Say \"hi\"");
    // Doubled quotes collapse into one quote character, and INACTIVE maps to kMfDisabled.
    EXPECT_EQ(bar[0].items[2].flags, kMfDisabled);

    const SimDialogTemplate& dialog = resources.dialogs.at(7);
    EXPECT_EQ(dialog.x, 1);
    EXPECT_EQ(dialog.cy, 40);
    // DS_MODALFRAME and WS_POPUP resolve to 0x80 and 0x80000000 and are ORed with the literal
    // 0x10.
    EXPECT_EQ(dialog.style, 0x80u | 0x80000000u | 0x10u);
    EXPECT_EQ(dialog.caption, L"Box");
    EXPECT_EQ(dialog.fontName, L"Font");
    EXPECT_EQ(dialog.fontSize, 9u);
    ASSERT_EQ(dialog.controls.size(), 5u);
    // The \n escape in the script becomes a newline character.
    EXPECT_EQ(dialog.controls[0].text, L"Line\nTwo");
    // IDC_STATIC resolves through the header to -1.
    EXPECT_EQ(dialog.controls[0].id, -1);
    EXPECT_EQ(dialog.controls[1].kind, L"ICON");
    EXPECT_EQ(dialog.controls[1].text, L"5");
    EXPECT_EQ(dialog.controls[1].cx, 0); // no size given
    EXPECT_EQ(dialog.controls[2].cy, 10);
    EXPECT_EQ(dialog.controls[3].kind, L"ICON"); // a static control with SS_ICON
    EXPECT_EQ(dialog.controls[3].text, L"5");
    EXPECT_EQ(dialog.controls[3].cx, 13);
    EXPECT_EQ(dialog.controls[4].kind, L"Edit");
    EXPECT_EQ(dialog.controls[4].id, 3);

    // A string id may be a header name and may be followed by an optional comma.
    EXPECT_EQ(resources.strings.at(10), L"Ten");
    EXPECT_EQ(resources.strings.at(11), L"Eleven");
}

struct RefusedCase
{
    const char* script;
    const char* header;
    const char* error;
};

class SimResourcesRefused : public ::testing::TestWithParam<RefusedCase>
{
};

TEST_P(SimResourcesRefused, NamesTheFileLineAndProblem)
{
    const RefusedCase& c = GetParam();
    try
    {
        // The four-argument form supplies the file names that appear in each message, as in
        // "app.rc:3:".
        ParseResourceScript(c.script, c.header, "app.rc", "Resource.h");
        FAIL() << "accepted";
    }
    catch (const CResourceScriptError& error)
    {
        EXPECT_STREQ(error.what(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimResourcesRefused,
    ::testing::Values(
        RefusedCase{"1 MENU\nBEGIN\n MENUITEM \"x\", ID_NOWHERE\nEND\n", "",
                    "app.rc:3: unknown name \"ID_NOWHERE\""},
        RefusedCase{"1 ICON \"open\n", "", "app.rc:1: a string is not closed on its line"},
        RefusedCase{"1 BITMAP \"b.bmp\"\n", "", "app.rc:1: resource type \"BITMAP\" is not understood"},
        RefusedCase{"", "#ifdef X\n",
                    "Resource.h:1: only #define NAME NUMBER, #include and #pragma are understood"},
        RefusedCase{"", "#define A B\n", "Resource.h:1: #define A is not a number"},
        RefusedCase{"", "int x;\n", "Resource.h:1: a header holds only directives"},
        RefusedCase{"STRINGTABLE\nBEGIN\n 1 \"a\"\n 1 \"b\"\nEND\n", "",
                    "app.rc:4: string 1 is defined twice"},
        RefusedCase{"0 ICON \"a.ico\"\n", "", "app.rc:1: resource number 0 is out of range"},
        RefusedCase{"1 DIALOGEX 0, 0, 1, 1\nBEGIN\n COMBOBOX 1, 2, 3, 4, 5\nEND\n", "",
                    "app.rc:3: control \"COMBOBOX\" is not understood"}));

} // namespace
