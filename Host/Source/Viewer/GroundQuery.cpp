#include "GroundQuery.h"

#include <cmath>

namespace Varn::Host
{
namespace
{
// The terrain calls back without a context: the viewer's one listener.
GroundQuery* listener = nullptr;
// A query that has not reached its level after this many frames is given up for a new one.
constexpr int MaximumFramesOut = 60;
} // namespace

GroundQuery::GroundQuery(Terrain* terrainToAsk, const RasterSourceDescriptor& elevationSource)
    : terrain(terrainToAsk), elevation(elevationSource)
{
    listener = this;
}

GroundQuery::~GroundQuery()
{
    if (listener == this)
        listener = nullptr;
}

void GroundQuery::hear(const QueryResult* result)
{
    GroundQuery* self = listener;
    if (!self || result->id != self->pendingId || result->count < 1 || !result->results)
        return;
    const double value = *static_cast<const double*>(result->results);
    if (std::isfinite(value) && value != double(self->elevation.noData))
        self->height = value;
    else
        self->height.reset();
    if (result->level >= self->pendingLevel)
        self->pendingId = 0;
}

void GroundQuery::update(double longitude, double latitude, double scaleX, double scaleY, int32_t level)
{
    if (pendingId != 0) {
        terrainProcessQueries(terrain);
        if (pendingId != 0 && ++framesOut < MaximumFramesOut)
            return;
    }
    // Also false for NaN: the comparisons come first.
    if (!(longitude >= elevation.west && longitude <= elevation.east && latitude >= elevation.south &&
          latitude <= elevation.north)) {
        height.reset();
        pendingId = 0;
        return;
    }
    const double position[2] = {longitude * scaleX, latitude * scaleY};
    TerrainQuery query;
    query.id = nextId++;
    query.positions = position;
    query.valueCount = 2;
    query.layer = 0;
    query.level = level;
    pendingId = query.id;
    pendingLevel = level;
    framesOut = 0;
    terrainPostQuery(terrain, &query, &GroundQuery::hear);
}
} // namespace Varn::Host
