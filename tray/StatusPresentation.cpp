// What a status reply of the service looks like on the icon: tip, picture, balloon and the Enable and
// Disable commands.
#include "tray/MainFrame.h"

#include "platform/Text.h"

#include <algorithm>
#include <cwchar>
#include <string>

using namespace kdx;

namespace
{

struct CPresentation
{
    const wchar_t* tip;
    uint16_t icon;
    uint32_t balloonFlags;
    const wchar_t* balloonTitle;
    const wchar_t* balloonText; // null: the Cloning text, formatted with the adapters' names
    bool cloningOn;             // Disable can be chosen, Enable cannot
};

const CPresentation kDisabled = {L"Disabled.",
                                 IDI_DISABLED,
                                 kNiifWarning | kNiifRespectQuietTime,
                                 L"Warning!",
                                 L"Orvant Clone MAC Address is disabled.",
                                 false};
const CPresentation kCloning = {L"Enabled, cloning.", IDI_CLONING, kNiifInfo, L"Information:", nullptr, true};
const CPresentation kCableUnplugged = {
    L"Enabled, network cable unplugged.",   IDI_WAITING, kNiifWarning, L"Warning:",
    L"Orvant GbE network cable unplugged.", true};
const CPresentation kWaitingForAdapter = {L"Enabled, waiting for Orvant adapter.",
                                          IDI_WAITING,
                                          kNiifInfo,
                                          L"Information:",
                                          L"Orvant Clone MAC Address is waiting for adapter.",
                                          true};

constexpr wchar_t kCloningFormat[] =
    L"MAC Address of adapter \"%ls\" has been replaced by MAC Address of \"%ls\".";
// The format's own characters: the two names share what is left of the balloon's 255.
constexpr size_t kCloningFixed = sizeof(kCloningFormat) / sizeof(wchar_t) - 1 - 2 * 3;
static_assert(kCloningFixed == 65);
constexpr size_t kNamesRoom = kNotifyInfoSize - 1 - kCloningFixed;

// The name, or its beginning and an ellipsis in room characters; a surrogate pair is never split.
std::wstring Cut(const std::wstring& name, size_t room)
{
    if (name.size() <= room)
    {
        return name;
    }
    size_t keep = room - 1;
    if (keep > 0 && name[keep - 1] >= 0xD800 && name[keep - 1] <= 0xDBFF)
    {
        --keep;
    }
    return name.substr(0, keep) + L"\u2026";
}

} // namespace

void FormatCloningText(wchar_t (&text)[kNotifyInfoSize], const wchar_t* dockAdapterName,
                       const wchar_t* sourceAdapterName)
{
    std::wstring dock = dockAdapterName;
    std::wstring source = sourceAdapterName;
    size_t dockRoom = dock.size();
    size_t sourceRoom = source.size();
    if (dockRoom + sourceRoom > kNamesRoom)
    {
        // Each name keeps half the room, and a short one gives what it leaves to the other.
        size_t half = kNamesRoom / 2;
        dockRoom =
            dock.size() <= half ? dock.size() : std::max(half, kNamesRoom - std::min(source.size(), half));
        sourceRoom = kNamesRoom - dockRoom;
    }
    FormatBounded(text, kNotifyInfoSize, kCloningFormat, Cut(dock, dockRoom).c_str(),
                  Cut(source, sourceRoom).c_str());
}

void CMainFrame::ShowStatus(int32_t enabled, int32_t cloning, int32_t cableUnplugged,
                            const wchar_t* dockAdapterName, const wchar_t* sourceAdapterName)
{
    const CPresentation& state = enabled == 0          ? kDisabled
                                 : cloning != 0        ? kCloning
                                 : cableUnplugged != 0 ? kCableUnplugged
                                                       : kWaitingForAdapter;
    UIEnable(ID_TRAY_ENABLE, !state.cloningOn);
    UIEnable(ID_TRAY_DISABLE, state.cloningOn);
    UpdateTip(state.tip);
    UpdateIcon(state.icon);
    wchar_t text[kNotifyInfoSize];
    if (state.balloonText == nullptr)
    {
        FormatCloningText(text, dockAdapterName, sourceAdapterName);
    }
    else
    {
        CopyBounded(text, kNotifyInfoSize, state.balloonText);
    }
    if (m_bVerbose != 0)
    {
        ShowBalloon(state.balloonFlags, state.balloonTitle, text);
    }
}
