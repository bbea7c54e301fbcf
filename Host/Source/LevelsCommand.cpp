/*
 * Checks what the user asked for and turns each problem into a one-line HostError. The camera text
 * is split and parsed, then compared with the elevation source's extent, or replaced by a default
 * above the middle when empty. The output folder is created and tested by writing a small file.
 */
#include "LevelsCommand.h"

#include "HostError.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace Varn::Host
{
namespace
{
bool parseNumber(const std::string& text, double& value)
{
    // Without this, strtod would stop at the end of the empty text and it would pass as 0.
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // The whole text must be used and the value be finite: "12x" stops early, "1e999" sets errno,
    // and "nan" parses but is not finite.
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}
} // namespace

CameraPosition LevelsCommand::parseCamera(const std::string& text)
{
    double values[3];
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        size_t comma = text.find(',', start);
        bool last = i == 2;
        // The first two numbers must be followed by a comma and the third must not, which rejects
        // both "7,46" and "7,46,900,1". For the last number the length runs past the end, and
        // substr cuts it there.
        if (last != (comma == std::string::npos) || !parseNumber(text.substr(start, comma - start), values[i])) {
            throw HostError("--camera takes LON,LAT,HEIGHT (degrees, degrees, metres), not \"" + text + "\"");
        }
        start = comma + 1;
    }
    return {values[0], values[1], values[2]};
}

CameraPosition LevelsCommand::resolveCamera(const std::string& text, const TileSource& elevation)
{
    const RasterSourceDescriptor& descriptor = elevation.getDescriptor();
    if (text.empty()) {
        return {0.5 * (descriptor.west + descriptor.east), 0.5 * (descriptor.south + descriptor.north),
                DefaultCameraHeight};
    }
    CameraPosition camera = parseCamera(text);
    // A camera exactly on an edge is accepted. The height is not checked.
    if (camera.longitude < descriptor.west || camera.longitude > descriptor.east ||
        camera.latitude < descriptor.south || camera.latitude > descriptor.north) {
        char message[256];
        std::snprintf(message, sizeof(message),
                      "the camera at longitude %.9g, latitude %.9g lies outside the terrain (longitudes %.9g to %.9g, "
                      "latitudes %.9g to %.9g)",
                      camera.longitude, camera.latitude, descriptor.west, descriptor.east, descriptor.south,
                      descriptor.north);
        throw HostError(message);
    }
    return camera;
}

void LevelsCommand::prepareOutputFolder(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path path(folder);
    if (fs::exists(path, error) && !fs::is_directory(path, error)) {
        throw HostError("cannot write into " + folder + ": it is not a folder");
    }
    fs::create_directories(path, error);
    if (error) {
        throw HostError("cannot create the output folder " + folder + ": " + error.message());
    }
    // Permissions alone do not tell (a read-only file system, another user's folder): try it.
    fs::path probe = path / ".varn-terrain-write-test";
    {
        // The inner scope closes the file before it is removed, as Windows does not delete open
        // files. The flush pushes the byte out of the buffer, so a failing write shows here.
        std::ofstream file(probe, std::ios::binary | std::ios::trunc);
        if (!file || !(file << 'x') || !file.flush()) {
            throw HostError("cannot write into the output folder " + folder);
        }
    }
    fs::remove(probe, error);
}

void LevelsCommand::run(const LevelsOptions& options, std::ostream&, std::ostream&)
{
    if (options.frames < 1) {
        throw HostError("--frames must be at least 1, not " + std::to_string(options.frames));
    }
    // The folder comes after the sources and the camera, so that a mistake in either leaves no new
    // folder behind.
    SourceSet sources = SourceSet::open(options.sources);
    resolveCamera(options.camera, *sources.elevation);
    prepareOutputFolder(options.outputFolder);
    throw HostError("levels: this build of the terrain module cannot draw levels");
}
} // namespace Varn::Host
