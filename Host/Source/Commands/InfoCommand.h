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

    /// Writes the pyramids of opened sources, and the detail each imagery layer is drawn at with
    /// the default clipmap size on a device whose largest texture is `largestTexture` texels a side
    /// (0: not known).
    static void writeText(const SourceSet& sources, std::ostream& out, int largestTexture = 0);
    static void writeJson(const SourceSet& sources, std::ostream& out, int largestTexture = 0);

    /// The largest texture side of the OpenGL device of this machine; 0 when none can be made.
    static int findLargestTexture();

    /// Posts per level side the details are stated for: the commands' default.
    static constexpr uint64_t StatedClipmapSize = 255;

private:
    SourceOptions parsedSources;
    bool printJson = false;
};
} // namespace Varn::Host
