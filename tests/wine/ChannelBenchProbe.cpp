// What one GetStatusEx costs under Windows RPC, through kdxctl's client code: the client steps made for each
// call, against the same call on a binding kept between calls. Not a test: run by hand against an installed,
// running service (docs/benchmarks/channel.md).
//
//   kdx_channel_bench [CALLS]   prints "per-call binding: median X us, p99 Y us" and the same for a kept one
#include "platform/win32/Win32Platform.h"
#include "tests/support/CallTimes.h"

#include <cstdio>
#include <cwchar>

using namespace kdx;
using namespace kdx::test;

int wmain(int argc, wchar_t** argv)
{
    size_t calls = argc > 1 ? static_cast<size_t>(std::wcstoul(argv[1], nullptr, 10)) : 2000;
    win32::CWin32Platform platform;
    for (bool keep : {false, true})
    {
        protocol::CRpcClient client(platform.Get());
        if (keep)
        {
            client.KeepBinding();
        }
        TimeGetStatusEx(client, calls / 10); // warm-up
        CallTimes times = TimeGetStatusEx(client, calls);
        std::printf("%s binding: %zu calls, median %.1f us, p99 %.1f us, %zu failed\n",
                    keep ? "kept" : "per-call", calls, times.medianMicroseconds, times.p99Microseconds,
                    times.failed);
    }
    return 0;
}
