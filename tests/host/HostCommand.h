#pragma once

// varn-terrain run as a user runs it, from the host tests.

#include "HostTestRasters.h"

#include <glm/mat4x4.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace Varn::HostTest
{
/// What a run of varn-terrain left behind.
struct RunResult
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

/// Runs varn-terrain with `arguments`, standard output and error captured through files in
/// `folder`, standard input empty. `shellPrefix` runs first in the same shell (limits: "ulimit -v
/// 100000;").
RunResult runHost(const TemporaryFolder& folder, const std::vector<std::string>& arguments,
                  const std::string& shellPrefix = "");

/// The whole of a text file; empty when it cannot be read.
std::string readFile(const std::string& path);

/// The cells of each line of a CSV text (no quoting); a line ending in a comma ends in an empty cell.
std::vector<std::vector<std::string>> csvRows(const std::string& text);

/// A matrix written by render.json or pick's JSON: 16 numbers, column after column.
glm::dmat4 matrixFromJson(const nlohmann::json& values);
} // namespace Varn::HostTest
