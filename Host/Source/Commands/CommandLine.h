#pragma once

#include "Command.h"

#include <memory>
#include <string>
#include <vector>

namespace Varn::Host
{
/// The command line of varn-terrain: the program's parser with every command on it, the default
/// command for arguments that name none, and the exit status of each way a run can end.
class CommandLine
{
public:
    /// Registers the commands; `version` is what --version prints after the program's name.
    explicit CommandLine(const std::string& version);
    ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    /// Parses `arguments` (without the program's name) and runs the command they name. Returns the
    /// exit status: 0 done (help and version included), 1 a mistake the user fixes (the command
    /// line, a missing file: one line on `streams.err`), 2 a run that failed or logged errors.
    int run(std::vector<std::string> arguments, const CommandStreams& streams);

private:
    // The program's parser is held by pointer so that this header does without the parser's.
    std::unique_ptr<CLI::App> program;
    std::vector<std::unique_ptr<Command>> commands; ///< in the order the help lists them
};
} // namespace Varn::Host
