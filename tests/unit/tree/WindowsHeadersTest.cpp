// Portable code never includes a Windows header and never tests _WIN32: only platform/win32 meets the Windows
// platform, and windows.h itself only through platform/win32/Windows.h. Reads every source file of the tree.
//
// Allowed besides platform/win32:
//  - tests/wine: probes of the Windows side, built only for Windows, which call the system directly where
//    they must (a COM class standing in for one Wine lacks, real processor faults under a handler frame);
//  - resource scripts (.rc): the resource compiler's own headers, for the version block's and dialogs'
//    constants (winver.h, winresrc.h, winres.h), which declare no calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// The Windows SDK's headers: those the Windows side uses and their usual neighbours.
const std::set<std::string> kWindowsHeaders = {
    "windows.h",  "windef.h",     "winbase.h",  "winnt.h",      "winuser.h",  "winreg.h",   "winsvc.h",
    "winerror.h", "winnls.h",     "wingdi.h",   "winver.h",     "winres.h",   "winresrc.h", "objbase.h",
    "ole2.h",     "oleauto.h",    "unknwn.h",   "combaseapi.h", "wbemcli.h",  "wbemidl.h",  "comdef.h",
    "setupapi.h", "devpropdef.h", "devpkey.h",  "cfgmgr32.h",   "dbt.h",      "shellapi.h", "shlobj.h",
    "commctrl.h", "rpc.h",        "rpcdce.h",   "rpcndr.h",     "sddl.h",     "aclapi.h",   "wtsapi32.h",
    "userenv.h",  "iphlpapi.h",   "winsock2.h", "ws2tcpip.h",   "tlhelp32.h", "psapi.h",    "strsafe.h",
    "tchar.h",    "atlbase.h",    "atlapp.h",   "atlwin.h",
};
const std::set<std::string> kResourceHeaders = {"winver.h", "winresrc.h", "winres.h"};

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool Under(const std::string& path, const std::string& folder)
{
    return path.rfind(folder + "/", 0) == 0;
}

// What a file (its path relative to the tree, with '/') does against the rule, one text per line found.
std::vector<std::string> Findings(const std::string& path, const std::string& content)
{
    static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    static const std::regex condition(R"(^\s*#\s*(if|ifdef|ifndef|elif|elifdef|elifndef)\b(.*))");
    static const std::regex windowsMacro(
        R"(\b(_WIN32|_WIN64|__MINGW32__|__MINGW64__|_MSC_VER|__CYGWIN__)\b)");
    const bool bWindowsSide = Under(path, "platform/win32");
    const bool bProbe = Under(path, "tests/wine");
    const bool bResources = Lower(fs::path(path).extension().string()) == ".rc";

    std::vector<std::string> findings;
    std::istringstream lines(content);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number)
    {
        const std::string where = path + ":" + std::to_string(number) + ": ";
        std::smatch match;
        if (std::regex_search(line, match, include))
        {
            const std::string name = Lower(fs::path(match[2].str()).filename().string());
            // A quoted include of a portable file of the tree is ours, whatever its name (platform/Rpc.h is
            // a port, not the system's rpc.h).
            const bool bOwnFile = match[1] == "\"" && !Under(match[2].str(), "platform/win32") &&
                                  fs::exists(fs::path(KDX_SOURCE_DIR) / match[2].str());
            if (match[1] == "<" && name == "windows.h" && path != "platform/win32/Windows.h")
            {
                findings.push_back(where + "windows.h is included only by platform/win32/Windows.h");
            }
            else if (kWindowsHeaders.count(name) != 0 && !bOwnFile && !bWindowsSide && !bProbe &&
                     !(bResources && kResourceHeaders.count(name) != 0))
            {
                findings.push_back(where + "a Windows header outside platform/win32: " + match[2].str());
            }
        }
        else if (std::regex_search(line, match, condition) && !bWindowsSide)
        {
            const std::string rest = match[2].str();
            if (std::regex_search(rest, match, windowsMacro))
            {
                findings.push_back(where + "tests " + match[1].str() + " outside platform/win32");
            }
        }
    }
    return findings;
}

bool IsSource(const fs::path& file)
{
    static const std::set<std::string> extensions = {".h", ".hpp", ".c", ".cc", ".cpp", ".inl", ".rc", ".in"};
    return extensions.count(Lower(file.extension().string())) != 0;
}

// Every source file of the tree, relative to it, leaving out build folders and hidden ones.
std::vector<std::string> SourceFiles()
{
    const fs::path root = KDX_SOURCE_DIR;
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && (name.starts_with(".") || (it.depth() == 0 && name == "build")))
        {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && IsSource(it->path()))
        {
            files.push_back(fs::relative(it->path(), root).generic_string());
        }
    }
    return files;
}

std::string Read(const std::string& relative)
{
    std::ifstream file(fs::path(KDX_SOURCE_DIR) / relative, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

TEST(WindowsHeadersTest, OnlyTheWindowsSideMeetsWindows)
{
    std::vector<std::string> files = SourceFiles();
    // The scan reads the tree it guards: both sides of the seam are among the files.
    ASSERT_NE(std::find(files.begin(), files.end(), "platform/win32/Windows.h"), files.end());
    ASSERT_NE(std::find(files.begin(), files.end(), "service/Service.h"), files.end());
    std::vector<std::string> findings;
    for (const std::string& file : files)
    {
        for (std::string& finding : Findings(file, Read(file)))
        {
            findings.push_back(std::move(finding));
        }
    }
    EXPECT_EQ(findings, std::vector<std::string>{});
}

TEST(WindowsHeadersTest, TheRuleCatchesWhatItMust)
{
    struct Case
    {
        const char* path;
        const char* content;
        size_t findings;
    };
    const Case cases[] = {
        {"service/Service.cpp", "#include <windows.h>\n", 1},
        {"service/Service.cpp", "  #  include <Windows.h>\n", 1},
        {"service/Service.cpp", "#include \"platform/win32/Windows.h\"\n", 1},
        {"service/Service.cpp", "#include \"platform/Rpc.h\"\n#include <rpc.h>\n", 1},
        {"service/engine/Clone.cpp", "#include <setupapi.h>\n#include <objbase.h>\n", 2},
        {"service/Service.cpp", "#ifdef _WIN32\n#elif defined(_WIN64)\n#if !defined(__MINGW32__)\n", 3},
        {"service/Service.cpp", "#include <string>\n#include \"platform/Registry.h\"\n#if KDX_X\n", 0},
        {"service/Service.cpp", "// #include <windows.h> is for platform/win32\n", 0},
        {"platform/win32/Win32Com.cpp", "#include <objbase.h>\n#ifdef _WIN64\n", 0},
        {"platform/win32/Win32Com.cpp", "#include <windows.h>\n", 1},
        {"platform/win32/Windows.h", "#include <windows.h>\n", 0},
        {"tests/wine/EngineProbe.cpp", "#include <wbemcli.h>\n#include \"platform/win32/Windows.h\"\n", 0},
        {"tests/wine/EngineProbe.cpp", "#ifdef _WIN32\n", 1},
        {"service/resources/KdxSvc.rc", "#include <winver.h>\n#include <winresrc.h>\n", 0},
        {"tray/resources/KdxApp.rc", "#include <windows.h>\n#include <commctrl.h>\n", 2},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Findings(c.path, c.content).size(), c.findings) << c.path << ": " << c.content;
    }
}

} // namespace
