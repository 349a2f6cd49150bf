// A simulated processor fault (an access violation, say). The fault injector raises it; the simulated
// exception guard catches it and reports its code, as Windows reports a structured exception, and a thread
// that leaves it unhandled freezes its process.
#pragma once

#include <cstdint>

namespace kdx::sim
{

struct CSimStructuredException
{
    uint32_t code;
};

} // namespace kdx::sim
