#pragma once

#include <stdexcept>
#include <string>

namespace Varn::Host
{
/// A failure the user can act on (a missing file, an empty raster, a camera outside the terrain).
/// Its message is complete on its own: the command prints it as the one line of its error exit.
class HostError : public std::runtime_error
{
public:
    explicit HostError(const std::string& message) : std::runtime_error(message) {}
};

/// A run that finished and wrote its files, but during which the module, the device or a loader
/// reported errors (a tile that could not be read): the command ends with status 2.
class RunError : public std::runtime_error
{
public:
    explicit RunError(const std::string& message) : std::runtime_error(message) {}
};
} // namespace Varn::Host
