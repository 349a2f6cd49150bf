/*
 * The kdxctl command line: it splits the process's own command line into words, picks one of
 * status, enable, disable or check-updates, and sends it to the service through a
 * CServiceControlClient over a fresh CRpcClient built from the platform. Results go to stdout.
 * Failures go to stderr as the text from FailureMessage, and the RPC status becomes the exit code.
 * Help prints the usage and returns 0; any other form of the words prints the usage to stderr and
 * returns kExitUsage.
 */
#include "tools/kdxctl/KdxCtl.h"

#include "platform/Text.h"
#include "protocol/RpcClient.h"

#include <string_view>
#include <vector>

namespace kdx::kdxctl
{

namespace
{

using protocol::CRpcClient;
using protocol::CServiceControlClient;
using protocol::RpcLong;

constexpr wchar_t kUsage[] =
    L"usage: kdxctl status [--json] | enable | disable | check-updates\n"
    L"  status          show whether cloning is on, whether a clone is in force, whether\n"
    L"                  the dock adapter waits for its cable, and both adapters' names\n"
    L"  status --json   the same as one JSON object\n"
    L"  enable          switch cloning on until the service stops\n"
    L"  disable         switch cloning off until the service stops\n"
    L"  check-updates   ask the service to start its updater\n"
    L"Exit code: 0 on success, otherwise the status of the call.\n";

// Text as a JSON string, quotes included.
std::wstring JsonString(const wchar_t* text)
{
    std::wstring json = L"\"";
    for (const wchar_t* c = text; *c != L'\0'; ++c)
    {
        switch (*c)
        {
            case L'"':
                json += L"\\\"";
                break;
            case L'\\':
                json += L"\\\\";
                break;
            default:
                if (*c < 0x20)
                {
                    json += FormatString(L"\\u%04x", static_cast<unsigned>(*c));
                }
                else
                {
                    json += *c;
                }
        }
    }
    return json + L"\"";
}

// The status doubles as the exit code, so a script sees the same number the message shows.
int Fail(IProcess& process, const wchar_t* command, RpcStatus status)
{
    process.WriteStderr((FailureMessage(command, status) + L"\n").c_str());
    return static_cast<int>(status);
}

int Status(CPlatform& platform, bool json)
{
    CRpcClient client(platform);
    RpcLong enabled = 0;
    RpcLong cloning = 0;
    RpcLong cableUnplugged = 0;
    wchar_t dock[protocol::kNameChars] = L"";
    wchar_t source[protocol::kNameChars] = L"";
    // The two name buffers are printed only when this call answers kRpcSOk.
    RpcStatus status =
        CServiceControlClient(client).GetStatusEx(&enabled, &cloning, &cableUnplugged, dock, source);
    if (status != kRpcSOk)
    {
        return Fail(platform.Process(), L"status", status);
    }
    // The JSON form is one line with both names passed through JsonString. The plain form prints
    // the names raw, one field per line.
    std::wstring text =
        json ? FormatString(
                   L"{\"Enabled\": %d, \"Cloning\": %d, \"CableUnplugged\": %d, \"DockAdapterName\": %ls, "
                   L"\"SourceAdapterName\": %ls}\n",
                   enabled, cloning, cableUnplugged, JsonString(dock).c_str(), JsonString(source).c_str())
             : FormatString(L"Enabled: %d\nCloning: %d\nCableUnplugged: %d\nDockAdapterName: %ls\n"
                            L"SourceAdapterName: %ls\n",
                            enabled, cloning, cableUnplugged, dock, source);
    platform.Process().WriteStdout(text.c_str());
    return 0;
}

int Command(CPlatform& platform, std::wstring_view command)
{
    CRpcClient client(platform);
    CServiceControlClient service(client);
    RpcStatus status = kRpcSOk;
    const wchar_t* done = L"";
    if (command == L"enable")
    {
        status = service.EnableCloning();
        done = L"Cloning is switched on until the service stops.\n";
    }
    else if (command == L"disable")
    {
        status = service.DisableCloning();
        done = L"Cloning is switched off until the service stops.\n";
    }
    else
    {
        status = service.CheckForUpdates();
        done = L"The service has been asked to check for updates.\n";
    }
    if (status != kRpcSOk)
    {
        // A wstring_view need not end in a terminator, so the copy gives Fail a terminated string.
        return Fail(platform.Process(), std::wstring(command).c_str(), status);
    }
    platform.Process().WriteStdout(done);
    return 0;
}

} // namespace

std::wstring FailureMessage(const wchar_t* command, RpcStatus status)
{
    switch (status)
    {
        // An endpoint that is not registered and a server that cannot be reached both mean the
        // service cannot be reached, and get the same message.
        case kEptSNotRegistered:
        case kRpcSServerUnavailable:
            return FormatString(L"the service is not running or not reachable (status %u)", status);
        case kRpcSAccessDenied:
            return FormatString(L"access denied: the service answers interactive users, administrators and "
                                L"LocalSystem (status %u)",
                                status);
        case kRpcSUnknownAuthnService:
            return FormatString(L"Windows authentication is not available to this program (status %u)",
                                status);
        default:
            // Only check-updates has wording of its own; any other command reads as "<command>
            // failed (status N)".
            if (std::wstring_view(command) == L"check-updates")
            {
                return FormatString(L"the service could not start the update check (status %u)", status);
            }
            return FormatString(L"%ls failed (status %u)", command, status);
    }
}

int KdxCtlMain(CPlatform& platform)
{
    IProcess& process = platform.Process();
    int argc = 0;
    // CLocalPtr owns the array that CommandLineToArgvW returns. If the array is null, the loop
    // adds nothing, so args stays empty and the usage is printed.
    CLocalPtr<wchar_t*> argv(process, process.CommandLineToArgvW(process.GetCommandLineW(), &argc));
    std::vector<std::wstring_view> args;
    // Starts at 1 to skip the program's own name in argv[0].
    for (int i = 1; argv.Get() != nullptr && i < argc; ++i)
    {
        args.emplace_back(argv.Get()[i]);
    }

    if (args.size() == 1 && (args[0] == L"--help" || args[0] == L"-h" || args[0] == L"help"))
    {
        process.WriteStdout(kUsage);
        return 0;
    }
    // status takes at most one more word, and that word must be --json; two words are what turn
    // JSON on.
    if (!args.empty() && args[0] == L"status" &&
        (args.size() == 1 || (args.size() == 2 && args[1] == L"--json")))
    {
        return Status(platform, args.size() == 2);
    }
    if (args.size() == 1 && (args[0] == L"enable" || args[0] == L"disable" || args[0] == L"check-updates"))
    {
        return Command(platform, args[0]);
    }
    // No words, an unknown word, or extra words all end here.
    process.WriteStderr(kUsage);
    return kExitUsage;
}

} // namespace kdx::kdxctl
