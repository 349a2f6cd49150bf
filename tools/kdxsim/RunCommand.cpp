/*
 * Runs one story from start to finish. It loads the machine and the story (or the built-in text),
 * prepares the state directory, probes each output path and builds the notebook. Any input,
 * registry or filesystem error in that phase ends in exit status 2 before anything runs. The story
 * then runs on a CStoryRunner while a CRunRecording watches the notebook. The recording becomes a
 * Timeline, which feeds the closing summary line and the HTML report. The event log and the
 * registry are written last, from the notebook's state at the end of the run.
 */
#include "tools/kdxsim/RunCommand.h"

#include "platform/sim/RegFile.h"
#include "platform/sim/Utf16.h"
#include "tools/kdxsim/Examples.h"
#include "tools/kdxsim/InputError.h"
#include "tools/kdxsim/JsonFile.h"
#include "tools/kdxsim/LiveView.h"
#include "tools/kdxsim/Notebook.h"
#include "tools/kdxsim/ReportHtml.h"
#include "tools/kdxsim/RunRecording.h"
#include "tools/kdxsim/StoryRunner.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>

namespace kdx::kdxsim
{

namespace
{

// The name that messages and the report show for the story when no story file is given.
constexpr char kBuiltInStory[] = "built-in docking.story.json";

// Creates (or empties) an output file now, so that a path that cannot be written is refused before the run.
void ProbeOutput(const std::filesystem::path& file)
{
    // Opening with trunc empties a file that already exists, so a probed path holds nothing until
    // the run writes it at the end.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
    {
        throw CInputError(file.string(), 0, "cannot be written");
    }
}

void WriteEvents(const std::filesystem::path& file, const std::vector<sim::EventRecord>& records)
{
    // Writes one JSON object per line, with keys in the order t, type, source, text, because
    // ordered_json keeps insertion order; wide text is written as UTF-8.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (const sim::EventRecord& record : records)
    {
        nlohmann::ordered_json line;
        line["t"] = record.timeMs;
        line["type"] = record.type;
        line["source"] = sim::WideToUtf8(record.source);
        line["text"] = sim::WideToUtf8(record.text);
        out << line.dump() << '\n';
    }
    // Stream errors are sticky, so one check after the flush catches a write that failed at any
    // record in the loop.
    if (!out.flush())
    {
        throw std::runtime_error(file.string() + ": cannot be written");
    }
}

void WriteText(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush())
    {
        throw std::runtime_error(file.string() + ": cannot be written");
    }
}

std::string PaceText(const RunOptions& options)
{
    if (options.virtualTime)
    {
        return "virtual time";
    }
    // The comparison is exact, so only 1.0 reads as real time. For example, a speed of 2.5 becomes
    // "2.5 times real time", printed with the stream's default six significant digits.
    if (options.speed == 1.0)
    {
        return "real time";
    }
    std::ostringstream text;
    text << options.speed << " times real time";
    return text.str();
}

} // namespace

int RunStoryCommand(const RunOptions& options, std::ostream& out, std::ostream& err)
{
    Machine machine;
    Story story;
    sim::SimNotebookOptions notebookOptions;
    notebookOptions.mode = options.virtualTime ? sim::SimMode::Virtual : sim::SimMode::Scaled;
    notebookOptions.speed = options.speed;
    std::unique_ptr<sim::CSimNotebook> notebook;
    try
    {
        machine = options.machineFile ? LoadMachine(*options.machineFile) : DefaultMachine();
        story = options.storyFile ? LoadStory(*options.storyFile, machine)
                                  : ParseStory(DefaultStoryText(), kBuiltInStory, machine);
        // With a state directory, the notebook keeps its registry and event log as files inside
        // it. The is_directory check refuses a path that already exists as something other than a
        // directory.
        if (options.stateDir)
        {
            std::error_code error;
            std::filesystem::create_directories(*options.stateDir, error);
            if (error || !std::filesystem::is_directory(*options.stateDir))
            {
                throw CInputError(options.stateDir->string(), 0, "cannot be made a directory");
            }
            notebookOptions.registryFile = *options.stateDir / "registry.reg";
            notebookOptions.eventLogFile = *options.stateDir / "eventlog.jsonl";
        }
        // Every output is probed before the notebook is built, so an unwritable path costs nothing
        // but exit status 2.
        if (options.eventsOut)
        {
            ProbeOutput(*options.eventsOut);
        }
        if (options.registryOut)
        {
            ProbeOutput(*options.registryOut);
        }
        if (options.report)
        {
            ProbeOutput(*options.report);
        }
        notebook = BuildNotebook(machine, notebookOptions);
    }
    catch (const CInputError& error)
    {
        err << "kdxsim: " << error.what() << '\n';
        return kExitUnusable;
    }
    catch (const sim::CRegFileError& error)
    {
        err << "kdxsim: " << error.what() << '\n';
        return kExitUnusable;
    }
    catch (const std::system_error& error)
    {
        err << "kdxsim: " << error.what() << '\n';
        return kExitUnusable;
    }

    // The view's lambdas read the notebook's clock and adapters each time they are called; the
    // reference stays valid because notebook lives until the function returns.
    sim::CSimNotebook& sim = *notebook;
    CLiveView view(
        out, [&sim]() { return sim.Scheduler().NowMs(); }, [&sim]() { return sim.Devices().Adapters(); });
    view.Plain("kdxsim: machine " + (options.machineFile ? options.machineFile->string() : kBuiltInMachine) +
               " (" + std::to_string(machine.adapters.size()) + " adapters), story " + story.fileName + " (" +
               std::to_string(story.steps.size()) + " steps), " + PaceText(options));
    std::vector<StoryFailure> failures;
    Timeline timeline;
    {
        CRunRecording recording(sim, kServiceName);
        {
            CStoryRunner runner(sim, view, recording, machine.updater);
            failures = runner.Run(story);
        }
        timeline = BuildTimeline(recording, sim.EventLog().Records(), sim.Scheduler().NowMs());
    }

    if (failures.empty())
    {
        view.Plain("kdxsim: the story ran to its end at " + FormatTimeInText(sim.Scheduler().NowMs()) +
                   "; every step held.");
    }
    else
    {
        view.Plain("kdxsim: " + std::to_string(failures.size()) + " step(s) failed:");
        for (const StoryFailure& failure : failures)
        {
            view.Plain("  step " + std::to_string(failure.step) + " (" + story.fileName + ":" +
                       std::to_string(failure.line) + ") at " + FormatTimeInText(failure.timeMs) + ": " +
                       failure.what);
        }
    }

    // The duplicate-MAC sentence comes from the timeline, so it is printed whether or not any step
    // failed.
    view.Plain("kdxsim: " + DuplicateMacSentence(timeline) + ".");

    // The outputs are written even when steps failed; only the exit status tells a run that held
    // from one that failed.
    if (options.eventsOut)
    {
        WriteEvents(*options.eventsOut, sim.EventLog().Records());
    }
    if (options.report)
    {
        ReportHeader header{options.machineFile ? options.machineFile->string() : kBuiltInMachine,
                            story.fileName, PaceText(options), failures.size()};
        WriteText(*options.report, ReportHtml(timeline, header));
    }
    if (options.registryOut)
    {
        sim.Registry().Save(*options.registryOut);
    }
    return failures.empty() ? kExitHeld : kExitFailed;
}

} // namespace kdx::kdxsim
