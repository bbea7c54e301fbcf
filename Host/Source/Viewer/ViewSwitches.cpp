/*
 * Turns viewer switches into option changes on a running terrain session. Pressed keys are mapped
 * to switches; each one flips a single field in state kept here, and the whole option struct
 * holding it is handed over again. Normal maps keep no copy here: their current value is read from
 * the session and written back.
 */
#include "ViewSwitches.h"

#include "Session/TerrainSession.h"

namespace Varn::Host
{
// Records the starting state and sends nothing, so the session has to be started with the same
// values for the first toggle to come out right.
ViewSwitches::ViewSwitches(const RenderOptions& shading, bool wireframeAtStart, bool withOcean)
    : wireframe(wireframeAtStart), oceanSetUp(withOcean), ocean(withOcean), render(shading)
{
}

std::optional<ViewToggle> ViewSwitches::ofKey(Window::Key key)
{
    switch (key) {
    case Window::Key::Wireframe:
        return ViewToggle::Wireframe;
    case Window::Key::LevelColours:
        return ViewToggle::LevelColours;
    case Window::Key::DepthOverlay:
        return ViewToggle::DepthOverlay;
    case Window::Key::ElevationOverlay:
        return ViewToggle::ElevationOverlay;
    case Window::Key::ImageryOverlay:
        return ViewToggle::ImageryOverlay;
    case Window::Key::NormalMaps:
        return ViewToggle::NormalMaps;
    case Window::Key::FreezeCulling:
        return ViewToggle::FreezeCulling;
    default:
        return std::nullopt;
    }
}

void ViewSwitches::toggle(ViewToggle which, TerrainSession& session)
{
    Terrain* terrain = session.getTerrain();
    switch (which) {
    case ViewToggle::Wireframe:
        wireframe = !wireframe;
        session.setWireframe(wireframe);
        break;
    case ViewToggle::LevelColours:
        // Any non-zero value counts as on and becomes 0.
        render.levelColoring = render.levelColoring ? 0 : 1;
        terrainSetRenderOptions(terrain, &render);
        break;
    case ViewToggle::DepthOverlay:
        // The three overlays share one struct, so they combine: depth switched on, then elevation,
        // sends both as 1.
        debug.showDepthTargets = debug.showDepthTargets ? 0 : 1;
        terrainSetDebugOptions(terrain, &debug);
        break;
    case ViewToggle::ElevationOverlay:
        debug.showElevationLevels = debug.showElevationLevels ? 0 : 1;
        terrainSetDebugOptions(terrain, &debug);
        break;
    case ViewToggle::ImageryOverlay:
        debug.showImageryLevels = debug.showImageryLevels ? 0 : 1;
        terrainSetDebugOptions(terrain, &debug);
        break;
    case ViewToggle::NormalMaps: {
        // The session's parameters (the imagery details among them), so that the switch changes
        // only itself.
        ClipmapParameters parameters = session.getParameters();
        parameters.normalMaps = parameters.normalMaps ? 0 : 1;
        session.setParameters(parameters);
        break;
    }
    case ViewToggle::FreezeCulling:
        // 0 is the frozen state that isCullingFrozen reports; the next toggle writes 1 again.
        update.followCamera = update.followCamera ? 0 : 1;
        terrainSetUpdateOptions(terrain, &update);
        break;
    case ViewToggle::Ocean:
        // The ocean's waves are computed in every frame once the terrain has them: only a
        // session made with the ocean has them, and the switch shows or hides its pass.
        if (oceanSetUp) {
            // Starts true when the ocean is set up, so the first toggle hides it.
            ocean = !ocean;
            session.getView()->setOcean(ocean, false);
        }
        break;
    }
}

void ViewSwitches::toggleByKeys(const std::vector<Window::Key>& keys, TerrainSession& session)
{
    // A key listed twice toggles twice and ends where it began.
    for (Window::Key key : keys) {
        if (std::optional<ViewToggle> which = ofKey(key))
            toggle(*which, session);
    }
}
} // namespace Varn::Host
