// The story loader, on the built-in machine: any bytes are a story or a CInputError naming the file; nothing
// else escapes.
#include "tools/kdxsim/Examples.h"
#include "tools/kdxsim/InputError.h"
#include "tools/kdxsim/Machine.h"
#include "tools/kdxsim/Story.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kdx::kdxsim;
    static const Machine machine = ParseMachine(DefaultMachineText(), "notebook.machine.json", {});
    try
    {
        ParseStory(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.json", machine);
    }
    catch (const CInputError&)
    {
    }
    return 0;
}
