#pragma once

#include <istream>
#include <ostream>

namespace CLI
{
class App;
}

namespace Varn::Host
{
/// The streams a command reads and writes.
struct CommandStreams
{
    std::istream& in;      ///< standard input (`query --points -`)
    std::ostream& out;     ///< results and summaries
    std::ostream& err;     ///< progress, warnings and log messages
    bool terminal = false; ///< `err` is a terminal: progress shows as a bar
};

/// One command of varn-terrain. Made on the program's parser, it adds its subcommand with every
/// option it takes, bound to options of its own; once the command line is parsed, the program
/// runs the command it names.
class Command
{
public:
    virtual ~Command() = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    /// The command's own parser, a subcommand of the program's.
    CLI::App& getParser() const { return parser; }

    /// Runs the command with the options parsed. Throws HostError for anything the user must
    /// fix, RunError for a run that finished with errors logged.
    virtual void run(const CommandStreams& streams) = 0;

protected:
    /// Adds the subcommand `name` to `program`.
    Command(CLI::App& program, const char* name, const char* description);

    CLI::App& parser;
};
} // namespace Varn::Host
