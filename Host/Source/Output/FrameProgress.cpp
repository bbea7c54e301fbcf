#include "FrameProgress.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace Varn::Host
{
FrameProgress::FrameProgress(std::ostream& stream, bool isTerminal, int frameLimit)
    : out(stream), terminal(isTerminal), maxFrames(std::max(1, frameLimit)), lineInterval(std::max(1, frameLimit / 10))
{
}

void FrameProgress::update(int frame, uint64_t tilesRequested, uint64_t tilesLoaded)
{
    std::string tiles = std::to_string(tilesLoaded) + " of " + std::to_string(tilesRequested) + " tiles loaded";
    if (terminal) {
        // The bar shows the tiles when some are out, else the frames.
        // Requests keep coming while tiles arrive, so the fraction loaded can fall; the bar never
        // goes back, it waits for the fraction to pass it again.
        double done = tilesRequested ? double(tilesLoaded) / double(tilesRequested) : double(frame) / maxFrames;
        filled = std::max(filled, std::clamp(static_cast<int>(std::lround(done * BarWidth)), 0, BarWidth));
        out << "\r[" << std::string(size_t(filled), '#') << std::string(size_t(BarWidth - filled), '.') << "] frame "
            << frame << "/" << maxFrames << ", " << tiles << "\x1b[K" << std::flush;
        drawn = true;
    } else if (frame % lineInterval == 0) {
        out << "frame " << frame << "/" << maxFrames << ": " << tiles << "\n" << std::flush;
    }
}

void FrameProgress::finish(int frames, uint64_t tilesRequested, uint64_t tilesLoaded, bool complete)
{
    if (terminal && drawn) {
        out << "\n";
    }
    out << (complete ? "all tiles arrived after " : "stopped at the frame limit after ") << frames
        << (frames == 1 ? " frame" : " frames") << ": " << tilesLoaded << " of " << tilesRequested << " tiles loaded"
        << (complete ? "" : ", not every one written into the levels yet") << "\n"
        << std::flush;
}
} // namespace Varn::Host
