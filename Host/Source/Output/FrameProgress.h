#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace Varn::Host
{
/// Tells the user how the frames are going: a bar redrawn in place on a terminal, plain lines
/// (one per tenth of the frames) when the output goes to a file or a pipe.
class FrameProgress
{
public:
    /// Width of the bar in characters.
    static constexpr int BarWidth = 30;

    FrameProgress(std::ostream& stream, bool isTerminal, int frameLimit);

    /// Reports the state after frame `frame` (1 for the first).
    void update(int frame, uint64_t tilesRequested, uint64_t tilesLoaded);

    /// Ends the report: `complete` says whether every tile the levels needed arrived.
    void finish(int frames, uint64_t tilesRequested, uint64_t tilesLoaded, bool complete);

private:
    std::ostream& out;
    bool terminal;
    int maxFrames;
    int lineInterval;
    void drawBar(int filled, int frame, const std::string& tiles);

    bool drawn = false;
};
} // namespace Varn::Host
