// The machine loader: any bytes are a machine or a CInputError naming the file; nothing else escapes.
#include "tools/kdxsim/InputError.h"
#include "tools/kdxsim/Machine.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try
    {
        // A directory without files: a "registry" name is looked for and not found, nothing is read.
        kdx::kdxsim::ParseMachine(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.json",
                                  "/nonexistent-kdx-fuzz");
    }
    catch (const kdx::kdxsim::CInputError&)
    {
    }
    return 0;
}
