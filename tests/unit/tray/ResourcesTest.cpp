// The tray's resources as the simulated desktop reads them from the resource script the Windows build
// compiles, and the icon files the script names.
#include "tray/TraySimProgram.h"
#include "tray/resources/Resource.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

using namespace kdx;

namespace
{

// TrayResources() hands back the resources parsed from the script, keyed by resource number. The
// menu under IDR_TRAY is a bar with a single popup, and the tray's items are that popup's
// children.
TEST(TrayResources, MenuHasItsItemsInOrderWithTheirStates)
{
    const auto& menus = TrayResources()->menus;
    ASSERT_EQ(menus.count(IDR_TRAY), 1u);
    const std::vector<sim::SimMenuItem>& bar = menus.at(IDR_TRAY);
    ASSERT_EQ(bar.size(), 1u);
    // The flags must equal kMfPopup exactly, so the popup entry carries no grey or other state of
    // its own.
    ASSERT_EQ(bar[0].flags, kMfPopup);
    const std::vector<sim::SimMenuItem>& items = bar[0].items;
    ASSERT_EQ(items.size(), 7u);
    struct Expected
    {
        uint32_t id;
        const wchar_t* text;
        uint32_t flags;
    };
    // Separators carry id 0 and empty text. Only About and Exit start with flags 0 (enabled);
    // every other command starts greyed until the tray learns the service's state.
    const Expected expected[] = {{32778, L"Enable", kMfGrayed},
                                 {32780, L"Disable", kMfGrayed},
                                 {0, L"", kMfSeparator},
                                 {32782, L"Check for updates...", kMfGrayed},
                                 {57664, L"About", 0},
                                 {0, L"", kMfSeparator},
                                 {57665, L"Exit", 0}};
    // items.size() was asserted to be 7 just above, so expected[i] stays in range; the streamed i
    // names the failing row.
    for (size_t i = 0; i < items.size(); ++i)
    {
        EXPECT_EQ(items[i].id, expected[i].id) << i;
        EXPECT_EQ(items[i].text, expected[i].text) << i;
        EXPECT_EQ(items[i].flags, expected[i].flags) << i;
    }
}

TEST(TrayResources, AboutBoxHasItsLayout)
{
    ASSERT_EQ(TrayResources()->dialogs.count(IDD_TRAY_ABOUT), 1u);
    const sim::SimDialogTemplate& about = TrayResources()->dialogs.at(IDD_TRAY_ABOUT);
    // The size and the control positions below are in dialog units, as the script states them, not
    // pixels.
    EXPECT_EQ(about.cx, 187);
    EXPECT_EQ(about.cy, 74);
    EXPECT_EQ(about.caption, L"About Orvant Clone MAC Address");
    EXPECT_EQ(about.fontName, L"MS Shell Dlg");
    EXPECT_EQ(about.fontSize, 8u);
    // A modal pop-up with caption and close button.
    EXPECT_EQ(about.style & (kWsPopup | kWsCaption | kWsSysMenu), kWsPopup | kWsCaption | kWsSysMenu);
    EXPECT_NE(about.style & 0x80u, 0u); // DS_MODALFRAME
    // Controls are compared in script order: text at the right, icon at the left, centred text
    // along the bottom.
    ASSERT_EQ(about.controls.size(), 3u);
    struct Expected
    {
        const wchar_t* kind;
        int32_t x, y, cx, cy;
    };
    const Expected expected[] = {
        {L"LTEXT", 55, 14, 125, 34}, {L"ICON", 19, 18, 20, 20}, {L"CTEXT", 7, 51, 173, 16}};
    for (size_t i = 0; i < 3; ++i)
    {
        const sim::SimDialogControl& control = about.controls[i];
        EXPECT_EQ(control.kind, expected[i].kind) << i;
        // Each of the three controls is checked to carry id -1.
        EXPECT_EQ(control.id, -1) << i;
        EXPECT_EQ(control.x, expected[i].x) << i;
        EXPECT_EQ(control.y, expected[i].y) << i;
        EXPECT_EQ(control.cx, expected[i].cx) << i;
        EXPECT_EQ(control.cy, expected[i].cy) << i;
    }
    // The two line breaks put a blank line between the name and the version line.
    EXPECT_EQ(about.controls[0].text, L"Orvant Clone MAC Address\n\nVersion: 1.01.024");
    // The ICON control's text holds an icon resource number, and 203 is one of the numbers the
    // icon-group test below expects.
    EXPECT_EQ(about.controls[1].text, L"203");
    // Only the presence of the centred line is checked, not its wording.
    EXPECT_FALSE(about.controls[2].text.empty());
}

TEST(TrayResources, TitleIsString128)
{
    // at() throws if IDR_FRAME has no string, which fails the test. The same number also names an
    // icon group in the test below.
    EXPECT_EQ(TrayResources()->strings.at(IDR_FRAME), L"Orvant MAC Address Cloning Tray App");
}

// The sizes of the images of an .ico file, each checked to be a 32-bit image.
std::vector<uint32_t> IconSizes(const std::string& path)
{
    // A file that cannot be opened yields no bytes, so the header check below reports it rather
    // than the loop reading anything.
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Icon files are little-endian: the low byte comes first. data.at() throws on a read past the
    // end, so a truncated file fails the test instead of reading stray memory.
    auto word = [&](size_t at) { return static_cast<uint32_t>(data.at(at) | (data.at(at + 1) << 8)); };
    // Two words, low word first: the bytes 20 00 00 00 give 32.
    auto dword = [&](size_t at) { return word(at) | (word(at + 2) << 16); };
    std::vector<uint32_t> sizes;
    // The 6-byte icon header holds a reserved 0, a type of 1 for icons (2 marks a cursor), and the
    // image count at offset 4.
    if (data.size() < 6 || word(0) != 0 || word(2) != 1)
    {
        ADD_FAILURE() << path << " is not an icon file";
        return sizes;
    }
    for (uint32_t i = 0; i < word(4); ++i)
    {
        // Each directory entry is 16 bytes and follows the header, so image 2's entry starts at 6
        // + 32 = 38.
        size_t entry = 6 + 16 * i;
        // One byte cannot hold 256, so a width byte of 0 stands for 256.
        uint32_t width = data.at(entry) == 0 ? 256 : data.at(entry);
        // The entry's bit count sits at offset 6; its byte size at offset 8 is not checked.
        EXPECT_EQ(word(entry + 6), 32u) << path << " image " << i << " is not 32-bit";
        // The entry's last dword is the offset of the image's data in the file.
        size_t image = dword(entry + 12);
        // biWidth lies 4 bytes into the header. The height is not compared, because the header's
        // height also counts the mask and is twice the icon's.
        EXPECT_EQ(dword(image + 4), width) << path; // its BITMAPINFOHEADER agrees
        EXPECT_EQ(word(image + 14), 32u) << path;
        // Widths are kept in directory order, so the expected lists below check the order as well
        // as the sizes.
        sizes.push_back(width);
    }
    return sizes;
}

TEST(TrayResources, IconGroupsHoldTheirSizes)
{
    // std::map iterates in ascending key order, so numbers comes out sorted whatever order the
    // script declares them in.
    const std::map<uint32_t, std::wstring>& icons = TrayResources()->icons;
    std::vector<uint32_t> numbers;
    for (const auto& [number, file] : icons)
    {
        numbers.push_back(number);
    }
    EXPECT_EQ(numbers, (std::vector<uint32_t>{128, 203, 205, 206, 207, 208}));
    for (const auto& [number, file] : icons)
    {
        // Each wchar_t is narrowed to a char on its own, so icon file names are expected to be
        // plain ASCII.
        std::string path =
            std::string(KDX_SOURCE_DIR) + "/tray/resources/" + std::string(file.begin(), file.end());
        std::vector<uint32_t> expected =
            number == IDR_FRAME ? std::vector<uint32_t>{32, 24, 16} : std::vector<uint32_t>{16, 24, 32, 48};
        EXPECT_EQ(IconSizes(path), expected) << path;
    }
}

} // namespace
