#pragma once

#include <Varn/Foundation/StringView.h>
#include <Varn/Rendering/GraphicsDevice.h>
#include <string>
#include <vector>

namespace Varn
{
/// Finds effect files on the device's search path and prepares their sources for the compiler.
class EffectFileLoader
{
public:
    /// The search path: `folders` in order, then the folder holding the device library (the build
    /// tree's effects sit in its "Terrain/" and "Effects/" subfolders), then the installed
    /// package's effect folder (share/VarnTerrain, found from the library folder), then the
    /// folders of VARN_EFFECT_PATH.
    explicit EffectFileLoader(const std::vector<std::string>& folders);

    /// The path of the first file called `name` on the search path; a ".hlsl" name stands for
    /// the GLSL file of the same stem. An absolute name is taken as it is. Empty when not found.
    std::string find(StringView name) const;

    const std::vector<std::string>& getSearchPath() const { return searchPath; }

    /// Reads a whole file; false when it cannot be read.
    static bool readFile(const std::string& path, std::string& text);

    /// Inserts one "#define NAME VALUE" line per definition right after the "#version" line
    /// (adding "#version 450 core" when the source has none), followed by a #line directive so
    /// that the driver's messages count lines as the file does. False with `error` set when a
    /// definition is no identifier or its value spans lines.
    static bool addDefinitions(std::string& source, const PreprocessorDefinitions& definitions, std::string& error);

private:
    std::vector<std::string> searchPath;
};
} // namespace Varn
