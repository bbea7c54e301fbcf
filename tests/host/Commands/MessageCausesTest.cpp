// Messages that name the real cause: a file that cannot be opened, a VRT whose member is missing,
// a server that refuses the connection, a raster placed by a world file without a coordinate
// system, and the command-line parser's mistakes in the program's own words, pointing to the help
// of the command that was given.

#include "host/HostCommand.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Varn::HostTest;

namespace
{
struct Case
{
    const char* name;
    std::vector<std::string> arguments;
    std::string message;    // the line on standard error holds this
    std::string wrong;      // and not this (empty: no check)
    bool needsUser = false; // run as an ordinary user: permissions do not stop the superuser
};

void expectOneLine(const TemporaryFolder& folder, const Case& c)
{
    SCOPED_TRACE(c.name);
    RunResult run;
    if (c.needsUser && geteuid() == 0) {
        // File permissions do not stop the superuser: the program runs as nobody, from a folder
        // it may pass through.
        std::filesystem::permissions(folder.path(), std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
        std::string command =
            "setpriv --reuid=65534 --regid=65534 --clear-groups '" + std::string(VARN_TERRAIN_EXECUTABLE) + "'";
        for (const std::string& argument : c.arguments)
            command += " '" + argument + "'";
        command += " >'" + folder.file("stdout.txt") + "' 2>'" + folder.file("stderr.txt") + "' </dev/null";
        const int status = std::system(command.c_str());
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = readFile(folder.file("stdout.txt"));
        run.err = readFile(folder.file("stderr.txt"));
    } else {
        run = runHost(folder, c.arguments);
    }
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.err.rfind("varn-terrain: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    if (!c.wrong.empty()) {
        EXPECT_EQ(run.err.find(c.wrong), std::string::npos) << run.err;
    }
}

TEST(MessageCauses, FilesThatCannotBeReadSayWhy)
{
    TemporaryFolder folder;
    TestRaster dem = makeElevation(24, 16, 5.0, 47.0, 0.01);
    writeGeoTiff(folder.file("dem.tif"), dem);
    writeGeoTiff(folder.file("member.tif"), dem);
    TestRaster unreferenced = dem;
    unreferenced.epsg = 0;
    writeGeoTiff(folder.file("plain.tif"), unreferenced);
    const std::string q = "'";
    const std::string make = "cd " + q + folder.path().string() + q +
                             " && gdalbuildvrt -q members.vrt member.tif && rm member.tif"
                             " && gdal_translate -q -of JPEG -ot Byte -scale -co WORLDFILE=YES plain.tif placed.jpg"
                             " && rm -f placed.jpg.aux.xml && cp dem.tif locked.tif && chmod 000 locked.tif";
    ASSERT_EQ(std::system(make.c_str()), 0);
    ASSERT_TRUE(std::filesystem::exists(folder.file("placed.wld")));

    const std::vector<Case> cases = {
        {"a file the user may not read",
         {"info", "--dem", folder.file("locked.tif")},
         "cannot be opened for reading",
         "not in a raster format",
         true},
        {"a VRT whose member is missing", {"info", "--dem", folder.file("members.vrt")}, "member.tif", ""},
        {"a server that refuses the connection",
         {"info", "--dem", "/vsicurl/http://127.0.0.1:9/dem.tif"},
         "cannot be reached (",
         "no such file"},
        {"a world file without a coordinate system",
         {"info", "--dem", folder.file("placed.jpg")},
         "has a pixel placement but no coordinate system",
         "coordinate system and pixel placement"},
        {"a file that is not there", {"info", "--dem", folder.file("missing.tif")}, "missing.tif: no such file", ""},
    };
    for (const Case& c : cases)
        expectOneLine(folder, c);
}

TEST(MessageCauses, CommandLineMistakesAreInTheProgramsWordsWithTheCommandsHelp)
{
    TemporaryFolder folder;
    const std::vector<Case> cases = {
        {"a number that is not one",
         {"render", "--frames", "abc"},
         "--frames takes a number, not \"abc\" (see varn-terrain render --help)",
         "Could not convert"},
        {"a value left out", {"pick", "--size"}, "--size needs a value (see varn-terrain pick --help)", "required"},
        {"an unknown option",
         {"query", "--bogus"},
         "query has no option \"--bogus\" (see varn-terrain query --help)",
         "was not expected"},
        {"a stray argument",
         {"info", "extra"},
         "info takes no argument \"extra\" (see varn-terrain info --help)",
         "was not expected"},
        {"a value not among the choices",
         {"render", "--center-mode", "1"},
         "--center-mode takes one of 0, 2, not 1 (see varn-terrain render --help)",
         ""},
        {"the default command",
         {"--frames", "x"},
         "--frames takes a number, not \"x\" (see varn-terrain levels --help)",
         ""},
    };
    for (const Case& c : cases)
        expectOneLine(folder, c);
}
} // namespace
