#pragma once

#include "FrameTimeWindow.h"

#include <chrono>
#include <ostream>
#include <vector>

namespace Varn::Host
{
/// The clock of a viewer's run: the time between frames that the flight goes by, the frames
/// shown and how long each took, how long each scripted pose took until its tiles were in, and
/// the summary of them at the end.
class FrameTimes
{
public:
    using Clock = std::chrono::steady_clock;

    /// The run starts now.
    FrameTimes();

    /// The frames start now, once the run is set up: the first one flies from here.
    void startFrames();
    /// Starts a frame. Returns the seconds since the last one started, at most a quarter of a
    /// second: a stall does not fling the camera.
    double startFrame();
    /// True at most every 250 ms, at the start of a frame: time to update the window's title.
    bool isTitleDue();

    /// The pose shown from this frame on is a new one.
    void startPose() { poseStarted = frameStarted; }
    /// The frame was shown and counts, `milliseconds` long.
    void countFrame(double milliseconds);
    /// The pose shown is done: its time since its first frame is kept.
    void finishPose();

    /// The frames counted so far.
    int getFrameCount() const { return frames; }

    /// Writes the frame count, the median frame time and the frames per second of the whole run;
    /// with `poseTimes` also the median and longest time a pose waited for its tiles.
    void writeSummary(std::ostream& out, bool poseTimes);

private:
    Clock::time_point runStarted;
    Clock::time_point frameStarted;
    Clock::time_point poseStarted;
    Clock::time_point titleShown;
    int frames = 0;
    FrameTimeWindow frameMilliseconds;
    std::vector<double> poseSeconds; ///< from a pose's first frame until its tiles were in
};
} // namespace Varn::Host
