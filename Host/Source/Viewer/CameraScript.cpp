/*
 * Reads a text script of camera poses and view switches and steps through the poses. Parsing goes
 * line by line: a switch waits in a list until the next pose line, which takes every switch
 * gathered since the pose before it. The first malformed line ends the parse with an exception, so
 * a script is accepted whole or not at all.
 */
#include "CameraScript.h"

#include "Commands/CommandOptions.h"
#include "Common/HostError.h"
#include "Common/Longitudes.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

namespace Varn::Host
{
CameraScript::CameraScript(std::vector<ScriptPose> scriptPoses) : poses(std::move(scriptPoses)) {}

std::vector<ScriptPose> CameraScript::parse(std::istream& script, double heading, double pitch)
{
    static const std::map<std::string, ViewToggle> words = {
        {"wireframe", ViewToggle::Wireframe},
        {"level-colors", ViewToggle::LevelColours},
        {"overlay-depth", ViewToggle::DepthOverlay},
        {"overlay-elevation", ViewToggle::ElevationOverlay},
        {"overlay-imagery", ViewToggle::ImageryOverlay},
        {"normal-maps", ViewToggle::NormalMaps},
        {"freeze-culling", ViewToggle::FreezeCulling},
        {"ocean", ViewToggle::Ocean},
    };
    std::vector<ScriptPose> poses;
    std::vector<ViewToggle> toggles;
    std::string line;
    // Blank and comment lines are counted too, so the number in an error matches the one an editor
    // shows.
    for (int number = 1; std::getline(script, line); ++number) {
        const size_t comment = line.find('#');
        if (comment != std::string::npos)
            line.erase(comment);
        // LON,LAT,HEIGHT as the command line writes a camera, or LON LAT HEIGHT.
        std::string separated = line;
        // Commas are replaced in a copy, which leaves the line as written, less its comment, for
        // the error message. "10,20,500" and "10 20 500" give the same three items.
        std::replace(separated.begin(), separated.end(), ',', ' ');
        std::istringstream fields(separated);
        std::vector<std::string> items;
        for (std::string item; fields >> item;)
            items.push_back(item);
        if (items.empty())
            continue;
        // Only a word alone on its line is a switch; beside other items it fails as a number
        // below.
        if (items.size() == 1 && words.count(items[0])) {
            toggles.push_back(words.at(items[0]));
            continue;
        }
        // Fields left out keep the caller's heading and pitch: "10 20 500 90" sets the heading to
        // 90 and leaves the pitch.
        double values[5] = {0, 0, 0, heading, pitch};
        // The count is tested first, which keeps the loop within the five values.
        bool valid = items.size() >= 3 && items.size() <= 5;
        for (size_t i = 0; valid && i < items.size(); ++i)
            valid = parseNumber(items[i], values[i]);
        if (!valid || values[4] < -90 || values[4] > 90 || values[1] < -90 || values[1] > 90) {
            throw HostError("script line " + std::to_string(number) +
                            ": expected LON LAT HEIGHT [HEADING [PITCH]] (pitch and latitude -90 to 90) or a "
                            "switch (wireframe, level-colors, overlay-depth, overlay-elevation, overlay-imagery, "
                            "normal-maps, freeze-culling, ocean), not \"" +
                            line + "\"");
        }
        ScriptPose pose;
        pose.position = {values[0], values[1], values[2]};
        pose.heading = values[3];
        pose.pitch = values[4];
        // The swap also empties the list, so the next pose starts without these switches.
        pose.toggles.swap(toggles);
        poses.push_back(std::move(pose));
    }
    if (poses.empty())
        throw HostError("the script holds no pose");
    return poses;
}

// Changes the longitudes in place; latitude, height and angles stay as parsed.
void CameraScript::takeLongitudesOnto(double west, double east)
{
    for (ScriptPose& pose : poses)
        pose.position.longitude = intoLongitudeSpan(pose.position.longitude, west, east);
}

CameraScript CameraScript::read(const std::string& path, double heading, double pitch)
{
    std::ifstream file(path);
    if (!file)
        throw HostError("cannot read the script " + path);
    return CameraScript(parse(file, heading, pitch));
}

// The frame count restarts with the index, so each pose counts its own frames from zero.
void CameraScript::nextPose()
{
    ++current;
    framesOnPose = 0;
}
} // namespace Varn::Host
