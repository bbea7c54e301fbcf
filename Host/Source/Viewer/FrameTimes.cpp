/*
 * Times a run with a steady clock and sums it up. Each frame begins with startFrame, whose time
 * stamp then serves the title check and the start of a pose, so those calls must come after it.
 */
#include "FrameTimes.h"

#include <algorithm>
#include <cstdio>

namespace Varn::Host
{
FrameTimes::FrameTimes() : runStarted(Clock::now()), frameStarted(runStarted), poseStarted(runStarted)
{
    startFrames();
}

void FrameTimes::startFrames()
{
    frameStarted = Clock::now();
    // The first frame shows the title at once.
    titleShown = frameStarted - std::chrono::seconds(1);
}

double FrameTimes::startFrame()
{
    const Clock::time_point now = Clock::now();
    // After a stall of 2 s the flight moves by 0.25 s; the rest of the time is dropped.
    const double seconds = std::min(0.25, std::chrono::duration<double>(now - frameStarted).count());
    frameStarted = now;
    return seconds;
}

bool FrameTimes::isTitleDue()
{
    if (frameStarted - titleShown <= std::chrono::milliseconds(250))
        return false;
    // Answering true uses up the turn, so ask once a frame.
    titleShown = frameStarted;
    return true;
}

void FrameTimes::countFrame(double milliseconds)
{
    ++frames;
    frameMilliseconds.add(milliseconds);
}

void FrameTimes::finishPose()
{
    // Measured up to now, so the pose's last frame is included.
    poseSeconds.push_back(std::chrono::duration<double>(Clock::now() - poseStarted).count());
}

void FrameTimes::writeSummary(std::ostream& out, bool poseTimes)
{
    const double runSeconds = std::chrono::duration<double>(Clock::now() - runStarted).count();
    char line[200];
    std::snprintf(line, sizeof(line), "frames: %d, median frame %.2f ms, %.2f frames per second\n", frames,
                  frameMilliseconds.median(), runSeconds > 0 ? frames / runSeconds : 0.0);
    out << line;
    if (poseTimes && !poseSeconds.empty()) {
        // Sorts a copy; of four poses the median is the third shortest.
        std::vector<double> sorted = poseSeconds;
        std::sort(sorted.begin(), sorted.end());
        std::snprintf(line, sizeof(line), "tiles of a pose all arrived after: median %.2f s, longest %.2f s\n",
                      sorted[sorted.size() / 2], sorted.back());
        out << line;
    }
}
} // namespace Varn::Host
