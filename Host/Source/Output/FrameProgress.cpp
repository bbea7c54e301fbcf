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
        // The bar shows the tiles loaded of those asked for so far, else the frames. The first
        // frames ask for the coarsest tiles only, which arrive at once: held at the fraction seen,
        // the bar would be full from the second frame while the finer levels' tiles are still to
        // come. So it follows the fraction down when the view asks for more, and is full only
        // when the run ends with every tile (finish).
        const double done = tilesRequested ? double(tilesLoaded) / double(tilesRequested) : double(frame) / maxFrames;
        const int filled = std::clamp(static_cast<int>(std::lround(done * BarWidth)), 0, BarWidth - 1);
        drawBar(filled, frame, tiles);
    } else if (frame % lineInterval == 0) {
        out << "frame " << frame << "/" << maxFrames << ": " << tiles << "\n" << std::flush;
    }
}

void FrameProgress::drawBar(int filled, int frame, const std::string& tiles)
{
    out << "\r[" << std::string(size_t(filled), '#') << std::string(size_t(BarWidth - filled), '.') << "] frame "
        << frame << "/" << maxFrames << ", " << tiles << "\x1b[K" << std::flush;
    drawn = true;
}

void FrameProgress::finish(int frames, uint64_t tilesRequested, uint64_t tilesLoaded, bool complete)
{
    if (terminal && drawn) {
        if (complete)
            drawBar(BarWidth, frames,
                    std::to_string(tilesLoaded) + " of " + std::to_string(tilesRequested) + " tiles loaded");
        out << "\n";
    }
    out << (complete ? "all tiles arrived after " : "stopped at the frame limit after ") << frames
        << (frames == 1 ? " frame" : " frames") << ": " << tilesLoaded << " of " << tilesRequested << " tiles loaded"
        << (complete ? "" : ", not every one written into the levels yet") << "\n"
        << std::flush;
}
} // namespace Varn::Host
