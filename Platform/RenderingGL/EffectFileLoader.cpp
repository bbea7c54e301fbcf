/*
 * Finds effect source files, loads them and turns them into one GLSL text that keeps its file and
 * line numbers. A name goes through find to a path, readFile loads the text, resolveIncludes
 * pastes in the included files through the recursive appendText, and addDefinitions puts macros
 * behind the #version line. The `files` list ties the steps to compiler messages: a file's index
 * in it is the source number written into the #line directives. Definitions belong after the
 * includes, because appendText counts the lines of the text it gets and inserted ones would shift
 * its numbers. Failures come back as false with a message in `error`, or as an empty path from
 * find.
 */
#include "EffectFileLoader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace Varn
{
namespace
{
std::string libraryFolder()
{
    Dl_info info{};
    // The address of a function in this file makes dladdr report the binary that holds this code,
    // which need not be the main executable.
    if (dladdr(reinterpret_cast<void*>(&libraryFolder), &info) == 0 || !info.dli_fname)
        return {};
    std::error_code error;
    // Links are followed, so the folder is that of the real library file and not of a link to it.
    std::filesystem::path path = std::filesystem::canonical(info.dli_fname, error);
    if (error)
        return {};
    return path.parent_path().string();
}

// Plain ASCII ranges keep the answer independent of the locale. A digit may not come first: "A4"
// passes, "4A" does not.
bool isIdentifier(const std::string& name)
{
    if (name.empty())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0))
            return false;
    }
    return true;
}

// Offset just past the line holding the #version directive, and that line's number (1-based);
// npos when the source has no #version line.
size_t findVersionLineEnd(const std::string& source, int& lineNumber)
{
    size_t lineStart = 0;
    lineNumber = 1;
    while (lineStart < source.size()) {
        size_t lineEnd = source.find('\n', lineStart);
        size_t next = lineEnd == std::string::npos ? source.size() : lineEnd + 1;
        // A line break is not among the skipped characters, so on a blank line the search stops
        // there and the comparison fails. For "// x\n#version 450\n" the result is offset 18 and
        // line number 2.
        size_t first = source.find_first_not_of(" \t\r", lineStart);
        if (first != std::string::npos && first < next && source.compare(first, 8, "#version") == 0)
            return next;
        lineStart = next;
        ++lineNumber;
    }
    return std::string::npos;
}

// None lets the line through as ordinary text, while Malformed stops the whole resolution with an
// error.
enum class IncludeLine
{
    None,      ///< not an #include directive
    Include,   ///< `#include "FILE"`, optionally followed by a // comment
    Malformed, ///< an #include directive without a file name in double quotes
};

// Reads the line [begin, end) of `text` as an #include directive.
IncludeLine parseIncludeLine(const std::string& text, size_t begin, size_t end, std::string& name)
{
    // The searches here run over the whole text and may stop in a later line, so each result is
    // checked against `end`. That check covers npos too, the largest size_t.
    size_t at = text.find_first_not_of(" \t", begin);
    if (at >= end || text[at] != '#')
        return IncludeLine::None;
    at = text.find_first_not_of(" \t", at + 1);
    constexpr StringView directive = "include";
    if (at >= end || text.compare(at, directive.size(), directive) != 0)
        return IncludeLine::None;
    at += directive.size();
    if (at < end && (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_'))
        return IncludeLine::None; // another directive whose name starts with "include"
    at = text.find_first_not_of(" \t", at);
    if (at >= end || text[at] != '"')
        return IncludeLine::Malformed;
    // Refuses a missing closing quote and an empty name; appendText relies on the latter when it
    // calls name.front().
    size_t close = text.find('"', at + 1);
    if (close >= end || close == at + 1)
        return IncludeLine::Malformed;
    // Skipping \r accepts files with CRLF line ends, since the line is cut at \n alone.
    size_t rest = text.find_first_not_of(" \t\r", close + 1);
    if (rest < end && text.compare(rest, 2, "//") != 0)
        return IncludeLine::Malformed;
    name = text.substr(at + 1, close - at - 1);
    return IncludeLine::Include;
}

// The same file under every spelling of its path ("a/../b.glsl", links), for finding loops.
std::string getFileIdentity(const std::string& path)
{
    // weakly_canonical also accepts a path whose last parts do not exist; on an error the path
    // stands for itself.
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path : canonical.string();
}

std::string inQuotes(const std::string& text)
{
    return "\"" + text + "\"";
}
} // namespace

// The order of the folders is their priority, as find takes the first hit: the caller's folders,
// the library's, the installed effects, then those of VARN_EFFECT_PATH.
EffectFileLoader::EffectFileLoader(const std::vector<std::string>& folders) : searchPath(folders)
{
    std::string library = libraryFolder();
    if (!library.empty()) {
        searchPath.push_back(library);
#ifdef VARN_EFFECT_DIR_FROM_LIBRARY
        // The installed package keeps its effects in share/VarnTerrain beside the library folder.
        searchPath.push_back(
            (std::filesystem::path(library) / VARN_EFFECT_DIR_FROM_LIBRARY).lexically_normal().string());
#endif
    }
    if (const char* variable = std::getenv("VARN_EFFECT_PATH")) {
        std::stringstream list(variable);
        std::string folder;
        while (std::getline(list, folder, ':')) {
            // "a::b" yields an empty entry, which would otherwise mean the current directory.
            if (!folder.empty())
                searchPath.push_back(folder);
        }
    }
}

std::string EffectFileLoader::find(StringView name) const
{
    std::string fileName(name);
    constexpr StringView hlsl = ".hlsl";
    // Callers may ask for an effect by its HLSL name: "a.hlsl" is looked up as "a.glsl".
    if (fileName.size() >= hlsl.size() && fileName.compare(fileName.size() - hlsl.size(), hlsl.size(), hlsl) == 0) {
        fileName.replace(fileName.size() - hlsl.size(), hlsl.size(), ".glsl");
    }
    std::error_code error;
    // An absolute path bypasses the search folders.
    if (!fileName.empty() && fileName.front() == '/') {
        return std::filesystem::is_regular_file(fileName, error) ? fileName : std::string();
    }
    for (const std::string& folder : searchPath) {
        std::filesystem::path path = std::filesystem::path(folder) / fileName;
        if (std::filesystem::is_regular_file(path, error))
            return path.string();
    }
    return {};
}

bool EffectFileLoader::readFile(const std::string& path, std::string& text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream contents;
    contents << file.rdbuf();
    // An empty file is no failure: it sets the fail bit of `contents`, not the bad bit of `file`.
    if (file.bad())
        return false;
    text = contents.str();
    return true;
}

// The file itself becomes source number 0. `text` is replaced only on success, whereas `files` may
// be left partly filled after a failure.
bool EffectFileLoader::resolveIncludes(const std::string& path, std::string& text, std::vector<std::string>& files,
                                       std::string& error) const
{
    std::string resolved;
    files.assign(1, path);
    std::vector<std::string> including;
    if (!appendText(path, text, 0, including, resolved, files, error))
        return false;
    text.swap(resolved);
    return true;
}

bool EffectFileLoader::appendText(const std::string& path, const std::string& text, int sourceNumber,
                                  std::vector<std::string>& including, std::string& resolved,
                                  std::vector<std::string>& files, std::string& error) const
{
    // The stack holds only the files now open, so including a file twice in a row is allowed and
    // only a loop is refused.
    including.push_back(getFileIdentity(path));
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    size_t copiedUpTo = 0;
    size_t lineStart = 0;
    for (int line = 1; lineStart < text.size(); ++line) {
        size_t lineEnd = std::min(text.find('\n', lineStart), text.size());
        std::string name;
        IncludeLine kind = parseIncludeLine(text, lineStart, lineEnd, name);
        if (kind == IncludeLine::Malformed) {
            error = "line " + std::to_string(line) + " of " + inQuotes(path) +
                    ": #include takes a file name in double quotes";
            return false;
        }
        if (kind == IncludeLine::Include) {
            // Beside the including file first, as a C compiler looks for a quoted include.
            std::string includedPath;
            std::error_code missing;
            const std::filesystem::path beside = (folder / name).lexically_normal();
            if (name.front() != '/' && std::filesystem::is_regular_file(beside, missing))
                includedPath = beside.string();
            else
                includedPath = find(name);
            const std::string where =
                "line " + std::to_string(line) + " of " + inQuotes(path) + " includes " + inQuotes(name);
            if (includedPath.empty()) {
                error = where + ", which is neither beside it nor on the effect search path";
                return false;
            }
            const std::string identity = getFileIdentity(includedPath);
            auto open = std::find(including.begin(), including.end(), identity);
            if (open != including.end()) {
                error = where + ", which is already being included: an include loop ";
                for (auto file = open; file != including.end(); ++file)
                    error.append(inQuotes(*file)).append(" -> ");
                error += inQuotes(identity);
                return false;
            }
            std::string includedText;
            if (!readFile(includedPath, includedText)) {
                error = where + " (" + inQuotes(includedPath) + "), which cannot be read";
                return false;
            }
            // A file included again under the same path keeps its first number; a new one gets the
            // index it is about to take.
            auto known = std::find(files.begin(), files.end(), includedPath);
            const int includedNumber = static_cast<int>(known - files.begin());
            if (known == files.end())
                files.push_back(includedPath);

            resolved.append(text, copiedUpTo, lineStart - copiedUpTo);
            resolved += "#line 1 " + std::to_string(includedNumber) + "\n";
            if (!appendText(includedPath, includedText, includedNumber, including, resolved, files, error))
                return false;
            // The #line directive that follows must start a line of its own.
            if (!resolved.empty() && resolved.back() != '\n')
                resolved += '\n';
            resolved += "#line " + std::to_string(line + 1) + " " + std::to_string(sourceNumber) + "\n";
            // Without a final line break lineEnd + 1 lies past the end, and the append after the
            // loop would throw.
            copiedUpTo = std::min(lineEnd + 1, text.size());
        }
        lineStart = lineEnd + 1;
    }
    resolved.append(text, copiedUpTo, std::string::npos);
    including.pop_back();
    return true;
}

// All definitions are checked before `source` is touched, so a failure leaves it unchanged.
bool EffectFileLoader::addDefinitions(std::string& source, const PreprocessorDefinitions& definitions,
                                      std::string& error)
{
    std::string lines;
    for (const auto& [name, value] : definitions) {
        if (!isIdentifier(name)) {
            error = "definition name \"" + name + "\" is not an identifier";
            return false;
        }
        // A line break would end the #define and leave the rest of the value as shader code.
        if (value.find_first_of("\r\n") != std::string::npos) {
            error = "the value of definition \"" + name + "\" spans several lines";
            return false;
        }
        lines.append("#define ").append(name).append(" ").append(value).append("\n");
    }
    int versionLine = 0;
    size_t insertAt = findVersionLineEnd(source, versionLine);
    if (insertAt == std::string::npos) {
        // Without #version a GLSL compiler assumes a version the core profile refuses.
        source.insert(0, "#version 450 core\n" + lines + "#line 1\n");
        return true;
    }
    if (lines.empty())
        return true;
    // A file whose #version line has no line end gets one before the definitions.
    std::string insertion = (insertAt > 0 && source[insertAt - 1] != '\n') ? "\n" : "";
    insertion += lines + "#line " + std::to_string(versionLine + 1) + "\n";
    source.insert(insertAt, insertion);
    return true;
}
} // namespace Varn
