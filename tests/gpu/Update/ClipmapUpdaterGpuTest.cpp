#include "LevelUpdateFixture.h"
#include "support/Printers.h"

namespace Varn::Testing
{
namespace
{
using ClipmapUpdaterGpuTest = LevelUpdateTest;

// Every post of the extent, read through the toroidal addressing, against `expected`.
template <class Expected>
void expectPosts(const std::vector<float>& texels, const ClipmapLevel& level, Expected expected)
{
    int wrong = 0;
    for (int y = level.extent.minY; y <= level.extent.maxY; ++y) {
        for (int x = level.extent.minX; x <= level.extent.maxX; ++x) {
            const float want = expected(x, y);
            const float have = texels[texelOf(level, x, y)];
            const bool same = std::isnan(want) ? std::isnan(have) : have == want;
            if (!same && ++wrong <= 5)
                ADD_FAILURE() << "post " << x << ", " << y << ": " << have << " instead of " << want;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(ClipmapUpdaterGpuTest, EveryTexelHoldsItsPostUnderAnyOrigin)
{
    source->storeLevel(1);
    struct Case
    {
        Extent extent;
        TextureOrigin origin;
    };
    // Level 1 has 64 x 64 posts; the extents are 31 posts square.
    const Case cases[] = {
        {{3, 5, 33, 35}, {0, 0}},
        {{10, 20, 40, 50}, {7, 20}},
        {{33, 33, 63, 63}, {30, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.extent));
        ClipmapLevel level = makeLevel(1, 31, 31, c.extent, c.origin);
        EXPECT_EQ(update(level, c.extent), 0u);
        expectPosts(readLevel(level), level, [&](int x, int y) { return source->elevation(1, x, y); });
        releaseLevel(level);
    }
}

TEST_F(ClipmapUpdaterGpuTest, PostsOutsideTheRasterHoldNoData)
{
    // A NaN no-data value fills with 0.
    for (float noData : {-1.0f, std::nanf("")}) {
        SCOPED_TRACE(noData);
        makeSource(2, noData);
        source->storeLevel(1);
        const Extent extent{50, -10, 80, 20};
        ClipmapLevel level = makeLevel(1, 31, 31, extent, {12, 3});
        EXPECT_EQ(update(level, extent), 0u);
        const float fill = std::isnan(noData) ? 0.0f : noData;
        expectPosts(readLevel(level), level,
                    [&](int x, int y) { return x > 63 || y < 0 ? fill : source->elevation(1, x, y); });
        releaseLevel(level);
    }
}

TEST_F(ClipmapUpdaterGpuTest, MovesRewriteOnlyTheExposedStrips)
{
    source->storeLevel(2);
    const int n = 31;
    Extent extent{40, 40, 40 + n - 1, 40 + n - 1};
    ClipmapLevel level = makeLevel(2, n, n, extent, {0, 0});
    update(level, extent);
    // The offset each post of level 2 was last drawn with.
    std::vector<float> drawnOffset(128 * 128, 0.0f);
    // A few posts, half a level, more than a level.
    const int moves[][2] = {{3, -2}, {15, 16}, {-40, 35}};
    for (int step = 0; step < 3; ++step) {
        const int dx = moves[step][0], dy = moves[step][1];
        SCOPED_TRACE(::testing::Message() << "move " << dx << ", " << dy);
        const Extent previous = extent;
        extent = {extent.minX + dx, extent.minY + dy, extent.maxX + dx, extent.maxY + dy};
        level.origin = {((level.origin.x + dx) % n + n) % n, ((level.origin.y + dy) % n + n) % n};
        level.extent = extent;
        // The tiles change, so that only what is drawn again shows the new values.
        source->offset = 1000.0f * (step + 1);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                source->invalidateTile({2, x, y}, 0);
                source->store({2, x, y});
            }
        }
        const bool jump = std::abs(dx) >= n || std::abs(dy) >= n;
        const Extent rows = dy > 0 ? Extent{extent.minX, previous.maxY + 1, extent.maxX, extent.maxY}
                                   : Extent{extent.minX, extent.minY, extent.maxX, previous.minY - 1};
        const Extent columns = dx > 0 ? Extent{previous.maxX + 1, extent.minY, extent.maxX, extent.maxY}
                                      : Extent{extent.minX, extent.minY, previous.minX - 1, extent.maxY};
        if (jump) {
            update(level, extent);
        } else {
            update(level, rows);
            update(level, columns);
        }
        auto inside = [](const Extent& e, int x, int y) {
            return x >= e.minX && x <= e.maxX && y >= e.minY && y <= e.maxY;
        };
        for (int y = extent.minY; y <= extent.maxY; ++y) {
            for (int x = extent.minX; x <= extent.maxX; ++x) {
                if (jump || inside(rows, x, y) || inside(columns, x, y))
                    drawnOffset[size_t(y) * 128 + size_t(x)] = source->offset;
            }
        }
        expectPosts(readLevel(level), level, [&](int x, int y) {
            return source->elevation(2, x, y) + drawnOffset[size_t(y) * 128 + size_t(x)] - source->offset;
        });
    }
    releaseLevel(level);
}

TEST_F(ClipmapUpdaterGpuTest, MissingTilesAreUpsampledFromTheCoarserLevelAndReplacedWhenTheyArrive)
{
    // A column of coarse no-data must not bleed into the valid posts around it.
    source->missing = [](int level, int x, int) { return level == 1 && x == 21; };
    std::vector<ClipmapLevel> levels(2);
    // The coarse wrap lines (posts 34 and 35) run through the upsampled fine posts.
    levels[0] = makeLevel(1, 31, 31, {16, 16, 46, 46}, {13, 12});
    levels[1] = makeLevel(2, 31, 31, {40, 44, 70, 74}, {3, 28});
    levels[1].index = 1;
    levels[0].finer = &levels[1];
    levels[0].coarser = &levels[0];
    levels[1].coarser = &levels[0];
    ClipmapLevel& coarse = levels[0];
    ClipmapLevel& fine = levels[1];

    // Held back: coarse tile (2, 2) (posts 32..47), fine tile (4, 4) under it and fine tile
    // (2, 4) beside it, whose coarse posts (20..24, 32..37) hold the no-data column.
    auto heldBack = [](int level, int x, int y) {
        return level == 1 ? x == 2 && y == 2 : y == 4 && (x == 2 || x == 4);
    };
    for (int level = 1; level <= 2; ++level) {
        for (int y = 0; y < (2 << level); ++y) {
            for (int x = 0; x < (2 << level); ++x) {
                if (!heldBack(level, x, y))
                    source->store({level, x, y});
            }
        }
    }
    // Missing tile regions are counted after the toroidal split: the coarse tile crosses both of
    // its level's wrap lines (4 pieces), fine tile (4, 4) one (2), fine tile (2, 4) none.
    EXPECT_EQ(update(coarse, coarse.extent), 4u);
    EXPECT_EQ(update(fine, fine.extent), 3u);
    auto upsampled = [&](int x, int y) { return y >= 64 && (x < 48 || x >= 64); };
    auto expectFine = [&](bool underCoarseTile) {
        const std::vector<float> texels = readLevel(fine);
        for (int y = fine.extent.minY; y <= fine.extent.maxY; ++y) {
            for (int x = fine.extent.minX; x <= fine.extent.maxX; ++x) {
                // Until the coarse tile arrives, the fine posts under it have nothing to come from.
                if (!underCoarseTile && x >= 64 && y >= 64)
                    continue;
                const float want = upsampled(x, y) ? bilinear(1, x * 0.5, y * 0.5) : source->elevation(2, x, y);
                ASSERT_EQ(texels[texelOf(fine, x, y)], want) << "post " << x << ", " << y;
            }
        }
    };
    {
        SCOPED_TRACE("coarse tile missing");
        expectFine(false);
        EXPECT_EQ(readLevel(fine)[texelOf(fine, 42, 66)], -1.0f);
    }
    subscription.discardNotifications();

    // The coarse tile arrives: it is drawn, and the fine tile under it, without data of its own,
    // is filled again from it.
    source->store({1, 2, 2});
    EXPECT_EQ(updater.applyLoadedTiles(record, worldOptions, subscription, levels, 1), 1u);
    expectPosts(readLevel(coarse), coarse, [&](int x, int y) { return source->elevation(1, x, y); });
    {
        SCOPED_TRACE("coarse tile arrived");
        expectFine(true);
    }

    // The fine tiles arrive and replace the upsampled posts.
    source->store({2, 2, 4});
    source->store({2, 4, 4});
    EXPECT_EQ(updater.applyLoadedTiles(record, worldOptions, subscription, levels, 1), 2u);
    expectPosts(readLevel(fine), fine, [&](int x, int y) { return source->elevation(2, x, y); });
    for (ClipmapLevel& level : levels)
        releaseLevel(level);
}

TEST_F(ClipmapUpdaterGpuTest, BaseLevelHoldsEveryOtherPostAndFillsTheFirstLevel)
{
    source->storeLevel(0);
    // Level 0 has 32 x 32 posts; the base level holds them in 16 x 16 texels.
    ClipmapLevel base = makeLevel(0, 16, 16, {0, 0, 31, 31}, {0, 0});
    base.wholeLevel = true;
    base.coarser = &base;
    EXPECT_EQ(update(base, base.extent), 0u);
    std::vector<float> texels = readLevel(base);
    for (int j = 0; j < 16; ++j) {
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(texels[size_t(j) * 16 + i], source->elevation(0, 2 * i, 2 * j)) << i << ", " << j;
    }

    // With every tile gone, the first level is filled from the base level, clamped at the
    // raster's edges rather than wrapped.
    source->purge();
    ClipmapLevel first = makeLevel(0, 31, 31, {1, 1, 31, 31}, {4, 17});
    first.coarser = &base;
    // The four tiles in 2, 4, 1 and 2 toroidal pieces.
    EXPECT_EQ(update(first, first.extent), 9u);
    auto baseTexel = [&](int i, int j) { return source->elevation(0, 2 * std::min(i, 15), 2 * std::min(j, 15)); };
    expectPosts(readLevel(first), first, [&](int x, int y) {
        const int i = x / 2, j = y / 2;
        const float samples[4] = {baseTexel(i, j), baseTexel(i + 1, j), baseTexel(i, j + 1), baseTexel(i + 1, j + 1)};
        return blendValid(samples, (x % 2) * 0.5, (y % 2) * 0.5, -1.0f);
    });
    releaseLevel(first);
    releaseLevel(base);
}
} // namespace
} // namespace Varn::Testing
