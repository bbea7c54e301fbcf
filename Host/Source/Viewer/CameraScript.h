#pragma once

#include "Session/CameraPosition.h"
#include "ViewSwitches.h"

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace Varn::Host
{
/// One frame of a camera script: where the camera is, and the switches toggled before it.
struct ScriptPose
{
    CameraPosition position;
    double heading = 0;
    double pitch = -15;
    std::vector<ViewToggle> toggles;
};

/// A camera path the viewer plays instead of the user's flight: its poses, and how far the
/// playing has got. A pose is shown for one frame, or held for more while its tiles arrive.
class CameraScript
{
public:
    /// Frames a pose is held at most while its tiles arrive.
    static constexpr int MaxFramesPerPose = 2000;

    /// No script: the user flies.
    CameraScript() = default;
    explicit CameraScript(std::vector<ScriptPose> scriptPoses);

    /// Reads a camera script: one pose per line, "LON LAT HEIGHT [HEADING [PITCH]]" (degrees,
    /// degrees, metres, degrees clockwise from north, degrees above the horizontal; missing values
    /// take `heading` and `pitch`), or one of the words "wireframe", "level-colors",
    /// "overlay-depth", "overlay-elevation", "overlay-imagery", "normal-maps", "freeze-culling", "ocean",
    /// toggled before the next pose. Blank lines and lines from '#' are skipped. Throws HostError
    /// naming the line.
    static std::vector<ScriptPose> parse(std::istream& script, double heading, double pitch);

    /// The script in the file at `path` (parse). Throws HostError when it cannot be read.
    static CameraScript read(const std::string& path, double heading, double pitch);

    /// True when there is a script to play.
    bool hasPoses() const { return !poses.empty(); }
    /// Number of poses: a script shows each for one frame of the count.
    size_t getPoseCount() const { return poses.size(); }
    /// Takes every pose's longitude whole turns onto a terrain spanning `west` to `east`.
    void takeLongitudesOnto(double west, double east);
    /// True once every pose has been shown.
    bool isFinished() const { return current >= poses.size(); }
    /// The first pose, where the camera starts; the script must have poses.
    const ScriptPose& getFirstPose() const { return poses.front(); }
    /// The pose being shown; the script must not be finished.
    const ScriptPose& getPose() const { return poses[current]; }
    /// True on the first frame of the pose being shown: its switches are still to be toggled.
    bool isPoseStarting() const { return framesOnPose == 0; }
    /// True on the last frame a pose may be held for.
    bool isPoseHeldTooLong() const { return framesOnPose + 1 >= MaxFramesPerPose; }

    /// The pose is shown for one more frame.
    void holdPose() { ++framesOnPose; }
    /// The pose is done: the next frame shows the next one.
    void nextPose();

private:
    std::vector<ScriptPose> poses;
    size_t current = 0;   ///< the pose being shown
    int framesOnPose = 0; ///< frames it has been held for
};
} // namespace Varn::Host
