// Progress of the frames: a bar redrawn in place on a terminal, a line per tenth otherwise.

#include <Output/FrameProgress.h>
#include <gtest/gtest.h>
#include <sstream>

using namespace Varn::Host;

TEST(FrameProgress, DrawsABarOnATerminalAndPlainLinesElsewhere)
{
    for (bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "plain");
        std::ostringstream out;
        FrameProgress progress(out, terminal, 20);
        for (int frame = 1; frame <= 5; ++frame) {
            progress.update(frame, 40, uint64_t(frame) * 4);
        }
        progress.finish(5, 40, 20, false);
        std::string text = out.str();
        if (terminal) {
            EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 5);
            EXPECT_NE(text.find("\r[###############...............] frame 5/20, 20 of 40 tiles loaded"),
                      std::string::npos)
                << text;
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
            // The coarsest tiles arrive at once and the finer levels ask for more: the bar is not
            // full before the run ends with every tile, and follows the tiles down and up again.
            std::ostringstream later;
            FrameProgress growing(later, true, 20);
            growing.update(1, 4, 0);
            growing.update(2, 4, 4);
            growing.update(3, 40, 4);
            growing.update(4, 40, 40);
            growing.finish(5, 40, 40, true);
            const std::string bars = later.str();
            EXPECT_NE(bars.find("\r[#############################.] frame 2/20, 4 of 4"), std::string::npos) << bars;
            EXPECT_NE(bars.find("\r[###...........................] frame 3/20, 4 of 40"), std::string::npos) << bars;
            EXPECT_NE(bars.find("\r[#############################.] frame 4/20, 40 of 40"), std::string::npos) << bars;
            EXPECT_NE(bars.find("\r[##############################] frame 5/20, 40 of 40"), std::string::npos) << bars;
            EXPECT_EQ(bars.find("\r[##############################] frame 2"), std::string::npos) << bars;
        } else {
            EXPECT_EQ(text, "frame 2/20: 8 of 40 tiles loaded\n"
                            "frame 4/20: 16 of 40 tiles loaded\n"
                            "stopped at the frame limit after 5 frames: 20 of 40 tiles loaded, not every one "
                            "written into the levels yet\n");
        }
    }
}
