#pragma once

// Host sources for tests whose reads can be held at a gate or slowed down, so that a test decides
// when they finish.

#include <Rasters/TileSource.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace Varn::HostTest
{
/// An elevation source of 3 levels over 0..4 x 0..4 degrees in tiles of 1 x 1 degree at level 0
/// and 4 x 4 posts (4 x 4 tiles at level 0). Post values of tile (level, x, y) are all
/// level * 10000 + x * 100 + y. While the gate is closed, every read waits at it.
class GatedSource : public Host::TileSource
{
public:
    explicit GatedSource(const char* sourceName);

    std::string describe() const override { return "gated test source"; }
    std::unique_ptr<Host::TileReader> createReader() const override;

    /// Reads from now on wait until the gate opens.
    void close();
    /// Lets every waiting and later read through.
    void openGate();
    /// Waits until `count` reads wait at the gate.
    void waitForWaitingReads(int count);
    /// Readers alive (each loader thread keeps one per source it has read).
    int liveReaders() const;

private:
    friend class GatedReader;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    mutable bool open = true;
    mutable int waiting = 0;
    mutable int readers = 0;
};

/// Another source's tiles, each read taking at least as long as `delay` says for the tile: a test
/// chooses the order and the frames in which tiles arrive.
class DelayedSource : public Host::TileSource
{
public:
    using Delay = std::function<std::chrono::milliseconds(int level, int x, int y)>;

    DelayedSource(std::shared_ptr<const Host::TileSource> source, Delay delay);

    std::string describe() const override { return inner->describe(); }
    std::unique_ptr<Host::TileReader> createReader() const override;

private:
    std::shared_ptr<const Host::TileSource> inner;
    Delay delay;
};
} // namespace Varn::HostTest
