// kdxsim: runs the service on the simulated notebook through a story.
#include "tools/kdxsim/Cli.h"

#include <iostream>

int main(int argc, char** argv)
{
    return kdx::kdxsim::KdxSimMain(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
