/*
 * Builds one shell command line, runs it to its end and hands back the exit code with both
 * captured outputs.
 */
#include "HostCommand.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace Varn::HostTest
{
namespace
{
std::string quoted(const std::string& text)
{
    std::string result = "'";
    for (char c : text) {
        // Nothing is special inside single quotes, so a quote closes the string, adds an escaped
        // quote and reopens it: it's becomes 'it'\''s'.
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}
} // namespace

std::string readFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

RunResult runHost(const TemporaryFolder& folder, const std::vector<std::string>& arguments,
                  const std::string& shellPrefix)
{
    std::string command = shellPrefix + "exec " + quoted(VARN_TERRAIN_EXECUTABLE);
    for (const std::string& argument : arguments) {
        command += " " + quoted(argument);
    }
    command += " >" + quoted(folder.file("stdout.txt")) + " 2>" + quoted(folder.file("stderr.txt")) + " </dev/null";
    int status = std::system(command.c_str());
    RunResult result;
    // Because exec replaces the shell, a signal that kills the program shows here, and the code is
    // -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(folder.file("stdout.txt"));
    result.err = readFile(folder.file("stderr.txt"));
    return result;
}
} // namespace Varn::HostTest
