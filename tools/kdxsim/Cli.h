// The command line: `kdxsim run [options]` (see docs/kdxsim.md). Answers the exit status.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kdx::kdxsim
{

// args without the program's name.
int KdxSimMain(std::vector<std::string> args, std::ostream& out, std::ostream& err);

} // namespace kdx::kdxsim
