// The built-in machine and story: the texts of examples/notebook.machine.json and
// examples/docking.story.json, compiled in by the build so that they never differ from the files.
#pragma once

#include <string_view>

namespace kdx::kdxsim
{

std::string_view DefaultMachineText();
std::string_view DefaultStoryText();

} // namespace kdx::kdxsim
