// varn-terrain view end to end in a real window under a virtual X server that the tests start
// themselves: a scripted path over a GDAL-made raster writes its screenshots and ends with status
// 0, a screenshot equals `render`'s picture of the same camera, the overlay and wireframe switches
// change the picture, and without a display the viewer says so and fails cleanly. The camera
// script reader is checked on its own against a table of lines.

#include "host/HostCommand.h"

#include <Common/HostError.h>
#include <Viewer/CameraScript.h>
#include <Viewer/Screenshots.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
// Xlib last: its macros (None, Window, ...) would clash with the names above.
#include <X11/Xlib.h>

using namespace Varn::HostTest;
using Varn::Host::CameraScript;
using Varn::Host::ScheduledScreenshot;
using Varn::Host::ScriptPose;
using Varn::Host::ViewToggle;

namespace
{
// An X server of its own for the viewer: Xvfb on the first free display, chosen by the server
// (-displayfd), stopped when the object goes. Without Xvfb the test says so and is skipped.
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0)
            return;
        server = fork();
        if (server == 0) {
            close(pipeEnds[0]);
            const std::string fd = std::to_string(pipeEnds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeEnds[1]);
        std::string number;
        char c = 0;
        while (read(pipeEnds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(pipeEnds[0]);
        if (!number.empty())
            name = ":" + number;
    }
    ~VirtualDisplay()
    {
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }
    const std::string& getName() const { return name; }

private:
    pid_t server = -1;
    std::string name;
};

// Sets DISPLAY for the commands run while it lives, and gives back the old value.
class DisplayVariable
{
public:
    explicit DisplayVariable(const std::string& value)
    {
        if (const char* old = std::getenv("DISPLAY"))
            previous = old;
        if (value.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", value.c_str(), 1);
    }
    ~DisplayVariable()
    {
        if (previous.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", previous.c_str(), 1);
    }

private:
    std::string previous;
};

class ViewCommandTest : public ::testing::Test
{
protected:
    // The views take the centre below the camera: a picture that depends on nothing but the camera
    // and the tiles, so that pictures of the same pose compare bit for bit.
    void SetUp() override
    {
        display = std::make_unique<VirtualDisplay>();
        if (display->getName().empty())
            GTEST_SKIP() << "no Xvfb to open the viewer's window on (scripts/setup.sh installs it)";
        variable = std::make_unique<DisplayVariable>(display->getName());
        // A small smooth terrain of 0.2 x 0.15 degrees.
        writeGeoTiff(folder.file("dem.tif"), makeElevation(400, 300, 7.0, 46.15, 0.0005));
    }

    void writeScript(const std::string& text) const { std::ofstream(folder.file("path.txt")) << text; }

    RunResult view(std::vector<std::string> arguments, const std::string& size = "320x200") const
    {
        arguments.insert(arguments.begin(), {"view", "--dem", folder.file("dem.tif"), "--size", size, "--threads", "2",
                                             "--clipmap-size", "63", "--center-mode", "2"});
        return runHost(folder, arguments);
    }

    // The pixels of a PNG as GDAL reads them, bands interleaved.
    std::vector<double> pixels(const std::string& name) const { return readRaster(folder.file(name)).pixels; }

    TemporaryFolder folder;
    std::unique_ptr<VirtualDisplay> display;
    std::unique_ptr<DisplayVariable> variable;
};

TEST_F(ViewCommandTest, AScriptedPathWritesItsScreenshotsAndTheFirstEqualsRendersPicture)
{
    writeScript("# a pose per line\n"
                "7.1 46.05 2500 30 -20\n"
                "7.12 46.06 1500 80\n"
                "7.15 46.08 900 120 -35\n");
    const RunResult result = view({"--script", folder.file("path.txt"), "--wait-tiles", "--screenshot-at",
                                   "1=" + folder.file("one.png"), "--screenshot-at", "3=" + folder.file("three.png"),
                                   "--window-screenshot-at", "3=" + folder.file("window.png")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("frames: 3"), std::string::npos) << result.out;
    // The device reports objects still alive when it goes: the viewer leaves none.
    EXPECT_EQ(result.err.find("still alive"), std::string::npos) << result.err;

    // The viewer draws single-sample by default, render with four samples: the same picture needs
    // render's single-sample one.
    const RunResult render = runHost(folder, {"render",
                                              "--samples",
                                              "1",
                                              "--dem",
                                              folder.file("dem.tif"),
                                              "--size",
                                              "320x200",
                                              "--threads",
                                              "2",
                                              "--clipmap-size",
                                              "63",
                                              "--center-mode",
                                              "2",
                                              "--camera",
                                              "7.1,46.05,2500",
                                              "--heading",
                                              "30",
                                              "--pitch",
                                              "-20",
                                              "--out",
                                              folder.file("render")});
    ASSERT_EQ(render.exitCode, 0) << render.err;
    const std::vector<double> viewed = pixels("one.png");
    ASSERT_EQ(viewed.size(), size_t(320 * 200 * 3));
    // The same frame order and targets on the same driver: bit for bit.
    const std::vector<double> rendered = pixels("render/view.png");
    ASSERT_EQ(rendered.size(), viewed.size());
    size_t differing = 0;
    double largest = 0;
    for (size_t i = 0; i < viewed.size(); ++i) {
        differing += viewed[i] != rendered[i] ? 1 : 0;
        largest = std::max(largest, std::abs(viewed[i] - rendered[i]));
    }
    EXPECT_EQ(differing, 0u) << "largest difference " << largest << "\n" << result.out << render.out;
    const std::vector<double> third = pixels("three.png");
    EXPECT_NE(viewed, third);
    // The window shows the picture: decoded from sRGB by sampling and encoded again on the way
    // into the window's framebuffer, within one step of 8 bits.
    const std::vector<double> shown = pixels("window.png");
    ASSERT_EQ(shown.size(), third.size());
    double worst = 0;
    for (size_t i = 0; i < shown.size(); ++i)
        worst = std::max(worst, std::abs(shown[i] - third[i]));
    EXPECT_LE(worst, 1.0);
}

TEST_F(ViewCommandTest, TheOverlayAndWireframeSwitchesChangeThePicture)
{
    writeScript("7.1 46.05 2500 30 -20\n"
                "overlay-elevation\n"
                "7.1 46.05 2500 30 -20\n"
                "overlay-elevation\n"
                "wireframe\n"
                "7.1 46.05 2500 30 -20\n"
                "wireframe\n"
                "7.1 46.05 2500 30 -20\n");
    std::vector<std::string> arguments = {"--script", folder.file("path.txt"), "--wait-tiles"};
    for (int frame = 1; frame <= 4; ++frame)
        arguments.push_back("--screenshot-at=" + std::to_string(frame) + "=" +
                            folder.file(std::to_string(frame) + ".png"));
    // Room for one row of 256-pixel overlay tiles.
    const int width = 640, height = 300;
    const RunResult result = view(arguments, "640x300");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<double> plain = pixels("1.png"), overlay = pixels("2.png"), wireframe = pixels("3.png"),
                              again = pixels("4.png");
    ASSERT_EQ(plain.size(), size_t(width * height * 3));
    EXPECT_NE(overlay, plain);
    // The elevation tiles fill the top-left 512 x 256 pixels in grey; the rest is the terrain.
    size_t grey = 0, changed = 0;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const size_t i = (size_t(row) * width + size_t(column)) * 3;
            const bool inTiles = row < 256 && column < 512;
            const bool differs =
                overlay[i] != plain[i] || overlay[i + 1] != plain[i + 1] || overlay[i + 2] != plain[i + 2];
            if (inTiles) {
                grey += overlay[i] == overlay[i + 1] && overlay[i + 1] == overlay[i + 2] ? 1 : 0;
                changed += differs ? 1 : 0;
            } else {
                EXPECT_FALSE(differs) << "outside the tiles at " << column << ", " << row;
                if (differs)
                    return;
            }
        }
    }
    EXPECT_EQ(grey, size_t(512 * 256));
    EXPECT_GT(changed, size_t(512 * 256) / 2);
    EXPECT_NE(wireframe, plain);
    // Each switch toggles: off again, the picture is the plain one.
    EXPECT_EQ(again, plain);
}

// Mean absolute difference of two pictures of the same size, in steps of 8 bits, and the share of
// values that differ at all.
struct PictureDifference
{
    double mean = 0;
    double differing = 0;
};
PictureDifference compare(const std::vector<double>& a, const std::vector<double>& b)
{
    PictureDifference difference;
    if (a.size() != b.size() || a.empty())
        return {255.0, 1.0};
    for (size_t i = 0; i < a.size(); ++i) {
        difference.mean += std::abs(a[i] - b[i]);
        difference.differing += a[i] != b[i] ? 1.0 : 0.0;
    }
    difference.mean /= double(a.size());
    difference.differing /= double(a.size());
    return difference;
}

// The same final pose reached along paths from the north, from the south and along the parallel,
// and after a jump from far away, is `render`'s picture of that pose: the terrain's world scale
// follows the camera, and a pose counts as settled only once the clipmap is centred on it.
TEST_F(ViewCommandTest, APoseReachedAlongAnyPathOrByAJumpIsRendersPicture)
{
    const char* finalPose = "7.1 46.05 1500 30 -20\n";
    struct Path
    {
        const char* name;
        std::string poses; // before the final pose
    };
    const Path paths[] = {
        {"from the north", "7.1 46.09 1500 30 -20\n7.1 46.07 1500 30 -20\n7.1 46.06 1500 30 -20\n"},
        {"from the south", "7.1 46.01 1500 30 -20\n7.1 46.03 1500 30 -20\n7.1 46.04 1500 30 -20\n"},
        {"along the parallel", "7.16 46.05 1500 30 -20\n7.13 46.05 1500 30 -20\n"},
        {"by a jump", "7.03 46.12 2500 200 -30\n"},
    };
    const RunResult render =
        runHost(folder, {"render", "--dem", folder.file("dem.tif"), "--size", "320x200", "--threads", "2",
                         "--clipmap-size", "63", "--center-mode", "2", "--camera", "7.1,46.05,1500", "--heading", "30",
                         "--pitch", "-20", "--out", folder.file("render")});
    ASSERT_EQ(render.exitCode, 0) << render.err;
    const std::vector<double> rendered = pixels("render/view.png");
    for (const Path& path : paths) {
        const std::string script = path.poses + finalPose;
        const int frames = int(std::count(script.begin(), script.end(), '\n'));
        writeScript(script);
        const RunResult result = view({"--script", folder.file("path.txt"), "--wait-tiles", "--screenshot-at",
                                       std::to_string(frames) + "=" + folder.file("final.png")});
        ASSERT_EQ(result.exitCode, 0) << path.name << "\n" << result.err;
        const PictureDifference difference = compare(pixels("final.png"), rendered);
        EXPECT_LE(difference.mean, 1.0) << path.name << ": " << difference.differing * 100 << " % of values differ";
        std::printf("%s: mean difference %.3f / 255, %.1f %% of values differ\n", path.name, difference.mean,
                    difference.differing * 100);
    }
}

// The first frame a user sees already shows the ground: the coarsest levels, from the tiles the
// terrain preloads, wherever render's settled picture of the same camera shows ground.
TEST_F(ViewCommandTest, TheFirstFrameShowsTheCoarsestLevels)
{
    // Large enough that the coarsest tile, the mean of every pixel, takes a while to read.
    writeGeoTiff(folder.file("large.tif"), makeElevation(2048, 2048, 7.0, 46.15, 0.0001));
    const std::vector<std::string> common = {"--dem", folder.file("large.tif"), "--size", "320x200",       "--threads",
                                             "2",     "--clipmap-size",         "63",     "--center-mode", "2"};
    auto render = [&](const std::string& pitch, const std::string& out) {
        std::vector<std::string> arguments = {"render"};
        arguments.insert(arguments.end(), common.begin(), common.end());
        for (const std::string& argument :
             {std::string("--camera"), std::string("7.1,46.05,2500"), std::string("--heading"), std::string("30"),
              std::string("--pitch=" + pitch), std::string("--out"), folder.file(out)})
            arguments.push_back(argument);
        return runHost(folder, arguments);
    };
    // Looking up, the picture is all sky: its first pixel is the sky's colour.
    ASSERT_EQ(render("60", "sky").exitCode, 0);
    ASSERT_EQ(render("-20", "ground").exitCode, 0);
    const std::vector<double> sky = pixels("sky/view.png"), ground = pixels("ground/view.png");
    writeScript("7.1 46.05 2500 30 -20\n");
    std::vector<std::string> arguments = {"view"};
    arguments.insert(arguments.end(), common.begin(), common.end());
    for (const std::string& argument : {std::string("--script"), folder.file("path.txt"),
                                        std::string("--screenshot-at"), "1=" + folder.file("first.png")})
        arguments.push_back(argument);
    const RunResult result = runHost(folder, arguments);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<double> first = pixels("first.png");
    ASSERT_EQ(first.size(), ground.size());
    auto isSky = [&](const std::vector<double>& picture, size_t pixel) {
        return picture[pixel * 3] == sky[0] && picture[pixel * 3 + 1] == sky[1] && picture[pixel * 3 + 2] == sky[2];
    };
    size_t groundPixels = 0, missing = 0;
    for (size_t pixel = 0; pixel < first.size() / 3; ++pixel) {
        if (isSky(ground, pixel))
            continue;
        ++groundPixels;
        missing += isSky(first, pixel) ? 1 : 0;
    }
    ASSERT_GT(groundPixels, first.size() / 3 / 2);
    std::printf("first frame: %zu of %zu ground pixels show the sky\n", missing, groundPixels);
    EXPECT_EQ(missing, 0u);
}

// The viewer's window on the display, found by the start of its title; 0 while there is none.
::Window findViewer(Display* display, ::Window parent)
{
    ::Window root = 0, grandParent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (!XQueryTree(display, parent, &root, &grandParent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            // The status line replaces the first title once frames have run.
            if (std::string(name).rfind("varn-terrain view |", 0) == 0)
                found = children[i];
            XFree(name);
        }
        if (!found)
            found = findViewer(display, children[i]);
    }
    if (children)
        XFree(children);
    return found;
}

TEST_F(ViewCommandTest, ClosingTheWindowEndsWithStatusZeroAndFreesEveryDeviceObject)
{
    const std::string out = folder.file("closed-out.txt"), err = folder.file("closed-err.txt");
    const std::string dem = folder.file("dem.tif");
    const pid_t viewer = fork();
    if (viewer == 0) {
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr))
            _exit(126);
        execl(VARN_TERRAIN_EXECUTABLE, VARN_TERRAIN_EXECUTABLE, "view", "--dem", dem.c_str(), "--size", "320x200",
              "--threads", "2", "--clipmap-size", "63", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(viewer, 0);
    Display* x = XOpenDisplay(display->getName().c_str());
    ASSERT_NE(x, nullptr);
    // Closed as a window manager closes it: the WM_DELETE_WINDOW message of WM_PROTOCOLS.
    ::Window window = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!window && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        window = findViewer(x, DefaultRootWindow(x));
    }
    int status = 0;
    if (window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(x, window, False, NoEventMask, &event);
        XFlush(x);
    }
    pid_t ended = 0;
    while ((ended = waitpid(viewer, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (ended == 0) {
        kill(viewer, SIGKILL);
        waitpid(viewer, &status, 0);
    }
    XCloseDisplay(x);
    ASSERT_NE(window, 0u) << "the viewer's window never showed its status line: " << readFile(err);
    ASSERT_EQ(ended, viewer) << "the viewer did not end after its window was closed";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(err);
    EXPECT_EQ(readFile(err).find("still alive"), std::string::npos) << readFile(err);
    EXPECT_NE(readFile(out).find("frames: "), std::string::npos) << readFile(out);
}

TEST_F(ViewCommandTest, WithoutADisplayTheViewerSaysSoAndFails)
{
    DisplayVariable none("");
    const RunResult result = view({});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("display"), std::string::npos) << result.err;
}

TEST_F(ViewCommandTest, HelpListsTheScriptAndScreenshotOptions)
{
    const RunResult result = runHost(folder, {"view", "--help"});
    EXPECT_EQ(result.exitCode, 0);
    for (const char* option : {"--script", "--screenshot-at", "--wait-tiles", "--camera", "--size", "--heading",
                               "--pitch", "--dem", "--imagery", "Keys:"})
        EXPECT_NE(result.out.find(option), std::string::npos) << option;
}

TEST(ViewScript, LinesBecomePosesWithDefaultsAndSwitches)
{
    std::istringstream script("# comment\n"
                              "\n"
                              "7 46 1000\n"
                              "wireframe\n"
                              "overlay-depth   # trailing comment\n"
                              "ocean\n"
                              "7.5 46.5 2000 90\n"
                              "8 47 3000 180 -45\n");
    const std::vector<ScriptPose> poses = CameraScript::parse(script, 10, -15);
    ASSERT_EQ(poses.size(), 3u);
    EXPECT_EQ(poses[0].position.longitude, 7);
    EXPECT_EQ(poses[0].position.height, 1000);
    EXPECT_EQ(poses[0].heading, 10);
    EXPECT_EQ(poses[0].pitch, -15);
    EXPECT_TRUE(poses[0].toggles.empty());
    EXPECT_EQ(poses[1].heading, 90);
    EXPECT_EQ(poses[1].pitch, -15);
    EXPECT_EQ(poses[1].toggles,
              (std::vector<ViewToggle>{ViewToggle::Wireframe, ViewToggle::DepthOverlay, ViewToggle::Ocean}));
    EXPECT_EQ(poses[2].pitch, -45);
    EXPECT_TRUE(poses[2].toggles.empty());
}

TEST(ViewScript, PosesTakeCommasAsTheCommandLineDoesOrSpaces)
{
    for (const char* text : {"7.5 46.25 2000 90 -30\n", "7.5,46.25,2000,90,-30\n", "7.5, 46.25, 2000 90,-30\n"}) {
        std::istringstream script(text);
        const std::vector<ScriptPose> poses = CameraScript::parse(script, 0, -15);
        ASSERT_EQ(poses.size(), 1u) << text;
        EXPECT_EQ(poses[0].position.longitude, 7.5) << text;
        EXPECT_EQ(poses[0].position.latitude, 46.25) << text;
        EXPECT_EQ(poses[0].position.height, 2000) << text;
        EXPECT_EQ(poses[0].heading, 90) << text;
        EXPECT_EQ(poses[0].pitch, -30) << text;
    }
}

TEST(ViewScript, BadLinesAreRefusedWithTheirNumber)
{
    struct Case
    {
        const char* text;
        const char* line;
    };
    for (const Case& test :
         {Case{"7 46\n", "line 1"}, Case{"7 46 100 0 -15 3\n", "line 1"}, Case{"7 46 100\n7 x 100\n", "line 2"},
          Case{"7 46 100 0 -91\n", "line 1"}, Case{"7 95 100\n", "line 1"}, Case{"wirefram\n", "line 1"},
          Case{"# nothing\n", "no pose"}}) {
        std::istringstream script(test.text);
        try {
            CameraScript::parse(script, 0, -15);
            ADD_FAILURE() << test.text << " was taken";
        } catch (const Varn::Host::HostError& error) {
            EXPECT_NE(std::string(error.what()).find(test.line), std::string::npos) << error.what();
        }
    }
    for (const char* text : {"0=a.png", "x=a.png", "3", "2.5=a.png", "4="}) {
        EXPECT_THROW(ScheduledScreenshot::parse(text), Varn::Host::HostError) << text;
    }
    EXPECT_EQ(ScheduledScreenshot::parse("12=out/a=b.png").frame, 12);
    EXPECT_EQ(ScheduledScreenshot::parse("12=out/a=b.png").path, "out/a=b.png");
}
} // namespace
