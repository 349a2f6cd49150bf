// The service's one reporting operation and the system's text for the last error.
#include "service/Service.h"

#include "platform/Text.h"

#include <cstdarg>

using namespace kdx;

void CService::LogEvent(const wchar_t* text, uint16_t type)
{
    // Reporting must not change the thread's last error: callers report a failure and then still answer it.
    Win32Error lastError = m_platform.Kernel().GetLastError();
    {
        CEventSource source(m_platform.EventLog(),
                            m_platform.EventLog().RegisterEventSourceW(m_pszServiceName));
        if (source)
        {
            const wchar_t* strings[] = {text};
            // A report that fails has nowhere to be reported itself.
            Unchecked(m_platform.EventLog().ReportEventW(source.Get(), type, 0, 0xFFFFFFFF, 1, strings));
        }
    }
    m_platform.Kernel().SetLastError(lastError);
}

void CService::LogEventFormat(uint16_t type, const wchar_t* format, ...)
{
    wchar_t text[kMessageSize];
    va_list args;
    va_start(args, format);
    FormatBoundedV(text, kMessageSize, format, args);
    va_end(args);
    LogEvent(text, type);
}

wchar_t* CService::FormatLastError(wchar_t* buffer)
{
    Win32Error error = m_platform.Kernel().GetLastError();
    buffer[0] = L'\0';

    CLocalPtr<wchar_t> message(m_platform.Process());
    uint32_t length = m_platform.Process().FormatMessageW(
        kFormatMessageAllocateBuffer | kFormatMessageFromSystem | kFormatMessageIgnoreInserts, error,
        kLangDefault, nullptr, 0, message.Put());
    if (length != 0 && message.Get() != nullptr && length + 14 <= kTextSize)
    {
        // The system's text ends with a line break, which the console and event texts do not want.
        size_t keep = length >= 2 ? length - 2 : 0;
        CopyBounded(buffer, keep + 1, message.Get());
    }
    m_platform.Kernel().SetLastError(error);
    return buffer;
}
