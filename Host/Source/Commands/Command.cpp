/*
 * Registers a subcommand that the program's parser owns; the command keeps a reference.
 */
#include "Command.h"

#include <CLI/CLI.hpp>

namespace Varn::Host
{
Command::Command(CLI::App& program, const char* name, const char* description)
    : parser(*program.add_subcommand(name, description))
{
}
} // namespace Varn::Host
