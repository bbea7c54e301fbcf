/*
 * Makes tile reads finish when a test wants them to. A gated reader counts itself as waiting,
 * wakes whoever watches that count and sleeps until the gate is open, then fills its tile with one
 * value. The gate, both counts and the condition variable live in the source and share its one
 * lock. The delaying source wraps another source's readers and holds back their return.
 */
#include "GatedSource.h"

#include <Varn/Rendering/Format.h>
#include <algorithm>
#include <thread>

namespace Varn::HostTest
{
namespace
{
RasterSourceDescriptor gatedDescriptor()
{
    RasterSourceDescriptor descriptor;
    descriptor.format = static_cast<uint16_t>(Format::R32_FLOAT);
    descriptor.noData = -1.0f;
    descriptor.east = 4;
    descriptor.north = 4;
    descriptor.levelCount = 3;
    descriptor.longitudePostsPerTile = 4;
    descriptor.latitudePostsPerTile = 4;
    descriptor.tileWidth = 1;
    descriptor.tileHeight = 1;
    descriptor.memoryBudget = 64u << 20;
    return descriptor;
}
} // namespace

// Keeps a reference to its source, whose lock the destructor still takes, so the source must
// outlive its readers.
class GatedReader : public Host::TileReader
{
public:
    explicit GatedReader(const GatedSource& gated) : source(gated)
    {
        std::lock_guard<std::mutex> guard(gated.lock);
        ++gated.readers;
    }
    ~GatedReader() override
    {
        std::lock_guard<std::mutex> guard(source.lock);
        --source.readers;
    }
    void readTile(int level, int x, int y, Host::TileData& tile) override
    {
        {
            std::unique_lock<std::mutex> guard(source.lock);
            ++source.waiting;
            source.changed.notify_all();
            source.changed.wait(guard, [&] { return source.open; });
            --source.waiting;
        }
        tile.setTexels(4, 4, static_cast<uint16_t>(Format::R32_FLOAT), 4);
        float value = static_cast<float>(level * 10000 + x * 100 + y);
        std::fill_n(reinterpret_cast<float*>(tile.texels.data()), 16, value);
    }

private:
    const GatedSource& source;
};

GatedSource::GatedSource(const char* sourceName)
    : TileSource(sourceName, Host::SourceRole::Elevation, gatedDescriptor())
{
}

std::unique_ptr<Host::TileReader> GatedSource::createReader() const
{
    return std::make_unique<GatedReader>(*this);
}

void GatedSource::close()
{
    std::lock_guard<std::mutex> guard(lock);
    open = false;
}

void GatedSource::openGate()
{
    std::lock_guard<std::mutex> guard(lock);
    open = true;
    changed.notify_all();
}

void GatedSource::waitForWaitingReads(int count)
{
    // For a count above zero the gate must be closed first: with it open, a read raises and lowers
    // the count under one hold of the lock, so this wait would not see it.
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return waiting >= count; });
}

int GatedSource::liveReaders() const
{
    std::lock_guard<std::mutex> guard(lock);
    return readers;
}

namespace
{
class DelayedReader : public Host::TileReader
{
public:
    DelayedReader(std::unique_ptr<Host::TileReader> reader, const DelayedSource::Delay& tileDelay)
        : inner(std::move(reader)), delay(tileDelay)
    {
    }
    void readTile(int level, int x, int y, Host::TileData& tile) override
    {
        // The due time is set before the inner read, so that read's own time counts: with a delay
        // of 50 ms, a 20 ms read sleeps 30 ms more and a 60 ms read not at all.
        const auto due = std::chrono::steady_clock::now() + delay(level, x, y);
        inner->readTile(level, x, y, tile);
        std::this_thread::sleep_until(due);
    }

private:
    std::unique_ptr<Host::TileReader> inner;
    DelayedSource::Delay delay;
};
} // namespace

// The base class is initialised before the members, so the name, role and descriptor are read
// before the pointer is moved away.
DelayedSource::DelayedSource(std::shared_ptr<const Host::TileSource> source, Delay tileDelay)
    : TileSource(source->getName(), source->getRole(), source->getDescriptor()), inner(std::move(source)),
      delay(std::move(tileDelay))
{
}

std::unique_ptr<Host::TileReader> DelayedSource::createReader() const
{
    return std::make_unique<DelayedReader>(inner->createReader(), delay);
}
} // namespace Varn::HostTest
