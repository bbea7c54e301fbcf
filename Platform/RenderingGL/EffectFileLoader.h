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

    /// Replaces each line `#include "FILE"` of `text`, the contents of the effect file at `path`,
    /// with FILE's text, whose own #include lines are replaced in turn. FILE is looked up beside
    /// the including file first, then on the search path. Lines are replaced before the GLSL
    /// preprocessor runs, so an #include under a false #if is read too (its text is then skipped
    /// by the compiler), and a shared file keeps an include guard for being included twice.
    /// Each included text is framed by #line directives that give it its own source string number
    /// (its index in `files`: the effect file is 0, then every included file in the order it is
    /// first included) and its own line numbers, and give the including file its numbering back
    /// after it, so that the driver's messages point into the right file. False with `error` set,
    /// naming the included file and the includer, when an included file is not found or cannot be
    /// read, an #include line names no file in double quotes, or a file includes itself, directly
    /// or through others (an include loop).
    bool resolveIncludes(const std::string& path, std::string& text, std::vector<std::string>& files,
                         std::string& error) const;

    /// Inserts one "#define NAME VALUE" line per definition right after the "#version" line
    /// (adding "#version 450 core" when the source has none), followed by a #line directive so
    /// that the driver's messages count lines as the file does. False with `error` set when a
    /// definition is no identifier or its value spans lines.
    static bool addDefinitions(std::string& source, const PreprocessorDefinitions& definitions, std::string& error);

private:
    /// Appends `text`, the file at `path` with source string number `sourceNumber`, to `resolved`
    /// with its includes resolved; `including` holds the files being included around it.
    bool appendText(const std::string& path, const std::string& text, int sourceNumber,
                    std::vector<std::string>& including, std::string& resolved, std::vector<std::string>& files,
                    std::string& error) const;

    std::vector<std::string> searchPath;
};
} // namespace Varn
