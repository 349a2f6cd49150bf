/*
 * Turns a story's JSON text into a Story and checks it against the machine along the way.
 * ParseStory walks the "steps" array and hands each element to ReadStep. ReadStep reads "at" and
 * "do" and then the keys that action takes, passing expect steps to ReadExpectation and channel
 * calls to ReadChannelCall. Each problem is reported through the CJsonFile at the JSON pointer of
 * the value at fault, so the message names the exact place in the file. Adapter ids are resolved
 * against the machine, and steps may not go back in time.
 */
#include "tools/kdxsim/Story.h"

#include "platform/Text.h"
#include "platform/sim/SimSecurity.h"
#include "platform/sim/Utf16.h"
#include "tools/kdxsim/JsonFile.h"

#include <array>
#include <utility>

namespace kdx::kdxsim
{

namespace
{

constexpr int64_t kLatestMs = 1000000000; // about eleven days: no story runs longer

// The order of this table matters: the unknown-action message lists the names in this order, and
// ActionName searches it to turn a value back into its name.
constexpr std::array<std::pair<std::string_view, EAction>, 27> kActions = {{
    {"install", EAction::Install},
    {"uninstall", EAction::Uninstall},
    {"start", EAction::Start},
    {"stop", EAction::Stop},
    {"crash", EAction::Crash},
    {"dock", EAction::Dock},
    {"undock", EAction::Undock},
    {"plug", EAction::Plug},
    {"unplug", EAction::Unplug},
    {"suspend", EAction::Suspend},
    {"resume", EAction::Resume},
    {"enable", EAction::Enable},
    {"disable", EAction::Disable},
    {"tray-start", EAction::TrayStart},
    {"tray-menu", EAction::TrayMenu},
    {"tray-choose", EAction::TrayChoose},
    {"tray-escape", EAction::TrayEscape},
    {"sign-out", EAction::SignOut},
    {"balloon-click", EAction::BalloonClick},
    {"balloon-timeout", EAction::BalloonTimeout},
    {"status", EAction::Status},
    {"enable-cloning", EAction::EnableCloning},
    {"disable-cloning", EAction::DisableCloning},
    {"check-updates", EAction::CheckUpdates},
    {"sign-in", EAction::SignIn},
    {"updater", EAction::Updater},
    {"expect", EAction::Expect},
}};

// The notebook's accounts.
constexpr const wchar_t* kAccounts[] = {sim::kSimLocalSystem, sim::kSimLocalService, sim::kSimNetworkService,
                                        sim::kSimConsoleUser};

// The values a status step may expect, as kdxctl names them.
constexpr std::array<std::string_view, 5> kStatusValues = {"Enabled", "Cloning", "CableUnplugged",
                                                           "DockAdapterName", "SourceAdapterName"};

// The order of this table decides which key a two-form expect step is blamed on. "at" and "do" are
// not in it, so they never count as a form.
constexpr std::array<std::pair<std::string_view, EExpectKind>, 11> kExpectKinds = {{
    {"event", EExpectKind::Event},
    {"no_event", EExpectKind::NoEvent},
    {"adapter", EExpectKind::Adapter},
    {"value", EExpectKind::Value},
    {"network_address", EExpectKind::NetworkAddress},
    {"tray_tip", EExpectKind::TrayTip},
    {"tray_icon", EExpectKind::TrayIcon},
    {"balloon", EExpectKind::Balloon},
    {"menu_item", EExpectKind::MenuItem},
    {"tray_exit", EExpectKind::TrayExit},
    {"duplicate_mac_ms", EExpectKind::DuplicateMac},
}};

// These are the six actions whose step must carry an "adapter" key.
bool NamesAdapter(EAction action)
{
    return action == EAction::Dock || action == EAction::Undock || action == EAction::Plug ||
           action == EAction::Unplug || action == EAction::Enable || action == EAction::Disable;
}

EAction ReadAction(const CJsonFile& file, const JsonPointer& at)
{
    std::string name = file.String(at);
    std::string known;
    for (const auto& [actionName, action] : kActions)
    {
        if (actionName == name)
        {
            return action;
        }
        // The list of known names is built while searching. It is complete only when no name
        // matched, which is the one case that uses it.
        known += (known.empty() ? "" : ", ") + std::string(actionName);
    }
    file.Fail(at, "unknown action \"" + name + "\" (known: " + known + ")");
}

std::wstring ReadAdapterId(const CJsonFile& file, const JsonPointer& at, const Machine& machine)
{
    // A name the machine does not have is refused here, at the pointer of the value that named it.
    std::wstring id = sim::Utf8ToWide(file.String(at));
    const sim::SimAdapterConfig* adapter = machine.FindAdapter(id);
    if (adapter == nullptr)
    {
        file.Fail(at, "the machine has no adapter \"" + sim::WideToUtf8(id) + "\"");
    }
    return adapter->instanceId; // as the machine spells it
}

ExpectedData ReadData(const CJsonFile& file, const JsonPointer& at, bool textOnly)
{
    // Null becomes no data (monostate) and a string becomes wide text. Any other value passes only
    // as a whole number from 0 to 0xFFFFFFFF; for example, 1.5 or true is refused with its JSON
    // type name.
    const Json& value = file.At(at);
    if (value.is_null())
    {
        return std::monostate();
    }
    if (value.is_string())
    {
        return sim::Utf8ToWide(value.get<std::string>());
    }
    // With textOnly, any non-text value is refused before the integer check can accept it.
    if (textOnly)
    {
        file.Fail(at, "\"data\" must be text or null, not " + std::string(value.type_name()));
    }
    if (!value.is_number_integer())
    {
        file.Fail(at, "\"data\" must be a whole number, text or null, not " + std::string(value.type_name()));
    }
    return static_cast<uint32_t>(file.Integer(at, 0, 0xFFFFFFFF));
}

Expectation ReadExpectation(const CJsonFile& file, const JsonPointer& at, const Machine& machine)
{
    const Json& step = file.At(at);
    std::optional<std::pair<std::string_view, EExpectKind>> form;
    // Every table key is tried, not only the first one found, so a second form key anywhere in the
    // step is an error. For example, with "event" and "tray_tip" both present, the message is
    // placed at "tray_tip" and names the two keys in table order.
    for (const auto& candidate : kExpectKinds)
    {
        if (!step.contains(std::string(candidate.first)))
        {
            continue;
        }
        if (form)
        {
            file.Fail(at / std::string(candidate.first), "an expect step checks one thing, not \"" +
                                                             std::string(form->first) + "\" and \"" +
                                                             std::string(candidate.first) + "\" together");
        }
        form = candidate;
    }
    if (!form)
    {
        file.Fail(at, "an expect step needs one of \"event\", \"no_event\", \"adapter\", \"value\", "
                      "\"network_address\", \"tray_tip\", \"tray_icon\", \"balloon\", \"menu_item\", "
                      "\"tray_exit\", \"duplicate_mac_ms\"");
    }

    Expectation expect;
    expect.kind = form->second;
    switch (expect.kind)
    {
        case EExpectKind::Event:
        case EExpectKind::NoEvent:
            // RequireObject is given the keys this form may carry alongside "at" and "do".
            file.RequireObject(at, {"at", "do", form->first});
            expect.text = sim::Utf8ToWide(file.String(at / std::string(form->first)));
            break;
        case EExpectKind::Adapter:
            file.RequireObject(at, {"at", "do", "adapter", "mac", "enabled"});
            expect.adapter = ReadAdapterId(file, at / "adapter", machine);
            if (!step.contains("mac") && !step.contains("enabled"))
            {
                file.Fail(at, "an adapter expectation needs \"mac\" or \"enabled\" (or both)");
            }
            // A "mac" key that is present always sets checkMac. Only a non-null value is parsed,
            // so null leaves mac empty while the check stays on.
            if (step.contains("mac"))
            {
                expect.checkMac = true;
                if (!step["mac"].is_null())
                {
                    std::string mac = file.String(at / "mac");
                    expect.mac = ParseMac(mac);
                    if (!expect.mac)
                    {
                        file.Fail(at / "mac", "\"mac\" must be six pairs of hexadecimal digits with colons, "
                                              "or null, not \"" +
                                                  mac + "\"");
                    }
                }
            }
            // "enabled" is read only when given, so an adapter expectation may check the MAC, the
            // enabled state, or both.
            if (step.contains("enabled"))
            {
                expect.enabled = file.Bool(at / "enabled");
            }
            break;
        case EExpectKind::Value:
            file.RequireObject(at, {"at", "do", "value", "data"});
            expect.text = sim::Utf8ToWide(file.String(at / "value"));
            // "data" must be present, but it may be null, which becomes no data.
            file.Require(at, "data");
            expect.data = ReadData(file, at / "data", false);
            break;
        case EExpectKind::NetworkAddress:
            file.RequireObject(at, {"at", "do", "network_address", "data"});
            expect.adapter = ReadAdapterId(file, at / "network_address", machine);
            file.Require(at, "data");
            expect.data = ReadData(file, at / "data", true);
            break;
        case EExpectKind::TrayTip:
            file.RequireObject(at, {"at", "do", "tray_tip"});
            expect.text = sim::Utf8ToWide(file.String(at / "tray_tip"));
            break;
        case EExpectKind::TrayIcon:
            file.RequireObject(at, {"at", "do", "tray_icon"});
            // Tray icon numbers run from 1 to 0xFFFF, so zero is refused.
            expect.number = static_cast<uint32_t>(file.Integer(at / "tray_icon", 1, 0xFFFF));
            break;
        case EExpectKind::DuplicateMac:
            file.RequireObject(at, {"at", "do", "duplicate_mac_ms"});
            // The duplicate-MAC duration is in milliseconds, from 0 up to 0xFFFFFFFF.
            expect.number = static_cast<uint32_t>(file.Integer(at / "duplicate_mac_ms", 0, 0xFFFFFFFF));
            break;
        case EExpectKind::TrayExit:
            file.RequireObject(at, {"at", "do", "tray_exit"});
            expect.number = static_cast<uint32_t>(file.Integer(at / "tray_exit", 0, 0xFFFFFFFF));
            break;
        case EExpectKind::Balloon:
            file.RequireObject(at, {"at", "do", "balloon"});
            // A null "balloon" leaves number, title and text at their defaults. Otherwise all
            // three keys must be present, and flags must fall within 0 to 0xFF.
            if (!step["balloon"].is_null())
            {
                JsonPointer balloon = at / "balloon";
                file.RequireObject(balloon, {"flags", "title", "text"});
                for (const char* key : {"flags", "title", "text"})
                {
                    file.Require(balloon, key);
                }
                expect.number = static_cast<uint32_t>(file.Integer(balloon / "flags", 0, 0xFF));
                expect.title = sim::Utf8ToWide(file.String(balloon / "title"));
                expect.text = sim::Utf8ToWide(file.String(balloon / "text"));
            }
            break;
        case EExpectKind::MenuItem:
            // A menu-item expectation always gives "enabled", unlike the adapter form, where it is
            // optional.
            file.RequireObject(at, {"at", "do", "menu_item", "enabled"});
            expect.text = sim::Utf8ToWide(file.String(at / "menu_item"));
            file.Require(at, "enabled");
            expect.enabled = file.Bool(at / "enabled");
            break;
    }
    return expect;
}

// A channel call: the account (the console user when none is named), the status the call must end with, and
// for a status step the values expected (all five when the call must succeed).
// The account a step names; the notebook's owner when it names none.
void ReadAccount(const CJsonFile& file, const JsonPointer& at, StoryStep& step)
{
    // The console user is the default when "account" is absent.
    step.account = sim::kSimConsoleUser;
    if (!file.Has(at, "account"))
    {
        return;
    }
    std::string name = file.String(at / "account");
    // The account is cleared first, so an empty account afterwards means no name matched; the
    // comparison ignores case.
    step.account.clear();
    for (const wchar_t* known : kAccounts)
    {
        if (EqualsIgnoreCase(sim::Utf8ToWide(name), known))
        {
            step.account = known;
        }
    }
    if (step.account.empty())
    {
        file.Fail(at / "account", "the notebook has no account \"" + name +
                                      "\" (it has SYSTEM, LOCAL SERVICE, NETWORK SERVICE and User)");
    }
}

void ReadChannelCall(const CJsonFile& file, const JsonPointer& at, StoryStep& step)
{
    if (step.action == EAction::Status)
    {
        file.RequireObject(at, {"at", "do", "account", "call_status", "expect"});
    }
    else
    {
        file.RequireObject(at, {"at", "do", "account", "call_status"});
    }
    ReadAccount(file, at, step);
    // Without "call_status", the step keeps the call status it was built with.
    if (file.Has(at, "call_status"))
    {
        step.callStatus = static_cast<uint32_t>(file.Integer(at / "call_status", 0, 0xFFFFFFFF));
    }
    if (step.action != EAction::Status)
    {
        return;
    }
    // A failing call may still carry "expect" to check the values it does answer; in that case any
    // subset of the five may be given.
    if (step.callStatus != 0 && !file.Has(at, "expect"))
    {
        return; // a failing call answers no values
    }
    file.Require(at, "expect");
    const JsonPointer expect = at / "expect";
    file.RequireObject(expect,
                       {"Enabled", "Cloning", "CableUnplugged", "DockAdapterName", "SourceAdapterName"});
    // Only a call expected to succeed (call status 0) must give all five values.
    for (std::string_view name : kStatusValues)
    {
        if (step.callStatus == 0)
        {
            file.Require(expect, std::string(name));
        }
    }
    // The helpers set only the values that are present, so absent ones stay unset. Numbers must
    // fit in int32.
    auto number = [&](const char* name, std::optional<int32_t>& value)
    {
        if (file.Has(expect, name))
        {
            value = static_cast<int32_t>(file.Integer(expect / name, INT32_MIN, INT32_MAX));
        }
    };
    auto text = [&](const char* name, std::optional<std::wstring>& value)
    {
        if (file.Has(expect, name))
        {
            value = sim::Utf8ToWide(file.String(expect / name, true));
        }
    };
    number("Enabled", step.status.enabled);
    number("Cloning", step.status.cloning);
    number("CableUnplugged", step.status.cableUnplugged);
    text("DockAdapterName", step.status.dockAdapterName);
    text("SourceAdapterName", step.status.sourceAdapterName);
}

StoryStep ReadStep(const CJsonFile& file, const JsonPointer& at, const Machine& machine)
{
    if (!file.At(at).is_object())
    {
        file.RequireObject(at, {}); // reports what it is instead
    }
    StoryStep step;
    // The step's line in the file is kept so that a failure can point back to it.
    step.line = file.Line(at);
    file.Require(at, "at");
    // "at" is in milliseconds, from 0 to kLatestMs.
    step.atMs = file.Integer(at / "at", 0, kLatestMs);
    file.Require(at, "do");
    step.action = ReadAction(file, at / "do");

    // The order of this chain decides which keys a step may carry; an action not matched here may
    // carry only "at" and "do".
    if (step.action == EAction::Expect)
    {
        step.expect = ReadExpectation(file, at, machine);
    }
    else if (NamesAdapter(step.action))
    {
        file.RequireObject(at, {"at", "do", "adapter"});
        file.Require(at, "adapter");
        step.adapter = ReadAdapterId(file, at / "adapter", machine);
    }
    else if (step.action == EAction::TrayChoose)
    {
        file.RequireObject(at, {"at", "do", "item"});
        file.Require(at, "item");
        step.item = sim::Utf8ToWide(file.String(at / "item"));
    }
    else if (IsChannelCall(step.action))
    {
        ReadChannelCall(file, at, step);
    }
    else if (step.action == EAction::SignIn)
    {
        file.RequireObject(at, {"at", "do", "account"});
        ReadAccount(file, at, step);
    }
    else if (step.action == EAction::Updater)
    {
        // "exit_code" is required, while "duration_ms" is optional and bounded like "at".
        file.RequireObject(at, {"at", "do", "exit_code", "duration_ms"});
        file.Require(at, "exit_code");
        step.exitCode = static_cast<uint32_t>(file.Integer(at / "exit_code", 0, 0xFFFFFFFF));
        if (file.Has(at, "duration_ms"))
        {
            step.durationMs = file.Integer(at / "duration_ms", 0, kLatestMs);
        }
    }
    else if (step.action == EAction::Start)
    {
        file.RequireObject(at, {"at", "do", "args"});
        // "args" is optional. When present it must be an array whose elements are all strings,
        // kept in their order.
        if (file.Has(at, "args"))
        {
            const Json& args = file.RequireArray(at / "args");
            for (size_t i = 0; i < args.size(); ++i)
            {
                step.args.push_back(sim::Utf8ToWide(file.String(at / "args" / i)));
            }
        }
    }
    else
    {
        file.RequireObject(at, {"at", "do"});
    }
    return step;
}

} // namespace

bool IsChannelCall(EAction action)
{
    // These are the four actions that go over the channel, so they take "account" and
    // "call_status".
    return action == EAction::Status || action == EAction::EnableCloning ||
           action == EAction::DisableCloning || action == EAction::CheckUpdates;
}

std::string_view ActionName(EAction action)
{
    for (const auto& [name, candidate] : kActions)
    {
        if (candidate == action)
        {
            return name;
        }
    }
    // "?" is returned for a value that no entry in kActions carries.
    return "?";
}

Story ParseStory(std::string_view text, const std::string& fileName, const Machine& machine)
{
    CJsonFile file(text, fileName);
    const JsonPointer root;
    // The root may hold only "steps", which must be present and must be an array.
    file.RequireObject(root, {"steps"});
    file.Require(root, "steps");
    const Json& steps = file.RequireArray(JsonPointer("/steps"));

    Story story;
    story.fileName = fileName;
    for (size_t i = 0; i < steps.size(); ++i)
    {
        JsonPointer at = JsonPointer("/steps") / i;
        StoryStep step = ReadStep(file, at, machine);
        // Step numbers count from 1, in array order.
        step.number = i + 1;
        // Equal times are allowed; only going back fails. For example, a step at 500 after one at
        // 1000 is refused at its "at".
        if (!story.steps.empty() && step.atMs < story.steps.back().atMs)
        {
            file.Fail(at / "at", "\"at\" " + std::to_string(step.atMs) +
                                     " comes before the previous step's " +
                                     std::to_string(story.steps.back().atMs) + ": steps go in time order");
        }
        story.steps.push_back(std::move(step));
    }
    return story;
}

Story LoadStory(const std::filesystem::path& file, const Machine& machine)
{
    // The path, as text, names the file in every message.
    return ParseStory(ReadInputFile(file), file.string(), machine);
}

} // namespace kdx::kdxsim
