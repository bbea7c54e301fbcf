#include "EffectFileLoader.h"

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
    if (dladdr(reinterpret_cast<void*>(&libraryFolder), &info) == 0 || !info.dli_fname)
        return {};
    std::error_code error;
    std::filesystem::path path = std::filesystem::canonical(info.dli_fname, error);
    if (error)
        return {};
    return path.parent_path().string();
}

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
        size_t first = source.find_first_not_of(" \t\r", lineStart);
        if (first != std::string::npos && first < next && source.compare(first, 8, "#version") == 0)
            return next;
        lineStart = next;
        ++lineNumber;
    }
    return std::string::npos;
}
} // namespace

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
            if (!folder.empty())
                searchPath.push_back(folder);
        }
    }
}

std::string EffectFileLoader::find(StringView name) const
{
    std::string fileName(name);
    constexpr StringView hlsl = ".hlsl";
    if (fileName.size() >= hlsl.size() && fileName.compare(fileName.size() - hlsl.size(), hlsl.size(), hlsl) == 0) {
        fileName.replace(fileName.size() - hlsl.size(), hlsl.size(), ".glsl");
    }
    std::error_code error;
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
    if (file.bad())
        return false;
    text = contents.str();
    return true;
}

bool EffectFileLoader::addDefinitions(std::string& source, const PreprocessorDefinitions& definitions,
                                      std::string& error)
{
    std::string lines;
    for (const auto& [name, value] : definitions) {
        if (!isIdentifier(name)) {
            error = "definition name \"" + name + "\" is not an identifier";
            return false;
        }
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
