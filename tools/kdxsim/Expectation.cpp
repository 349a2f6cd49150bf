/*
 * Turns a story's expectation into words and tests it against the simulated notebook as it stands
 * now. DescribeExpectation and CheckExpectation switch on the same kinds: event-log text, an
 * adapter's MAC and enabled state, a Parameters value, and an adapter's NetworkAddress. Both yield
 * nothing for other kinds. Registry checks go through Found, which brings stored data to the form
 * an expectation uses, and CheckData, which compares it and says what was found instead.
 */
#include "tools/kdxsim/Expectation.h"

#include "platform/sim/Utf16.h"
#include "tools/kdxsim/LiveView.h"
#include "tools/kdxsim/Notebook.h"

#include <cstring>

namespace kdx::kdxsim
{

namespace
{

std::string Quoted(const std::wstring& text)
{
    return "\"" + sim::WideToUtf8(text) + "\"";
}

std::string AdapterName(sim::CSimNotebook& notebook, const std::wstring& instanceId)
{
    // An instance ID the notebook doesn't know is shown as the ID itself, quoted.
    std::optional<sim::SimAdapterState> adapter = notebook.Devices().Adapter(instanceId);
    return Quoted(adapter ? adapter->name : instanceId);
}

std::string MacText(const std::optional<std::wstring>& mac)
{
    return mac ? "MAC " + sim::WideToUtf8(*mac) : std::string("no MAC");
}

std::string DataText(const ExpectedData& data)
{
    if (std::holds_alternative<uint32_t>(data))
    {
        return std::to_string(std::get<uint32_t>(data));
    }
    if (std::holds_alternative<std::wstring>(data))
    {
        return Quoted(std::get<std::wstring>(data));
    }
    return "absent";
}

// Registry data as an expectation would name it: a DWORD as its number, text as the text up to its first
// terminator, anything else by type.
ExpectedData Found(const std::optional<sim::RegTreeValue>& value, std::string& otherType)
{
    if (!value)
    {
        return std::monostate();
    }
    // A DWORD counts as a number only when its data is exactly four bytes; any other size falls
    // through to the by-type report below.
    if (value->type == kRegDword && value->data.size() == sizeof(uint32_t))
    {
        uint32_t number;
        std::memcpy(&number, value->data.data(), sizeof(number));
        return number;
    }
    if (value->type == kRegSz || value->type == kRegExpandSz)
    {
        std::wstring text = sim::RegBytesToWide(value->data);
        // Stored text may end in a terminator, so "AB" followed by a null compares as "AB"; with
        // no terminator, find gives npos and the whole text is kept.
        return text.substr(0, text.find(L'\0'));
    }
    otherType =
        "data of type " + std::to_string(value->type) + " (" + std::to_string(value->data.size()) + " bytes)";
    return std::monostate();
}

std::optional<std::string> CheckData(const std::optional<sim::RegTreeValue>& value,
                                     const ExpectedData& expected)
{
    std::string otherType;
    ExpectedData found = Found(value, otherType);
    // Data of another type also comes back as monostate, so otherType must be checked too: without
    // it, such a value would pass an expectation of absent.
    if (otherType.empty() && found == expected)
    {
        return std::nullopt;
    }
    return "it is " + (otherType.empty() ? DataText(found) : otherType);
}

} // namespace

std::string DescribeExpectation(sim::CSimNotebook& notebook, const Expectation& expect)
{
    switch (expect.kind)
    {
        case EExpectKind::Event:
            return "an event containing " + Quoted(expect.text);
        case EExpectKind::NoEvent:
            return "no event containing " + Quoted(expect.text);
        case EExpectKind::Adapter:
        {
            std::string text = AdapterName(notebook, expect.adapter);
            if (expect.checkMac)
            {
                // Only the checked parts are named: with both, "Dock" has MAC X and is enabled;
                // with neither, just the quoted name.
                text += " has " + MacText(expect.mac);
            }
            if (expect.enabled)
            {
                text += std::string(expect.checkMac ? " and" : "") + " is " +
                        (*expect.enabled ? "enabled" : "disabled");
            }
            return text;
        }
        case EExpectKind::Value:
            return "Parameters value " + Quoted(expect.text) + " is " + DataText(expect.data);
        case EExpectKind::NetworkAddress:
            return "NetworkAddress of " + AdapterName(notebook, expect.adapter) + " is " +
                   DataText(expect.data);
        default:
            return {}; // the tray's: CTrayStory
    }
}

std::optional<std::string> CheckExpectation(sim::CSimNotebook& notebook, const Expectation& expect)
{
    switch (expect.kind)
    {
        case EExpectKind::Event:
        case EExpectKind::NoEvent:
        {
            // Records are searched oldest first, and the first whose text contains the expected
            // text anywhere decides the result.
            for (const sim::EventRecord& record : notebook.EventLog().Records())
            {
                if (record.text.find(expect.text) != std::wstring::npos)
                {
                    if (expect.kind == EExpectKind::NoEvent)
                    {
                        // For NoEvent, the failure names the first offending record with its time,
                        // as in seen at 12.000s: "...".
                        return "seen at " + FormatTimeInText(record.timeMs) + ": " + Quoted(record.text);
                    }
                    return std::nullopt;
                }
            }
            if (expect.kind == EExpectKind::Event)
            {
                return std::string("no such event so far");
            }
            return std::nullopt;
        }
        case EExpectKind::Adapter:
        {
            sim::SimAdapterState adapter = *notebook.Devices().Adapter(expect.adapter);
            // Expecting no MAC (an empty optional) holds only while the adapter has no current
            // MAC.
            bool macHolds = !expect.checkMac || adapter.currentMac == expect.mac;
            bool enabledHolds = !expect.enabled || adapter.enabled == *expect.enabled;
            if (macHolds && enabledHolds)
            {
                return std::nullopt;
            }
            // The failure states both the MAC and the enabled state, whichever were checked, and
            // marks an adapter that is not present.
            return "it has " + MacText(adapter.currentMac) + " and is " +
                   (adapter.enabled ? "enabled" : "disabled") + (adapter.present ? "" : " (absent)");
        }
        case EExpectKind::Value:
            return CheckData(notebook.Registry().ReadValue(ParametersKey(), expect.text), expect.data);
        case EExpectKind::NetworkAddress:
        {
            sim::SimAdapterState adapter = *notebook.Devices().Adapter(expect.adapter);
            // NetworkAddress is read from the adapter's class subkey, chosen by its classIndex,
            // not from Parameters.
            return CheckData(notebook.Registry().ReadValue(sim::CSimDevices::ClassSubkey(adapter.classIndex),
                                                           L"NetworkAddress"),
                             expect.data);
        }
        default:
            return std::nullopt; // the tray's: CTrayStory
    }
}

} // namespace kdx::kdxsim
