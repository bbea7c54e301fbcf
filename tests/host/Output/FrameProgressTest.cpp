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
            // More requests than loaded tiles later on: the bar stays where it was.
            std::ostringstream later;
            FrameProgress growing(later, true, 20);
            growing.update(1, 4, 4);
            growing.update(2, 40, 4);
            EXPECT_NE(later.str().find("\r[##############################] frame 2/20, 4 of 40"), std::string::npos)
                << later.str();
        } else {
            EXPECT_EQ(text, "frame 2/20: 8 of 40 tiles loaded\n"
                            "frame 4/20: 16 of 40 tiles loaded\n"
                            "stopped at the frame limit after 5 frames: 20 of 40 tiles loaded, not every one "
                            "written into the levels yet\n");
        }
    }
}
