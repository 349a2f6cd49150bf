// Choosing the source adapter: the configured media type first, then wired, wireless and Bluetooth.
#include "service/Service.h"

#include "service/engine/Adapter.h"

using namespace kdx;

// Tries up to four configured media types in order until one yields an adapter. A zero entry, or
// one equal to the entry before it, is skipped, so {2, 2, 0, 5} tries 2 and then 5. It needs
// m_pDestinationAdapter set, and it tries nothing if a source is already chosen.
void CService::SelectSourceAdapter()
{
    for (uint32_t i = 0; i < 4 && !m_pSourceAdapter; ++i)
    {
        const uint32_t type = m_sourceTypes[i];
        if (type == 0 || (i > 0 && type == m_sourceTypes[i - 1]))
        {
            continue;
        }
        try
        {
            m_pSourceAdapter =
                CAdapter::GetSpecificAdapter(m_platform, m_pDestinationAdapter->m_instanceId.c_str(), type);
        }
        catch (int32_t error)
        {
            // Only an int32_t exception is caught here; it leaves no source for this type, and the
            // loop goes on to the next.
            m_pSourceAdapter.reset();
            LogEventFormat(kLogError,
                           L"CAdapter::GetSpecificAdapter() has raised an exception with error code 0x%08X.",
                           static_cast<unsigned>(error));
        }
        LogEventFormat(kLogInformation,
                       L"CService::OnDeviceArrival() - preferred adapter %d media type 0x%08X %ls.",
                       static_cast<int>(i), type, m_pSourceAdapter ? L"found" : L"not found");
    }
}
