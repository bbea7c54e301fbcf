#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace Varn::Host
{
class TerrainView;
class Window;

/// A screenshot a run writes: the picture of frame `frame` (counted from 1) into `path`.
struct ScheduledScreenshot
{
    int frame = 0;
    std::string path;

    /// Reads "FRAME=FILE" (FRAME from 1). Throws HostError.
    static ScheduledScreenshot parse(const std::string& text);
};

/// The screenshots of a viewer's run: the terrain's picture at the frames of --screenshot-at,
/// what the window shows at those of --window-screenshot-at, and the screenshot key's.
class Screenshots
{
public:
    /// Reads the "FRAME=FILE" texts of both options. Throws HostError for the first that is wrong.
    Screenshots(const std::vector<std::string>& pictureTexts, const std::vector<std::string>& windowTexts);

    /// Writes the window's screenshots of frame `frame`, from what it shows before the swap.
    void writeWindowShots(int frame, const Window& window) const;
    /// Writes the picture screenshots of frame `frame`.
    void writePictureShots(int frame, TerrainView& view) const;

    /// Throws HostError for a screenshot after frame `lastFrame`, which a script that ends there
    /// never shows.
    void checkWithin(int lastFrame) const;
    /// Warns on `progress` of every screenshot after frame `framesShown`, which was not written.
    void warnUnwritten(int framesShown, std::ostream& progress) const;

    /// The screenshot key: writes the picture as view-FRAME.png into `folder` (made if need be)
    /// and returns the file's path.
    static std::string writeKeyShot(const std::string& folder, int frame, TerrainView& view);

private:
    std::vector<ScheduledScreenshot> pictureShots;
    std::vector<ScheduledScreenshot> windowShots;
};
} // namespace Varn::Host
