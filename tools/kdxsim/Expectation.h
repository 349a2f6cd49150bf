// Expect steps: what an expectation says in words, and whether it holds on the notebook now.
#pragma once

#include "platform/sim/SimNotebook.h"
#include "tools/kdxsim/Story.h"

#include <optional>
#include <string>

namespace kdx::kdxsim
{

// "\"Orvant USB 3.0 Dock Ethernet\" has MAC 8C:16:45:11:22:33"
std::string DescribeExpectation(sim::CSimNotebook& notebook, const Expectation& expect);
// Nothing when it holds; otherwise what the notebook shows instead.
std::optional<std::string> CheckExpectation(sim::CSimNotebook& notebook, const Expectation& expect);

} // namespace kdx::kdxsim
