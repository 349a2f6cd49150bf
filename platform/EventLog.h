// The Application event log: RegisterEventSourceW, ReportEventW, DeregisterEventSource.
#pragma once

#include "platform/WinTypes.h"

namespace kdx
{

inline constexpr uint16_t kEventLogErrorType = 1;
inline constexpr uint16_t kEventLogWarningType = 2;
inline constexpr uint16_t kEventLogInformationType = 4;

class IEventLog
{
  public:
    virtual ~IEventLog() = default;

    // On the local machine; null on failure (last error set).
    KDX_NODISCARD virtual EventSourceHandle RegisterEventSourceW(const wchar_t* sourceName) = 0;
    // No user SID and no binary data; the strings are the insertion strings.
    KDX_NODISCARD virtual bool ReportEventW(EventSourceHandle source, uint16_t type, uint16_t category,
                                            uint32_t eventId, uint16_t stringCount,
                                            const wchar_t** strings) = 0;
    KDX_NODISCARD virtual bool DeregisterEventSource(EventSourceHandle source) = 0;
};

} // namespace kdx
