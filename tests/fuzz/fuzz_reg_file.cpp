// The .reg parser: any bytes are either refused with a CRegFileError or give a tree that writes back as a
// file which reads as the same tree and writes as the same bytes.
#include "platform/sim/RegFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kdx::sim;
    RegTreeKey tree;
    try
    {
        tree = ParseRegFile(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.reg");
    }
    catch (const CRegFileError&)
    {
        return 0;
    }
    std::string text = FormatRegFile(tree);
    RegTreeKey again = ParseRegFile(text, "written.reg");
    if (!(again == tree) || FormatRegFile(again) != text)
    {
        std::abort();
    }
    return 0;
}
