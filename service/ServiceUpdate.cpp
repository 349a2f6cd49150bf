// Starting the external updater. The launch in the console user's session is built with the update runner;
// until then the service records the request and starts nothing.
#include "service/Service.h"

uint32_t CService::Update(uint32_t silent, uint32_t restart)
{
    LogEventFormat(kLogInformation, L"Entering CService::Update(%d, %d)", static_cast<int>(silent),
                   static_cast<int>(restart));
    return 0;
}
