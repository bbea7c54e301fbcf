#pragma once

#include <Varn/ClipmapLevel.h>
#include <Varn/Terrain.h>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Varn
{
class LevelStacks;
class RasterLevel;
class RasterSource;
class RasterSourceSubscription;
struct RasterTile;

/// Answers a terrain's height and imagery queries from the CPU copies of the raster tiles,
/// progressively: every point is answered at level 0, then 1, 2, 4, 8, ... up to the query's
/// target, and the host hears of each level once every point has reached it. Tiles that are not
/// loaded are requested and pinned until the point that needs them is answered.
///
/// Posting may come from any thread and only copies the host's data under the handler's lock.
/// Everything that reads the terrain (world scale, level stacks, sources) happens on the render
/// thread, when the queries are processed.
class ClipmapQueryHandler
{
public:
    /// Where the handler finds what its queries read; all of it belongs to the terrain and is read
    /// on the render thread only.
    struct TerrainView
    {
        const WorldOptions* worldOptions = nullptr;
        const LevelStacks* levels = nullptr;
        const RasterSourceSubscription* elevationSubscription = nullptr;
        const std::vector<RasterSourceSubscription>* imagerySubscriptions = nullptr;
    };

    ClipmapQueryHandler() = default;
    ClipmapQueryHandler(const ClipmapQueryHandler&) = delete;
    ClipmapQueryHandler& operator=(const ClipmapQueryHandler&) = delete;
    /// Releases every pin the pending queries hold.
    ~ClipmapQueryHandler();

    /// Hands the handler what it reads; the terrain's members outlive it.
    void initialize(const TerrainView& view);

    /// The number of imagery layers the terrain has now, for the layer check at posting. Render
    /// thread, whenever the sources are set.
    void setImageryLayerCount(size_t count);

    /// Copies a query into the pending lists. Any thread. Refuses (logging an error, returning
    /// false) a layer the terrain does not have and a target below -1.
    bool post(const TerrainQuery& query, QueryCallback callback);

    /// Called at the terrain's first post-render: from then on the queries are processed.
    void prepareQueries();

    /// Advances every pending query by one level step: the elevation queries, then the imagery
    /// queries. Calls the host's callbacks on this thread with no lock held. Does nothing before
    /// prepareQueries. Render thread; not re-entrant.
    void processQueries();

    /// Drops every pending query without a callback and releases the pins they hold. Render thread.
    void release();

    /// Number of queries waiting, for tests and the host's progress.
    size_t pendingCount() const;

private:
    /// A tile pinned for one point: the source is named by a weak reference, so that a source that
    /// went away is recognised, and by the purge count at pinning, so that a purged record is never
    /// released.
    struct Pin
    {
        std::weak_ptr<RasterSource> source;
        const RasterSource* address = nullptr; ///< compared while `source` is alive
        RasterTile* tile = nullptr;
        uint64_t purgeCount = 0;
        int32_t level = -1; ///< the clipmap level the tile was pinned for

        bool isHeld() const { return tile != nullptr; }
    };

    /// The handler's record of one posted query.
    struct PendingQuery
    {
        uint64_t id = 0;
        std::vector<double> positions;
        std::vector<double> heights;  ///< elevation: one per point
        std::vector<uint8_t> colours; ///< imagery: R, G, B, A per point
        int32_t layer = 0;            ///< 0: elevation; n: imagery layer n - 1
        int32_t target = -1;          ///< as posted; resolved against the level stack at each step
        int32_t deliveredLevel = -1;  ///< the level last reported to the host
        QueryCallback callback = nullptr;

        // Set up on the render thread when the query is first processed.
        bool started = false;
        double scaleX = 1;
        double scaleY = 1;
        std::vector<int32_t> pointLevel; ///< the level each point was last settled at
        std::vector<Pin> pins;           ///< one per point
        /// Points whose position was reported outside the source: the warning comes once per
        /// query and point, not at every level step.
        std::vector<bool> reportedOutside;

        size_t points() const { return positions.size() / 2; }
    };

    /// The stack and the source a query's layer reads now.
    struct Layer
    {
        const std::vector<ClipmapLevel>* levels = nullptr;
        const std::shared_ptr<RasterSource>* source = nullptr;
    };

    void processList(std::vector<PendingQuery>& list);
    /// One level step of a query; true when it is finished and may be dropped.
    bool advance(PendingQuery& query);
    /// Hands one answer to the query's callback, inside a host callback scope.
    static void answer(const PendingQuery& query, const QueryResult& result);
    /// Answers point `u` at level `level`, or pins and requests its tile.
    void settlePoint(PendingQuery& query, size_t u, int32_t level, const RasterLevel& raster,
                     const std::shared_ptr<RasterSource>& source);
    /// Reads point `u`'s sample from a loaded tile; false (logged) when the copy cannot be read.
    bool readSample(PendingQuery& query, size_t u, const RasterTile& tile, int px, int py) const;
    /// False when the query's layer no longer exists; otherwise `layer` holds its stack and source,
    /// which may be empty while the terrain has no levels.
    bool findLayer(int32_t index, Layer& layer) const;
    /// Unpins a pin's tile, when its record still exists. Takes the pin's source's cache lock.
    static void releasePin(Pin& pin);
    /// Unpins with the pin's (current) source's cache lock already held.
    static void releasePinLocked(Pin& pin, RasterSource& source);
    static void releasePins(PendingQuery& query);

    TerrainView terrain;
    std::atomic<size_t> imageryLayers{0};
    std::atomic<bool> ready{false};

    mutable std::mutex lock; ///< guards the two pending lists
    std::vector<PendingQuery> elevationQueries;
    std::vector<PendingQuery> imageryQueries;
    /// The list being processed, out of the handler's lists; keeps its capacity. Render thread.
    std::vector<PendingQuery> processing;
};
} // namespace Varn
