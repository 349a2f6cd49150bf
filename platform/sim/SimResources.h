// The resources of a simulated program's module, read from the program's own resource script (.rc) and the
// header of its resource numbers: the same definitions the Windows build compiles, so that the menus,
// dialogs and strings the simulated desktop shows are never a second copy.
//
// The reader understands the part of the resource-script language the programs use: `#define NAME NUMBER`
// in the header; in the script ICON, MENU (POPUP, MENUITEM with GRAYED, INACTIVE, CHECKED, MENUITEM
// SEPARATOR), DIALOG and DIALOGEX (STYLE, EXSTYLE, CAPTION, FONT; LTEXT, CTEXT, RTEXT, ICON, PUSHBUTTON,
// DEFPUSHBUTTON and CONTROL controls; a static control with SS_ICON reads as ICON), STRINGTABLE, and
// statements it passes over: LANGUAGE, VERSIONINFO blocks, and resources of a numbered type (a manifest).
// Resource numbers are numbers or names from the header; styles are `|`-joined numbers and the window, dialog
// and static-control style names the scripts use. Anything else is refused with its line.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kdx::sim
{

struct SimMenuItem
{
    uint32_t id = 0;                // the command; 0 for separators and popups
    std::wstring text;              // empty for separators
    uint32_t flags = 0;             // kMfGrayed, kMfDisabled, kMfChecked, kMfSeparator, kMfPopup
    std::vector<SimMenuItem> items; // a popup's items
};

struct SimDialogControl
{
    // L"LTEXT", L"CTEXT", L"RTEXT", L"ICON", L"PUSHBUTTON", L"DEFPUSHBUTTON", or a CONTROL's class
    std::wstring kind;
    std::wstring text; // the text; for ICON the icon's number as text
    int32_t id = -1;
    int32_t x = 0;
    int32_t y = 0;
    int32_t cx = 0;
    int32_t cy = 0;
};

struct SimDialogTemplate
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t cx = 0; // dialog units
    int32_t cy = 0;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    std::wstring caption;
    std::wstring fontName;
    uint32_t fontSize = 0;
    std::vector<SimDialogControl> controls;
};

struct SimResources
{
    std::map<uint32_t, std::wstring> icons;             // number -> the icon file the script names
    std::map<uint32_t, std::vector<SimMenuItem>> menus; // number -> the menu bar's items
    std::map<uint32_t, SimDialogTemplate> dialogs;
    std::map<uint32_t, std::wstring> strings;
};

class CResourceScriptError : public std::runtime_error
{
  public:
    CResourceScriptError(const std::string& file, uint32_t line, const std::string& what)
        : std::runtime_error(file + ":" + std::to_string(line) + ": " + what)
    {
    }
};

// Reads a script (UTF-8) and the header of its numbers; scriptName and headerName name them in errors.
SimResources ParseResourceScript(std::string_view script, std::string_view header,
                                 const std::string& scriptName = "script",
                                 const std::string& headerName = "header");

} // namespace kdx::sim
