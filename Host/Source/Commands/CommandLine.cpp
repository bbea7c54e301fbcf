#include "CommandLine.h"

#include "CommandLineError.h"
#include "Common/HostError.h"
#include "InfoCommand.h"
#include "LevelsCommand.h"
#include "PickCommand.h"
#include "QueryCommand.h"
#include "RenderCommand.h"
#include "Viewer/ViewCommand.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <exception>

namespace Varn::Host
{
namespace
{
// The command run when the first argument names none.
constexpr const char* DefaultCommand = "levels";

} // namespace

CommandLine::CommandLine(const std::string& version)
    : program(std::make_unique<CLI::App>(
          "varn-terrain: draws geographic terrain with the terrain module and inspects its levels.\n"
          "Without a command it runs `levels` (options without a command go to it), on the built-in\n"
          "terrain into out/ unless --dem says otherwise."))
{
    program->name("varn-terrain");
    program->require_subcommand(0, 1);
    program->set_version_flag("--version", "varn-terrain " + version);
    commands.push_back(std::make_unique<LevelsCommand>(*program));
    commands.push_back(std::make_unique<InfoCommand>(*program));
    commands.push_back(std::make_unique<QueryCommand>(*program));
    commands.push_back(std::make_unique<ViewCommand>(*program));
    commands.push_back(std::make_unique<RenderCommand>(*program));
    commands.push_back(std::make_unique<PickCommand>(*program));
}

CommandLine::~CommandLine() = default;

int CommandLine::run(std::vector<std::string> arguments, const CommandStreams& streams)
{
    // With the first argument naming no command, the default one is put in front
    // (`varn-terrain --dem x` is `varn-terrain levels --dem x`). Help and version stay the
    // program's own.
    const bool namesCommand =
        !arguments.empty() && std::any_of(commands.begin(), commands.end(), [&](const std::unique_ptr<Command>& c) {
            return c->getParser().check_name(arguments.front());
        });
    const bool programOption = !arguments.empty() && (arguments.front() == "--help" || arguments.front() == "-h" ||
                                                      arguments.front() == "--version");
    if (!namesCommand && !programOption) {
        arguments.insert(arguments.begin(), DefaultCommand);
    }

    try {
        // The parser takes the arguments last first.
        std::reverse(arguments.begin(), arguments.end());
        program->parse(arguments);
    } catch (const CLI::CallForHelp&) {
        streams.out << program->help();
        if (program->get_subcommands().empty()) {
            // The top level also shows what the default command takes.
            streams.out << "\nWithout a command, `" << DefaultCommand << "` runs with these options:\n\n"
                        << program->get_subcommand(DefaultCommand)->help();
        }
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        streams.out << program->help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::CallForVersion& version) {
        streams.out << version.what() << "\n";
        return 0;
    } catch (const CLI::ParseError& error) {
        // Every mistake on the command line is one line and status 1, like any other the user fixes.
        const std::vector<CLI::App*> parsing = program->get_subcommands();
        streams.err << "varn-terrain: "
                    << describeCommandLineError(error.what(), parsing.empty() ? "" : parsing.back()->get_name())
                    << "\n";
        return 1;
    }

    try {
        for (const std::unique_ptr<Command>& command : commands) {
            if (command->getParser().parsed()) {
                command->run(streams);
            }
        }
    } catch (const HostError& error) {
        streams.err << "varn-terrain: " << error.what() << "\n";
        return 1;
    } catch (const RunError& error) {
        streams.err << "varn-terrain: " << error.what() << "\n";
        return 2;
    } catch (const std::exception& error) {
        streams.err << "varn-terrain: unexpected failure: " << error.what() << "\n";
        return 2;
    }
    return 0;
}
} // namespace Varn::Host
