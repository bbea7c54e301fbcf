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
} // namespace Varn::Host
