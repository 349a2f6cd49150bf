/*
 * Simulates one process's own process calls for tests: its command line and the argv split of it,
 * its executable's path and module handle, message lookup in a shared system table or the
 * process's own table, and captured standard output and error. Blocks handed to callers by
 * CommandLineToArgvW and FormatMessageW come from Allocate, are recorded in a set, and are
 * released by LocalFree or by the destructor, so OutstandingAllocations can count what a caller
 * never freed. One mutex guards the allocation set, both output strings and the callback.
 * CSimSystemMessages has its own mutex, and the process only reads it through Find.
 */
#include "platform/sim/SimProcess.h"

#include "platform/Desktop.h"
#include "platform/sim/SimLastError.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace kdx::sim
{

// Texts are stored without the line break; FormatMessageW adds "\r\n" when it hands one out.
CSimSystemMessages::CSimSystemMessages()
    : m_texts{
          {kErrorSuccess, L"The operation completed successfully."},
          {kErrorInvalidFunction, L"Incorrect function."},
          {kErrorFileNotFound, L"The system cannot find the file specified."},
          {kErrorPathNotFound, L"The system cannot find the path specified."},
          {kErrorAccessDenied, L"Access is denied."},
          {kErrorInvalidHandle, L"The handle is invalid."},
          {kErrorNotEnoughMemory, L"Not enough memory resources are available to process this command."},
          {kErrorInvalidData, L"The data is invalid."},
          {kErrorGenFailure, L"A device attached to the system is not functioning."},
          {kErrorInvalidParameter, L"The parameter is incorrect."},
          {kErrorInsufficientBuffer, L"The data area passed to a system call is too small."},
          {kErrorMoreData, L"More data is available."},
          {kErrorNoMoreItems, L"No more data is available."},
          {kErrorKeyDeleted,
           L"Illegal operation attempted on a registry key that has been marked for deletion."},
          {kErrorInvalidServiceControl, L"The requested control is not valid for this service."},
          {kErrorServiceRequestTimeout,
           L"The service did not respond to the start or control request in a timely fashion."},
          {kErrorServiceAlreadyRunning, L"An instance of the service is already running."},
          {kErrorServiceDisabled, L"The service cannot be started, either because it is disabled or because "
                                  L"it has no enabled devices "
                                  L"associated with it."},
          {kErrorServiceDoesNotExist, L"The specified service does not exist as an installed service."},
          {kErrorServiceCannotAcceptCtrl, L"The service cannot accept control messages at this time."},
          {kErrorServiceNotActive, L"The service has not been started."},
          {kErrorFailedServiceControllerConnect,
           L"The service process could not connect to the service controller."},
          {kErrorServiceMarkedForDelete, L"The specified service has been marked for deletion."},
          {kErrorServiceExists, L"The specified service already exists."},
          {kErrorNotFound, L"Element not found."},
          {kErrorInvalidWindowHandle, L"Invalid window handle."},
          {kErrorTimeout, L"This operation returned because the timeout period expired."},
          {kErrorResourceNameNotFound, L"The specified resource name cannot be found in the image file."},
      }
{
}

void CSimSystemMessages::Set(uint32_t code, std::wstring text)
{
    std::lock_guard lock(m_mutex);
    // Replaces any text already under the code, so a test can override a seeded message as well as
    // add one.
    m_texts[code] = std::move(text);
}

const std::wstring* CSimSystemMessages::Find(uint32_t code) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_texts.find(code);
    // The pointer refers into the map, whose elements keep their address when others are inserted,
    // so it can still be read after the lock is released.
    return it == m_texts.end() ? nullptr : &it->second;
}

// Example: prog a\\\"b "c d" splits into prog, a\"b and c d.
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine)
{
    std::vector<std::wstring> args;
    size_t i = 0;
    const size_t n = commandLine.size();

    // The program name: up to the closing quote when it starts with one, else up to white space; no escapes.
    std::wstring program;
    if (i < n && commandLine[i] == L'"')
    {
        ++i;
        while (i < n && commandLine[i] != L'"')
        {
            program += commandLine[i++];
        }
        if (i < n)
        {
            ++i;
        }
    }
    else
    {
        while (i < n && commandLine[i] != L' ' && commandLine[i] != L'\t')
        {
            program += commandLine[i++];
        }
    }
    // Pushed even when empty, so the result always has at least one element; an opening quote with
    // no closing one takes the rest of the line.
    args.push_back(program);

    // The arguments: 2n backslashes before a quote give n and the quote toggles quoting; 2n+1 give n and a
    // literal quote; other backslashes are literal; two quotes inside quotes give one.
    for (;;)
    {
        // Runs of spaces and tabs separate arguments, and trailing white space ends the loop
        // without adding an empty argument.
        while (i < n && (commandLine[i] == L' ' || commandLine[i] == L'\t'))
        {
            ++i;
        }
        if (i >= n)
        {
            break;
        }
        std::wstring arg;
        bool quoted = false;
        // quoted starts false for each argument, and inside quotes white space is part of the
        // argument; an unclosed quote runs to the end of the line.
        while (i < n && (quoted || (commandLine[i] != L' ' && commandLine[i] != L'\t')))
        {
            if (commandLine[i] == L'\\')
            {
                size_t slashes = 0;
                while (i < n && commandLine[i] == L'\\')
                {
                    ++slashes;
                    ++i;
                }
                // Three backslashes and a quote give one backslash and a literal quote, which is
                // consumed here. Two backslashes and a quote give one backslash, and the quote is
                // left for the next pass to toggle quoting.
                if (i < n && commandLine[i] == L'"')
                {
                    arg.append(slashes / 2, L'\\');
                    if (slashes % 2 == 1)
                    {
                        arg += L'"';
                        ++i;
                    }
                }
                else
                {
                    // No quote follows, so every backslash is kept: a\\b keeps both backslashes.
                    arg.append(slashes, L'\\');
                }
            }
            else if (commandLine[i] == L'"')
            {
                // Inside quotes a doubled quote stays quoted and yields one: "a""b" gives a"b.
                if (quoted && i + 1 < n && commandLine[i + 1] == L'"')
                {
                    arg += L'"';
                    i += 2;
                }
                else
                {
                    quoted = !quoted;
                    ++i;
                }
            }
            else
            {
                arg += commandLine[i++];
            }
        }
        args.push_back(arg);
    }
    return args;
}

// The system table is held by reference and must outlive this process.
CSimProcess::CSimProcess(const CSimSystemMessages& systemMessages, std::wstring imagePath,
                         std::wstring commandLine, std::map<uint32_t, std::wstring> messageTable)
    : m_systemMessages(systemMessages), m_imagePath(std::move(imagePath)),
      m_commandLine(std::move(commandLine)), m_messageTable(std::move(messageTable))
{
}

CSimProcess::~CSimProcess()
{
    // Frees every block that was never passed to LocalFree.
    for (void* block : m_allocations)
    {
        std::free(block);
    }
}

const wchar_t* CSimProcess::GetCommandLineW()
{
    // The pointer stays valid for the process's lifetime, since the command line is never changed.
    return m_commandLine.c_str();
}

void* CSimProcess::Allocate(size_t bytes)
{
    // calloc zero-fills the block; only the insert into the shared set needs the lock.
    void* block = std::calloc(1, bytes);
    std::lock_guard lock(m_mutex);
    m_allocations.insert(block);
    return block;
}

wchar_t** CSimProcess::CommandLineToArgvW(const wchar_t* commandLine, int* numArgs)
{
    // Checked before anything is allocated, so a failed call leaves nothing outstanding.
    if (numArgs == nullptr)
    {
        SetSimLastError(kErrorInvalidParameter);
        return nullptr;
    }
    // An empty command line gives the executable's path alone, as on Windows.
    std::vector<std::wstring> args = (commandLine == nullptr || *commandLine == L'\0')
                                         ? std::vector<std::wstring>{m_imagePath}
                                         : SplitCommandLine(commandLine);

    // One block: the pointer array (with a final null) followed by the strings, freed by one LocalFree.
    size_t bytes = (args.size() + 1) * sizeof(wchar_t*);
    // Example with 8-byte pointers and 2-byte wchar_t: args "a" and "bc" need 3 * 8 = 24 bytes of
    // pointers plus (2 + 3) * 2 = 10 of text, 34 in all.
    for (const std::wstring& arg : args)
    {
        bytes += (arg.size() + 1) * sizeof(wchar_t);
    }
    auto* block = static_cast<uint8_t*>(Allocate(bytes));
    auto** argv = reinterpret_cast<wchar_t**>(block);
    // The text begins right after the pointer array; that array's size is a multiple of the
    // pointer size, so the text is aligned for wchar_t.
    auto* text = reinterpret_cast<wchar_t*>(block + (args.size() + 1) * sizeof(wchar_t*));
    for (size_t i = 0; i < args.size(); ++i)
    {
        argv[i] = text;
        // Copies the terminator too, and the next string starts just after it.
        std::wmemcpy(text, args[i].c_str(), args[i].size() + 1);
        text += args[i].size() + 1;
    }
    // The final null lets callers walk argv without numArgs.
    argv[args.size()] = nullptr;
    *numArgs = static_cast<int>(args.size());
    return argv;
}

void CSimProcess::LocalFree(void* memory)
{
    if (memory == nullptr)
    {
        return;
    }
    std::lock_guard lock(m_mutex);
    // Only blocks this process handed out are freed; an unknown pointer or one already freed is
    // ignored.
    if (m_allocations.erase(memory) != 0)
    {
        std::free(memory);
    }
}

uint32_t CSimProcess::GetModuleFileNameW(wchar_t* buffer, uint32_t size)
{
    if (size == 0)
    {
        SetSimLastError(kErrorInsufficientBuffer);
        return 0;
    }
    // Example: size 5 with an 8-character path copies 4 characters, writes the terminator at index
    // 4 and returns 5.
    if (m_imagePath.size() + 1 > size)
    {
        // Cut and terminated, answering the whole size, as the system does from Vista on.
        std::wmemcpy(buffer, m_imagePath.c_str(), size - 1);
        buffer[size - 1] = L'\0';
        SetSimLastError(kErrorInsufficientBuffer);
        return size;
    }
    std::wmemcpy(buffer, m_imagePath.c_str(), m_imagePath.size() + 1);
    // On success the count excludes the terminator.
    return static_cast<uint32_t>(m_imagePath.size());
}

HInstance CSimProcess::GetModuleHandleW(const wchar_t* moduleName)
{
    // Any name, even the executable's own, is treated as not loaded; only null gets the handle.
    if (moduleName != nullptr)
    {
        SetSimLastError(126); // ERROR_MOD_NOT_FOUND: no other module is loaded
        return nullptr;
    }
    return reinterpret_cast<HInstance>(uintptr_t{0x400000});
}

// The language argument is ignored and inserts are not expanded: the text is handed out as stored.
// When both source flags are set, the system table wins.
uint32_t CSimProcess::FormatMessageW(uint32_t flags, uint32_t messageId, uint32_t, wchar_t* buffer,
                                     uint32_t size, wchar_t** allocated)
{
    std::wstring text;
    if ((flags & kFormatMessageFromSystem) != 0)
    {
        const std::wstring* found = m_systemMessages.Find(messageId);
        if (found == nullptr)
        {
            SetSimLastError(kErrorMrMidNotFound);
            return 0;
        }
        // System texts gain "\r\n"; texts from the process's own table are used as given.
        text = *found + L"\r\n";
    }
    else if ((flags & kFormatMessageFromHModule) != 0)
    {
        auto found = m_messageTable.find(messageId);
        if (found == m_messageTable.end())
        {
            SetSimLastError(kErrorMrMidNotFound);
            return 0;
        }
        text = found->second;
    }
    else
    {
        SetSimLastError(kErrorInvalidParameter);
        return 0;
    }

    // In this mode buffer and size are ignored; the caller owns the copy and releases it with
    // LocalFree, and the count excludes the terminator.
    if ((flags & kFormatMessageAllocateBuffer) != 0)
    {
        if (allocated == nullptr)
        {
            SetSimLastError(kErrorInvalidParameter);
            return 0;
        }
        auto* copy = static_cast<wchar_t*>(Allocate((text.size() + 1) * sizeof(wchar_t)));
        std::wmemcpy(copy, text.c_str(), text.size() + 1);
        *allocated = copy;
        return static_cast<uint32_t>(text.size());
    }
    // The caller's buffer must hold the terminator too: a 10-character text needs size 11, and on
    // failure nothing is written.
    if (buffer == nullptr || text.size() + 1 > size)
    {
        SetSimLastError(kErrorInsufficientBuffer);
        return 0;
    }
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<uint32_t>(text.size());
}

void CSimProcess::WriteStdout(const wchar_t* text)
{
    Write(m_output, text);
}

void CSimProcess::WriteStderr(const wchar_t* text)
{
    Write(m_errorOutput, text);
}

// The callback is copied under the lock and run after the lock is released, so a callback can call
// Output or SetOutputCallback without deadlocking. It receives only the new text.
void CSimProcess::Write(std::wstring& stream, const wchar_t* text)
{
    if (text == nullptr)
    {
        return;
    }
    OutputCallback callback;
    {
        std::lock_guard lock(m_mutex);
        stream += text;
        callback = m_outputCallback;
    }
    if (callback)
    {
        callback(text);
    }
}

// Returns a copy, so the caller can read it while the process keeps writing.
std::wstring CSimProcess::Output() const
{
    std::lock_guard lock(m_mutex);
    return m_output;
}

std::wstring CSimProcess::ErrorOutput() const
{
    std::lock_guard lock(m_mutex);
    return m_errorOutput;
}

// Replacing the callback affects only later writes; an empty callback stops the live view.
void CSimProcess::SetOutputCallback(OutputCallback callback)
{
    std::lock_guard lock(m_mutex);
    m_outputCallback = std::move(callback);
}

// Zero after every block has been released with LocalFree.
size_t CSimProcess::OutstandingAllocations() const
{
    std::lock_guard lock(m_mutex);
    return m_allocations.size();
}

} // namespace kdx::sim
