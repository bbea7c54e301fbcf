/*
 * Reads the requested screenshots and writes those whose frame number matches the one passed in.
 * The caller owns the frame count and calls the writers once for each counted frame; nothing here
 * remembers what was written. The two range checks therefore compare frame numbers alone, one
 * before a script plays and one after the run.
 */
#include "Screenshots.h"

#include "Commands/CommandOptions.h"
#include "Common/HostError.h"
#include "Output/RenderOutput.h"
#include "Session/TerrainView.h"
#include "Window.h"

#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace Varn::Host
{
ScheduledScreenshot ScheduledScreenshot::parse(const std::string& text)
{
    // The first '=' splits the text, so "12=a=b.png" means frame 12 and the path "a=b.png".
    const size_t equals = text.find('=');
    double frame = 0;
    // Reading the frame as a double lets the floor test refuse 2.5, and NaN too, which never
    // equals itself. The upper limit keeps the cast to int in range.
    if (equals == std::string::npos || equals + 1 >= text.size() || !parseNumber(text.substr(0, equals), frame) ||
        frame < 1 || frame != std::floor(frame) || frame > 1e9) {
        throw HostError("--screenshot-at takes FRAME=FILE with FRAME from 1, not \"" + text + "\"");
    }
    return {int(frame), text.substr(equals + 1)};
}

Screenshots::Screenshots(const std::vector<std::string>& pictureTexts, const std::vector<std::string>& windowTexts)
{
    for (const std::string& text : pictureTexts)
        pictureShots.push_back(ScheduledScreenshot::parse(text));
    for (const std::string& text : windowTexts)
        windowShots.push_back(ScheduledScreenshot::parse(text));
}

void Screenshots::writeWindowShots(int frame, const Window& window) const
{
    // There is no early exit: one frame may be asked for under several paths.
    for (const ScheduledScreenshot& shot : windowShots) {
        if (shot.frame == frame)
            RenderOutput::writeColourPng(shot.path, window.readPixels(), window.framebufferWidth(),
                                         window.framebufferHeight());
    }
}

void Screenshots::writePictureShots(int frame, TerrainView& view) const
{
    for (const ScheduledScreenshot& shot : pictureShots) {
        if (shot.frame == frame)
            RenderOutput::writeColourPng(shot.path, view.readColour(), view.getWidth(), view.getHeight());
    }
}

std::string Screenshots::writeKeyShot(const std::string& folder, int frame, TerrainView& view)
{
    std::filesystem::create_directories(folder);
    // The name depends on the frame number alone, so two presses under the same count give the
    // same path.
    std::string path = (std::filesystem::path(folder) / ("view-" + std::to_string(frame) + ".png")).string();
    RenderOutput::writeColourPng(path, view.readColour(), view.getWidth(), view.getHeight());
    return path;
}
void Screenshots::checkWithin(int lastFrame) const
{
    // Looping over addresses lets the message tell which option the shot came from.
    for (const std::vector<ScheduledScreenshot>* shots : {&pictureShots, &windowShots}) {
        for (const ScheduledScreenshot& shot : *shots) {
            // A script of 10 poses accepts frame 10 and refuses 11.
            if (shot.frame > lastFrame) {
                throw HostError("--" + std::string(shots == &pictureShots ? "" : "window-") + "screenshot-at " +
                                std::to_string(shot.frame) + "=" + shot.path + ": the script ends after frame " +
                                std::to_string(lastFrame) + " (one frame a pose), so that frame is never shown");
            }
        }
    }
}

void Screenshots::warnUnwritten(int framesShown, std::ostream& progress) const
{
    for (const std::vector<ScheduledScreenshot>* shots : {&pictureShots, &windowShots}) {
        for (const ScheduledScreenshot& shot : *shots) {
            // Closing after frame 7 warns of a shot at 8, not of one at 7.
            if (shot.frame > framesShown) {
                progress << "varn-terrain: warning: " << (shots == &pictureShots ? "--" : "--window-")
                         << "screenshot-at " << shot.frame << "=" << shot.path << ": the viewer closed after frame "
                         << framesShown << "; nothing was written\n";
            }
        }
    }
}
} // namespace Varn::Host
