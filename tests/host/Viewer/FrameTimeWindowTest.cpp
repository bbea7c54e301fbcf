// The viewer's frame times: the median of the last frames, at most a window of them, against a
// median sorted out of the values still in the window.

#include <Viewer/FrameTimeWindow.h>
#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

using namespace Varn::Host;

TEST(FrameTimeWindow, IsTheMedianOfTheLastFramesHeld)
{
    struct Case
    {
        size_t capacity;
        size_t frames;
    };
    // Fewer frames than the window, exactly a window, and several windows' worth with a part left over.
    const Case cases[] = {{8, 0}, {8, 1}, {8, 5}, {8, 8}, {8, 9}, {8, 30}, {1, 7}, {5, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.capacity << " frames held, " << c.frames << " added");
        FrameTimeWindow window(c.capacity);
        std::vector<double> added;
        for (size_t i = 0; i < c.frames; ++i) {
            // Not monotonic, so that the order of the ring does not pass for the sorted order.
            const double value = double((i * 7919) % 97) + 0.25 * double(i);
            window.add(value);
            added.push_back(value);
        }
        const size_t kept = std::min(c.capacity, c.frames);
        EXPECT_EQ(window.size(), kept);
        std::vector<double> last(added.end() - std::ptrdiff_t(kept), added.end());
        std::sort(last.begin(), last.end());
        EXPECT_EQ(window.median(), last.empty() ? 0.0 : last[last.size() / 2]);
    }
}
