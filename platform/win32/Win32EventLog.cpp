/*
 * Forwards the event log calls to the local computer: RegisterEventSourceW gets a null server
 * name, and ReportEventW gets no user SID and no raw data, so each event carries only its type,
 * category, id and strings.
 */
#include "platform/win32/Win32EventLog.h"

#include "platform/win32/Win32Convert.h"
#include "platform/win32/Windows.h"

namespace kdx::win32
{

EventSourceHandle CWin32EventLog::RegisterEventSourceW(const wchar_t* sourceName)
{
    return HandleCast<EventSourceHandle>(::RegisterEventSourceW(nullptr, sourceName));
}

bool CWin32EventLog::ReportEventW(EventSourceHandle source, uint16_t type, uint16_t category,
                                  uint32_t eventId, uint16_t stringCount, const wchar_t** strings)
{
    return ::ReportEventW(HandleCast<HANDLE>(source), type, category, eventId, nullptr, stringCount, 0,
                          strings, nullptr) != FALSE;
}

bool CWin32EventLog::DeregisterEventSource(EventSourceHandle source)
{
    return ::DeregisterEventSource(HandleCast<HANDLE>(source)) != FALSE;
}

} // namespace kdx::win32
