// `kdxsim run`: reads the machine and the story (the built-in ones when no file is given), refuses unusable
// input before anything runs, builds the notebook, runs the story with the live view and writes the outputs.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>

namespace kdx::kdxsim
{

// Exit statuses.
inline constexpr int kExitHeld = 0;     // every expectation held, every step was carried out
inline constexpr int kExitFailed = 1;   // a step failed
inline constexpr int kExitUnusable = 2; // the input cannot be used; nothing ran

struct RunOptions
{
    std::optional<std::filesystem::path> machineFile;
    std::optional<std::filesystem::path> storyFile;
    bool virtualTime = false;
    double speed = 1.0; // when not in virtual time
    std::optional<std::filesystem::path> stateDir;
    std::optional<std::filesystem::path> eventsOut;
    std::optional<std::filesystem::path> registryOut;
    std::optional<std::filesystem::path> report; // the run as one HTML page
};

// Runs on the calling thread, which drives the notebook. The live view goes to out, input problems to err.
int RunStoryCommand(const RunOptions& options, std::ostream& out, std::ostream& err);

} // namespace kdx::kdxsim
