#pragma once

#include <string>

namespace Varn::Host
{
/// The program's own words for a mistake the command-line parser found: `parserText` is the
/// parser's message ("Could not convert: --frames = abc"), `command` the command being parsed
/// (empty for the top level). The result is one line that names the cause and the help to read:
/// "--frames takes a number, not \"abc\" (see varn-terrain render --help)". Messages the
/// commands' own checks wrote pass through, with the help pointer added.
std::string describeCommandLineError(const std::string& parserText, const std::string& command);
} // namespace Varn::Host
