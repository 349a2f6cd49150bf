// Which device-interface events are about a dock's network adapter.
#pragma once

namespace kdx
{
// True for a device-interface broadcast of the network interface class whose interface name contains one of
// the dock adapters' hardware-ID fragments (exact case). Anything else, also a short or malformed record, is
// not; the record is never read past the size it declares.
bool IsDockAdapterEvent(const void* eventData);
} // namespace kdx
