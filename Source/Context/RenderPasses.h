#pragma once

#include "Clipmap/GeometryConstants.h"

#include <Varn/ClipmapLevel.h>
#include <Varn/Rendering/Handles.h>
#include <cstdint>
#include <glm/vec3.hpp>
#include <vector>

namespace Varn
{
class ClipmapGeometry;
class ClipmapRenderer;
class IGraphicsDevice;
class LevelStacks;
class Ocean;
struct DepthTarget;
struct FrameRecord;
struct RenderOptions;
struct UpdateOptions;
struct ViewBindings;
struct WorldOptions;

/// What the render passes read of a terrain context for one pass.
struct PassInputs
{
    IGraphicsDevice* device = nullptr;
    ClipmapGeometry* geometry = nullptr;
    GeometryConstants constants;
    const WorldOptions* world = nullptr;
    const RenderOptions* render = nullptr;
    const FrameRecord* previousRecord = nullptr;
    glm::dvec3 center{0.0};   ///< the context's centre in degrees
    uint64_t activeLevel = 0; ///< the finest active level of the last pre-render

    const LevelStacks* levels = nullptr; ///< the level stacks drawn

    bool* effectParametersChanged = nullptr; ///< cleared when a view's effects are taken up

    Ocean* ocean = nullptr;    ///< the ocean pass's ocean
    bool oceanEnabled = false; ///< the ocean was requested by a pre-render
    bool depthQuery = false;   ///< the depth pass draws the depth query: the nearest sample was asked for
    bool depthOverlay = false; ///< the debug overlay shows the depth targets: target 0 is drawn by the depth pass
};

/// The terrain's colour, depth and ocean passes: the order of their steps, the state each sets on
/// the frame's drawing context, which levels and targets it draws. The draw list and the blocks
/// are the renderer's; this class only sequences them. Made for one pass call.
class RenderPasses
{
public:
    RenderPasses(ClipmapRenderer& clipmapRenderer, const PassInputs& passInputs)
        : renderer(clipmapRenderer), inputs(passInputs)
    {
    }

    /// The colour pass (terrainRender).
    void render(FrameRecord& record);
    /// The depth pass (terrainDepthRender): effect take-up, then the ray-pick rendering, or the
    /// depth-only and depth-query renderings.
    void renderDepth(FrameRecord& record);
    /// The ocean pass (oceanRender): takes up the view's ocean effect, builds the draw list and
    /// has the ocean draw the blocks the view's last terrain pass found visible; returns true when
    /// the ocean drew (enabled, and a pass kind other than 1).
    bool renderOcean(FrameRecord& record);

    /// The highest colour texture a record's colorDepthAttachment may name.
    static constexpr int MaxColorDepthAttachment = 7;
    /// Floats per texel of the record's colour-pass depth when the frame takes target 0 from it
    /// (FrameRecord::colorDepthAttachment); 0 when it does not and the depth pass draws its own.
    static int colorDepthFloats(const FrameRecord& record);

private:
    bool hasLevels() const;
    /// The record's depth pass draws target 0: no ray pick, a main pass kind, and no secondary
    /// view before.
    bool drawsDepthZero(const FrameRecord& record) const;
    /// Floats per texel of the colour-pass depth this record's colour pass copies as target 0; 0
    /// when the depth pass draws target 0 itself (also while the overlay shows the targets).
    int takenColorDepth(const FrameRecord& record) const;
    /// At the end of a colour pass that gives target 0: copies the record's colour-pass depth
    /// from its viewport into the read-back buffer.
    void copyColorDepth(FrameRecord& record);
    bool isViewIndexAccepted(const FrameRecord& record, const char* pass) const;
    uint64_t reducedLevel(const FrameRecord& record) const;
    void takeUpEffects(FrameRecord& record);
    void prepareDrawList(const FrameRecord& record, uint64_t finest, bool imageryMipmaps);
    void generateImageryMipmaps(uint64_t finest);
    /// False, after one logged error naming `pass`, when the record's terrain effect callback is empty.
    static bool hasEffectCallback(const FrameRecord& record, const char* pass);
    /// Calls the record's terrain effect callback; false, after one logged error naming `pass`,
    /// when it throws (the exception goes no further).
    static bool callEffectCallback(FrameRecord& record, EffectHandle effect, const char* pass);
    // The set-ups of the renderings: false when the host's effect callback failed, and the
    // rendering is skipped.
    bool setUpColor(FrameRecord& record, const ViewBindings& views);
    bool setUpDepth(FrameRecord& record, const ViewBindings& views, DepthTarget& target);
    bool setUpDepthQuery(FrameRecord& record, const ViewBindings& views);
    void drawBlocks(FrameRecord& record, const ViewBindings& views, bool depthPass, bool reuseVisibility = false);

    ClipmapRenderer& renderer;
    const PassInputs& inputs;
};
} // namespace Varn
