#pragma once

#include "Window.h"

#include <Varn/Terrain.h>
#include <cstdint>
#include <optional>
#include <vector>

namespace Varn::Host
{
class TerrainSession;

/// A switch of the viewer, toggled by its key or by a camera script.
enum class ViewToggle
{
    Wireframe,
    LevelColours,
    DepthOverlay,
    ElevationOverlay,
    ImageryOverlay,
    NormalMaps,
    FreezeCulling,
    Ocean,
};

/// The viewer's switches, and what each does to the terrain: the options the terrain was last
/// given are kept here, so that a switch changes only itself.
class ViewSwitches
{
public:
    /// The switches at the start: the terrain shaded with `shading`, drawn as lines when
    /// `wireframeAtStart`; `withOcean`: the session is made with the ocean, shown at the start.
    ViewSwitches(const RenderOptions& shading, bool wireframeAtStart, bool withOcean);

    /// The switch a key toggles; none for the keys that fly, close or take a screenshot.
    static std::optional<ViewToggle> ofKey(Window::Key key);

    /// Toggles `which` and gives the session's terrain or view what changed.
    void toggle(ViewToggle which, TerrainSession& session);

    /// Toggles the switches of the keys pressed, in order.
    void toggleByKeys(const std::vector<Window::Key>& keys, TerrainSession& session);

    /// The shading the terrain is given.
    const RenderOptions& getRenderOptions() const { return render; }

    /// True while culling is frozen: the clipmap stays while the camera flies on.
    bool isCullingFrozen() const { return update.followCamera == 0; }

private:
    bool wireframe;
    bool oceanSetUp; ///< the session was made with the ocean
    bool ocean;
    RenderOptions render;
    DebugOptions debug;
    UpdateOptions update;
};
} // namespace Varn::Host
