/*
 * Runs the program through the system shell and turns what it leaves behind into values a test can
 * compare: the exit code, the text of both output streams, CSV cells and matrices.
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
// Within single quotes the shell takes everything but the quote itself literally, so a quote
// closes the string, adds an escaped one and reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string& text)
{
    std::string result = "'";
    for (char c : text) {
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
    // exec puts the program in the shell's place, so the status below is the program's own, and an
    // end by signal gives -1.
    std::string command = shellPrefix + "exec " + quoted(VARN_TERRAIN_EXECUTABLE);
    for (const std::string& argument : arguments) {
        command += " " + quoted(argument);
    }
    command += " >" + quoted(folder.file("stdout.txt")) + " 2>" + quoted(folder.file("stderr.txt")) + " </dev/null";
    int status = std::system(command.c_str());
    RunResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(folder.file("stdout.txt"));
    result.err = readFile(folder.file("stderr.txt"));
    return result;
}
std::vector<std::vector<std::string>> csvRows(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::string cell;
        std::istringstream fields(line);
        while (std::getline(fields, cell, ','))
            cells.push_back(cell);
        // getline yields no cell after a final comma: "a,b," gives two cells, and the empty third
        // is added here.
        if (!line.empty() && line.back() == ',')
            cells.push_back("");
        rows.push_back(cells);
    }
    return rows;
}

glm::dmat4 matrixFromJson(const nlohmann::json& values)
{
    glm::dmat4 m;
    // glm indexes by column first, so value 4 lands in m[1][0].
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            m[column][row] = values[size_t(column * 4 + row)].get<double>();
    return m;
}
} // namespace Varn::HostTest
