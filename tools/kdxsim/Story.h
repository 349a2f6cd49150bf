// The story file: what happens to the notebook and when, and what must hold at given times
// (docs/kdxsim.md describes the format).
#pragma once

#include "tools/kdxsim/Machine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kdx::kdxsim
{

enum class EAction
{
    Install,
    Uninstall,
    Start,
    Stop,
    Crash,
    Dock,
    Undock,
    Plug,
    Unplug,
    Suspend,
    Resume,
    Enable,
    Disable,
    TrayStart,
    TrayMenu,
    TrayChoose,
    TrayEscape,
    BalloonClick,
    BalloonTimeout,
    SignOut,       // the user at the console signs out: the session's programs end without their own shutdown
    Status,        // kdxctl status, from a client process of an account
    EnableCloning, // kdxctl enable
    DisableCloning, // kdxctl disable
    CheckUpdates,   // kdxctl check-updates
    SignIn,         // a user signs in at the console
    Updater,        // how update.exe's next runs end
    Expect,
};

// The name a story gives the action ("install").
std::string_view ActionName(EAction action);

enum class EExpectKind
{
    Event,          // a record whose text contains the text has been seen
    NoEvent,        // no record whose text contains the text has been seen
    Adapter,        // the adapter's current MAC and/or enabled state
    Value,          // a value of the service's Parameters key
    NetworkAddress, // NetworkAddress in the adapter's class subkey
    TrayTip,        // the tray icon's tip
    TrayIcon,       // the tray icon's picture number
    Balloon,        // the last balloon the tray icon showed (or none)
    MenuItem,       // an item's state as the tray's menu last opened
    TrayExit,       // the tray application has ended with an exit code
    DuplicateMac,   // two running adapters shared a MAC address for at most that long so far
};

// Expected registry data: absent, a REG_DWORD, or text (REG_SZ or REG_EXPAND_SZ).
using ExpectedData = std::variant<std::monostate, uint32_t, std::wstring>;

struct Expectation
{
    EExpectKind kind = EExpectKind::Event;
    std::wstring text;    // Event, NoEvent: the text; Value: the value name
    std::wstring adapter; // Adapter, NetworkAddress: the instance ID
    bool checkMac = false;
    std::optional<std::wstring> mac; // the current MAC; nothing: the driver does not run
    std::optional<bool> enabled;
    ExpectedData data;
    uint32_t number = 0;               // TrayIcon, TrayExit, DuplicateMac (ms); Balloon: the flags
    std::optional<std::wstring> title; // Balloon: the title; nothing: no balloon (text unused)
};

// What a status step expects the service to answer: each of the five values is checked when given.
struct StatusExpectation
{
    std::optional<int32_t> enabled;
    std::optional<int32_t> cloning;
    std::optional<int32_t> cableUnplugged;
    std::optional<std::wstring> dockAdapterName;
    std::optional<std::wstring> sourceAdapterName;
};

struct StoryStep
{
    size_t number = 0; // 1 for the first step
    uint32_t line = 0;
    int64_t atMs = 0;
    EAction action = EAction::Install;
    std::wstring adapter;           // Dock, Undock, Plug, Unplug, Enable, Disable
    std::vector<std::wstring> args; // Start
    std::wstring item;              // TrayChoose: the menu item's text
    Expectation expect;             // Expect
    std::wstring account;           // Status, EnableCloning, DisableCloning, CheckUpdates, SignIn
    uint32_t callStatus = 0;        // the same: the status the call must end with
    StatusExpectation status;       // Status
    uint32_t exitCode = 0;          // Updater
    int64_t durationMs = 0;         // Updater
};

// Whether the action is a call of the control channel (made through kdxctl).
bool IsChannelCall(EAction action);

struct Story
{
    std::string fileName;
    std::vector<StoryStep> steps; // in time order
};

// Reads a story from JSON text; every adapter it names must be the machine's. A problem throws CInputError
// naming fileName and the line.
Story ParseStory(std::string_view text, const std::string& fileName, const Machine& machine);
Story LoadStory(const std::filesystem::path& file, const Machine& machine);

} // namespace kdx::kdxsim
