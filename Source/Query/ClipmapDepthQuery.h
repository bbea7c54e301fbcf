#pragma once

#include <Varn/Rendering/Handles.h>
#include <array>
#include <cstddef>
#include <cstdint>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace Varn
{
class IGraphicsDevice;
class ClipmapRenderer;
struct DepthTarget;
struct FrameRecord;

/// What a ray pick found: whether the target had a read-back of the frame being read at all, and
/// whether any position hit terrain. The centre search needs both: a read-back without a hit is
/// the sky (the centre drops to level 0), no read-back means the last hit is carried along.
struct RayPickOutcome
{
    bool readbackAvailable = false;
    bool anyHit = false;
};

/// Reads the renderer's depth renderings back to the CPU at the end of every frame and answers
/// from the copies (the renderer, whose targets these are, is named by every call): ray picks (which terrain point lies
/// under a position of a depth target), the nearest visible terrain sample, and the context's own centre search on
/// depth target 0. One per terrain context, render thread only; the maps may wait for the GPU copies.
class ClipmapDepthQuery
{
public:
    /// Positions of the centre search: 19 columns outward from the screen centre, first the 10
    /// rows of the lower half (from the middle down), then the 9 of the upper half.
    static constexpr size_t CenterSampleCount = 361;

    ClipmapDepthQuery();
    ClipmapDepthQuery(const ClipmapDepthQuery&) = delete;
    ClipmapDepthQuery& operator=(const ClipmapDepthQuery&) = delete;

    /// Stores the device and makes the read-back buffer of the renderer's depth query target
    /// (which exists by now).
    void initialize(IGraphicsDevice& device, const ClipmapRenderer& renderer);

    /// Releases the read-back buffer (when the device is set and the buffer valid).
    void release();

    /// Copies the depth targets and the depth query target drawn since the last read-back into
    /// their read-back buffers, and takes the renderer's marks of what this frame drew: a target
    /// drawn in an earlier frame than the one read back answers no pick.
    void readBack(ClipmapRenderer& renderer);

    /// Resolves `count` positions (x, y in 0 to 1 across the target) against the read-back of
    /// depth target `rayPickId`, unprojecting hits with the column-major `matrix`. `results`
    /// receives the points of hits (misses keep their entry), `hits` one flag per position.
    RayPickOutcome rayPick(const ClipmapRenderer& renderer, const glm::vec2* positions, const float matrix[16],
                           size_t count, glm::vec4* results, bool* hits, int32_t rayPickId);

    /// The distance along the view direction of the nearest terrain texel of the depth query,
    /// unprojected with the inverse projection `inverseProjection`; 0 when no texel shows terrain,
    /// when the map fails, and while neither the depth query nor depth target 0 has been read back.
    /// The first call turns the depth query pass on for every later frame. Until a depth query
    /// has been read back, the answer is taken from depth target 0's read-back at the depth
    /// query's 64 texel centres: the same rays, at that target's resolution.
    float nearestSample(const ClipmapRenderer& renderer, const float inverseProjection[16]);

    /// True once the nearest sample has been asked for: only then does the depth pass draw the
    /// depth query, which nothing else reads (its 8 x 8 pass costs as much geometry as the
    /// depth pass itself).
    bool isNearestSampleWanted() const { return nearestSampleWanted; }

    /// The centre search of centre mode 0: picks the centre samples on depth target 0 with the
    /// previous frame's view, writes the nearest hit, the read-back cameras and the distance into
    /// `record` and gives the centre in world units. Without a read-back of target 0 from the
    /// previous frame, the last hit is carried along with the camera instead.
    /// Returns whether the centre came from a read-back.
    bool findCenter(const ClipmapRenderer& renderer, FrameRecord& record, const FrameRecord& previous, double& centerX,
                    double& centerY);

    /// True once depth target 0 and the depth query target have both been drawn and read back.
    bool isReadbackValid() const { return readbackValid; }

    /// The CPU-readable copy of the depth query target.
    BufferHandle getReadbackBuffer() const { return readbackBuffer; }

private:
    /// The read-back image of ray pick id `rayPickId`: for 0, the colour-pass depth when the frame
    /// last read back took it.
    const DepthTarget& imageOf(const ClipmapRenderer& renderer, int32_t rayPickId) const;
    /// The nearest sample from depth target 0's read-back at the depth query's texel centres.
    float nearestOfMainTarget(const ClipmapRenderer& renderer, const float inverseProjection[16]);

    IGraphicsDevice* device = nullptr;           ///< the host's; null before initialize
    BufferHandle readbackBuffer = InvalidHandle; ///< CPU-readable copy of the depth query target

    /// Depth targets whose marks are kept in the bit masks below (the renderer makes at most 16).
    static constexpr size_t TrackedTargets = 64;

    bool readbackValid = false;
    bool depthQueryReadBack = false;  ///< a depth query pass has been read back
    bool nearestSampleWanted = false; ///< the nearest sample has been asked for
    uint64_t targetsEverDrawn = 0;    ///< bit i: depth target i has been drawn at least once
    uint64_t targetsInReadback = 0;   ///< bit i: depth target i was drawn in the frame last read back
    /// Target 0 of the frame last read back is the host's colour-pass depth (the renderer's
    /// colour depth), not the module's own 512 x 512 rendering.
    bool targetZeroFromColor = false;

    // The centre search's lists, sized once so that the frame allocates nothing.
    std::array<glm::vec2, CenterSampleCount> centerSamples;
    std::array<glm::vec4, CenterSampleCount> centerResults;
    std::array<bool, CenterSampleCount> centerHits;
    // The depth query's texel centres, for the nearest sample before the first depth query.
    static constexpr size_t QuerySampleCount = 64;
    std::array<glm::vec2, QuerySampleCount> querySamples;
    std::array<glm::vec4, QuerySampleCount> queryResults;
    std::array<bool, QuerySampleCount> queryHits;
};
} // namespace Varn
