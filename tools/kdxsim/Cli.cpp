/*
 * Turns kdxsim's arguments into RunOptions with CLI11 and hands them to RunStoryCommand, which
 * does the run and answers the exit status. Parse errors and help requests end here with CLI11's
 * own message, so RunStoryCommand only sees a command line that parsed. Text options are read into
 * strings first and become optional paths after parsing.
 */
#include "tools/kdxsim/Cli.h"

#include "tools/kdxsim/RunCommand.h"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace kdx::kdxsim
{

int KdxSimMain(std::vector<std::string> args, std::ostream& out, std::ostream& err)
{
    CLI::App app("Runs the service on a simulated notebook through a story.", "kdxsim");
    // Exactly one subcommand is required; with none, parsing throws and the process ends through
    // app.exit below.
    app.require_subcommand(1);
    app.get_formatter()->column_width(44); // room for the options' names and what excludes what

    RunOptions options;
    std::string machine;
    std::string story;
    std::string stateDir;
    std::string eventsOut;
    std::string registryOut;
    std::string report;
    CLI::App* run = app.add_subcommand(
        "run",
        "Build the notebook, run the story and show what happens (built-in machine and story by default).");
    run->add_option("--machine", machine,
                    "machine file (JSON): adapters, Thunderbolt devices, registry file");
    run->add_option("--story", story, "story file (JSON): timed steps and expectations");
    CLI::Option* virtualTime = run->add_flag("--virtual", options.virtualTime,
                                             "virtual time: as fast as possible, the same output every run");
    CLI::Option* speed = run->add_option("--speed", options.speed, "paced: N times real time (default 1)")
                             ->check(CLI::PositiveNumber);
    // Giving both --virtual and --speed is a parse error, because a virtual run has no pace.
    virtualTime->excludes(speed);
    run->add_option("--state-dir", stateDir,
                    "keep the registry (registry.reg) and the event log (eventlog.jsonl) here across runs");
    run->add_option("--events-out", eventsOut, "write the run's event log here as JSON lines");
    run->add_option("--registry-out", registryOut, "write the registry at the end here in .reg format");
    run->add_option(
        "--report", report,
        "write the run here as one HTML page: a timeline of the adapters, the service and the tray");

    std::reverse(args.begin(), args.end()); // CLI11 takes them last first
    try
    {
        app.parse(args);
    }
    catch (const CLI::ParseError& error)
    {
        // app.exit prints the help or the error and answers 0 for a request such as --help, which
        // becomes kExitHeld; a real parse error becomes kExitUnusable.
        return app.exit(error, out, err) == 0 ? kExitHeld : kExitUnusable;
    }

    // An option given as an empty string reads the same as one left out, so it ends up as no path
    // at all.
    auto path = [](const std::string& text) -> std::optional<std::filesystem::path>
    { return text.empty() ? std::nullopt : std::optional<std::filesystem::path>(text); };
    options.machineFile = path(machine);
    options.storyFile = path(story);
    options.stateDir = path(stateDir);
    options.eventsOut = path(eventsOut);
    options.registryOut = path(registryOut);
    options.report = path(report);
    return RunStoryCommand(options, out, err);
}

} // namespace kdx::kdxsim
