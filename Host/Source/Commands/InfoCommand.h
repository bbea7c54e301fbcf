#pragma once

#include "Command.h"
#include "Loading/SourceSet.h"

#include <ostream>

namespace Varn::Host
{
/// `varn-terrain info`: the pyramid of each source (levels, posts, tiles, spacing, extent), as
/// text for people or as JSON for machines.
class InfoCommand final : public Command
{
public:
    /// Adds `info` and its options to the program's parser.
    explicit InfoCommand(CLI::App& program);

    /// Runs with the options parsed: the pyramids on `out`, warnings on `err`.
    void run(const CommandStreams& streams) override;

    /// Opens the sources and writes their pyramids to `out`. Throws HostError when a source
    /// cannot be opened.
    /// Warnings about the sources (imagery that misses the elevation) go to `warnings`.
    static void run(const SourceOptions& options, bool json, std::ostream& out, std::ostream& warnings);

    /// Writes the pyramids of opened sources.
    static void writeText(const SourceSet& sources, std::ostream& out);
    static void writeJson(const SourceSet& sources, std::ostream& out);

private:
    SourceOptions parsedSources;
    bool printJson = false;
};
} // namespace Varn::Host
