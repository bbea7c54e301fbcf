/*
 * Draws a terrain whose heights and colours come from functions, so that a test knows the ground
 * exactly and can check the pictures against it. createTerrain sets up the targets, the loader,
 * the terrain, its effects and the frame record, and has to come before any drawing. The test then
 * sets the camera, and settle alternates frames with answered tile requests until nothing changes,
 * after which the colour and depth images can be read back. For expected values, unproject and
 * rayPlaneDepth compute rays through pixels, and drawReference draws one level as a plain mesh.
 * The camera, matrix and setup members are shared by all of these, so camera and pictures must
 * belong together.
 */
#include "TerrainRenderFixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

namespace Varn::Testing
{
namespace
{
constexpr double Pi = 3.14159265358979323846;

// The loader the descriptors' plain callback reaches; one test runs at a time.
AnalyticLoader* activeLoader = nullptr;

// The arrays are column-major, as glm's matrices are: element (row, column) is values[column * 4 +
// row], so a translation sits in values 12 to 14.
glm::dmat4 toMatrix(const std::array<double, 16>& values)
{
    glm::dmat4 matrix;
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            matrix[column][row] = values[column * 4 + row];
    return matrix;
}

} // namespace

AnalyticLoader::AnalyticLoader()
{
    activeLoader = this;
}

AnalyticLoader::~AnalyticLoader()
{
    activeLoader = nullptr;
}

bool AnalyticLoader::loadTile(TileLoadClosure* closure, TileLoadedFunction tileLoaded, int32_t level, int32_t x,
                              int32_t y)
{
    // Requests are queued, not answered here, so tileLoaded never runs inside the call that asked
    // for the tile. The closure has to stay valid until answerAll reaches it.
    activeLoader->queue.push_back({closure, tileLoaded, level, x, y});
    return true;
}

size_t AnalyticLoader::answerAll()
{
    std::vector<Request> requests;
    // Taking the whole queue first means that a request made from within tileLoaded waits for the
    // next call and cannot disturb the loop below.
    requests.swap(queue);
    // One buffer serves every request, as both formats take 4 bytes a texel. The next request
    // overwrites it, so the texels handed to tileLoaded hold good during that call alone.
    std::vector<uint8_t> texels(size_t(postsPerTile) * size_t(postsPerTile) * 4);
    for (const Request& request : requests) {
        // Each level halves the spacing: 0.0015625 degrees on level 0 is 0.000390625 on level 2.
        const double spacing = std::ldexp(levelZeroSpacing, -request.level);
        const bool elevation = request.closure->sourceId == ElevationSource;
        float minimum = INFINITY, maximum = -INFINITY;
        // Row 0 of a tile is its southern row.
        for (int r = 0; r < postsPerTile; ++r) {
            for (int c = 0; c < postsPerTile; ++c) {
                // Posts are numbered across the whole raster, and neighbouring tiles share none:
                // with 32 posts a tile, tile 0 ends at post 31 and tile 1 starts at post 32.
                const double longitude = double(request.x * postsPerTile + c) * spacing;
                const double latitude = double(request.y * postsPerTile + r) * spacing;
                uint8_t* texel = texels.data() + (size_t(r) * size_t(postsPerTile) + size_t(c)) * 4;
                if (elevation) {
                    // The range is taken from the values after rounding to float, so it bounds
                    // exactly what the texels hold.
                    const float value = float(height(longitude, latitude));
                    minimum = std::min(minimum, value);
                    maximum = std::max(maximum, value);
                    std::memcpy(texel, &value, 4);
                } else {
                    const uint32_t value = colour(longitude, latitude);
                    std::memcpy(texel, &value, 4);
                }
            }
        }
        RasterTileLoadData data;
        data.texels = texels.data();
        data.width = data.height = postsPerTile;
        data.format = static_cast<uint16_t>(elevation ? Format::R32_FLOAT : Format::R8G8B8A8_UNORM_SRGB);
        // Imagery passes no range: its minimum and maximum are still the infinities they started
        // from.
        if (elevation) {
            data.flags = TileHasRange;
            data.minimum = minimum;
            data.maximum = maximum;
        }
        request.tileLoaded(request.closure, request.level, request.x, request.y, &data);
    }
    return requests.size();
}

std::array<double, 16> TestCamera::view() const
{
    // Heading turns clockwise from north (+y) and positive pitch looks up: heading 0 and pitch 0
    // give forward (0, 1, 0), right (1, 0, 0) and up (0, 0, 1).
    const double h = heading * Pi / 180.0, p = pitch * Pi / 180.0;
    const double f[3] = {std::sin(h) * std::cos(p), std::cos(h) * std::cos(p), std::sin(p)};
    // Right depends on the heading alone and is always level, so there is no roll, and a view
    // straight down is still well defined: at heading 0 and pitch -90, up is north.
    const double r[3] = {std::cos(h), -std::sin(h), 0.0};
    const double u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
    // The camera stands at (0, 0, height) of render space.
    return {r[0], u[0], -f[0], 0, r[1],           u[1],           -f[1],         0,
            r[2], u[2], -f[2], 0, -r[2] * height, -u[2] * height, f[2] * height, 1};
}

std::array<double, 16> TestCamera::projection(double aspect) const
{
    // The field of view is the full vertical angle in degrees, and the aspect ratio widens it
    // sideways. 60 degrees give a focal length of about 1.73.
    const double focal = 1.0 / std::tan(0.5 * fieldOfView * Pi / 180.0);
    std::array<double, 16> m{};
    m[0] = focal / aspect;
    m[5] = focal;
    // Maps depth to 0 at the near plane and 1 at the far plane, not -1 to 1. The culling planes
    // and unproject rely on this range.
    m[10] = farPlane / (nearPlane - farPlane);
    m[11] = -1;
    m[14] = nearPlane * farPlane / (nearPlane - farPlane);
    return m;
}

void TerrainRenderTest::TearDown()
{
    // The terrain and targets are released through device(), so they go before the base class
    // tears down.
    destroyTerrain();
    releaseTargets();
    OpenGLDeviceTest::TearDown();
}

void TerrainRenderTest::createTargets()
{
    // The targets do not depend on the terrain's setup, so they are kept when a test creates
    // several terrains.
    if (HandleIsValid(frameTarget))
        return;
    ITextures& textures = *device().getTextures();
    IRenderTargets& targets = *device().getRenderTargets();
    colourTexture = textures.loadTexture(nullptr, Width, Height, Format::R8G8B8A8_UNORM_SRGB, TextureRenderTarget);
    depthTexture = textures.loadTexture(nullptr, Width, Height, Format::R32G32_FLOAT, TextureRenderTarget);
    const TextureHandle both[2] = {colourTexture, depthTexture};
    // The passes write both images at once through frameTarget, colour first and depth second. The
    // single targets below let each image be cleared to its own value and read by itself.
    frameTarget = targets.createRenderTargets(both, 2);
    colourTarget = targets.createRenderTarget(colourTexture);
    depthImageTarget = targets.createRenderTarget(depthTexture);
    depthStencil = targets.createDepthStencilTarget(frameTarget);
}

void TerrainRenderTest::releaseTargets()
{
    if (!graphicsDevice || !HandleIsValid(frameTarget))
        return;
    IRenderTargets& targets = *device().getRenderTargets();
    targets.releaseDepthStencilTarget(depthStencil);
    for (RenderTargetHandle target : {frameTarget, colourTarget, depthImageTarget})
        targets.releaseRenderTarget(target);
    device().getTextures()->releaseTexture(colourTexture);
    device().getTextures()->releaseTexture(depthTexture);
    // This handle is the one createTargets and releaseTargets test, so resetting it marks the
    // whole set as gone.
    frameTarget = InvalidHandle;
}

void TerrainRenderTest::createTerrain(const TerrainSetup& terrainSetup)
{
    // The old loader must be gone before the new one is built. Otherwise make_unique would
    // construct the new one first, and the old one's destructor would then set activeLoader to
    // null.
    destroyTerrain();
    createTargets();
    setup = terrainSetup;
    loader = std::make_unique<AnalyticLoader>();
    loader->height = setup.height;
    loader->colour = setup.colour;
    loader->postsPerTile = setup.postsPerTile;
    loader->levelZeroSpacing = setup.tileDegrees / setup.postsPerTile;

    terrain = terrainCreate();
    terrainInitializeInstance(terrain, &device());
    ClipmapParameters parameters;
    parameters.clipmapSize = setup.clipmapSize;
    parameters.imageryResolution[0] = 1.0;
    parameters.normalMaps = setup.normalMaps ? 1 : 0;
    terrainSetParameters(terrain, &parameters);
    WorldOptions world;
    world.heightScale = setup.heightScale;
    world.scaleX = world.scaleY = UnitsPerDegree;
    world.centerMode = 2;
    terrainSetWorldOptions(terrain, &world);
    // The options are handed over here, so a test sets renderOptions before it calls
    // createTerrain.
    terrainSetRenderOptions(terrain, &renderOptions);

    RasterSourceDescriptor elevation;
    elevation.name = "analytic elevation";
    elevation.id = AnalyticLoader::ElevationSource;
    elevation.format = static_cast<uint16_t>(Format::R32_FLOAT);
    elevation.noData = setup.noData;
    // The raster starts at longitude and latitude 0, where answerAll and drawReference count their
    // posts from: one tile of 0.2 degrees ends at 0.2.
    elevation.east = setup.tilesWide * setup.tileDegrees;
    elevation.north = setup.tilesHigh * setup.tileDegrees;
    elevation.levelCount = setup.levels;
    elevation.longitudePostsPerTile = elevation.latitudePostsPerTile = setup.postsPerTile;
    elevation.tileWidth = elevation.tileHeight = setup.tileDegrees;
    elevation.memoryBudget = 512u << 20;
    elevation.loadTile = AnalyticLoader::loadTile;
    // Imagery shares the elevation's grid, levels and callback. The source id is what tells
    // answerAll which of the two a request wants.
    RasterSourceDescriptor imagery = elevation;
    imagery.name = "analytic imagery";
    imagery.id = AnalyticLoader::ImagerySource;
    imagery.format = static_cast<uint16_t>(Format::R8G8B8A8_UNORM_SRGB);
    imagery.noData = 0.0f;
    terrainSetRasterSources(terrain, &elevation, nullptr, setup.imagery ? &imagery : nullptr, setup.imagery ? 1 : 0);

    // The shaders are built with the same switches as the terrain was given above; the two must
    // agree.
    const PreprocessorDefinitions definitions = {{"IMAGERY_LAYERS", setup.imagery ? "1" : "0"},
                                                 {"NORMAL_MAPS", setup.normalMaps ? "1" : "0"}};
    colourEffect = loadEffect("Effects/TerrainVS.glsl", "Effects/TerrainColorPS.glsl", definitions);
    depthEffect = loadEffect("Effects/TerrainVS.glsl", "Effects/TerrainDepthPS.glsl", definitions);

    record = FrameRecord();
    record.device = &device();
    record.context = passContext ? passContext : &context();
    record.colorTarget = frameTarget;
    record.depthStencilTarget = depthStencil;
    record.viewport[2] = Width;
    record.viewport[3] = Height;
    record.tileBudget = 256;
    record.viewEffects = {{colourEffect, depthEffect, InvalidHandle}};
    IContext* drawing = record.context;
    // The callback keeps a pointer to the member, not a copy, so it sets the matrix that
    // placeCamera computed for the current frame.
    const std::array<float, 16>* callbackMatrix = &matrix;
    record.terrainEffectCallback = [drawing, callbackMatrix](EffectHandle) {
        drawing->setMatrix("viewProjection", callbackMatrix->data());
    };
}

void TerrainRenderTest::destroyTerrain()
{
    // The terrain goes before the loader, since loadTile goes through activeLoader, which is null
    // once the loader is destroyed. Cleared pointers and handles make a second call harmless, such
    // as TearDown after a test without a terrain.
    if (terrain) {
        terrainDestroy(terrain);
        terrainDisposeRasterSource(AnalyticLoader::ElevationSource);
        terrainDisposeRasterSource(AnalyticLoader::ImagerySource);
        terrain = nullptr;
    }
    loader.reset();
    if (graphicsDevice) {
        for (EffectHandle* effect : {&colourEffect, &depthEffect}) {
            if (HandleIsValid(*effect))
                device().getEffects()->releaseEffect(*effect);
            *effect = InvalidHandle;
        }
    }
}

std::array<float, 16> TerrainRenderTest::viewProjection() const
{
    // The product is formed in doubles and rounded to float once, at the end.
    const glm::dmat4 product = toMatrix(camera.projection(double(Width) / Height)) * toMatrix(camera.view());
    std::array<float, 16> values{};
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            values[column * 4 + row] = float(product[column][row]);
    return values;
}

void TerrainRenderTest::placeCamera()
{
    const double world[3] = {camera.x, camera.y, camera.height};
    std::copy(world, world + 3, record.cameraPosition);
    std::copy(world, world + 3, record.cullingCameraPosition);
    // Render space has its origin below the camera at height 0: a camera at (9000, 10000, 1500)
    // stands at (0, 0, 1500) there. This keeps large horizontal offsets out of the float matrices.
    record.renderCameraPosition[0] = record.renderCameraPosition[1] = 0.0;
    record.renderCameraPosition[2] = camera.height;
    const std::array<double, 16> view = camera.view();
    const std::array<double, 16> projection = camera.projection(double(Width) / Height);
    for (int i = 0; i < 16; ++i) {
        record.viewMatrix[i] = float(view[i]);
        record.projectionMatrix[i] = float(projection[i]);
    }
    matrix = viewProjection();
    // Outward planes (n, d), outside when n . p > d: left, right, bottom, top, near, far.
    const glm::dmat4 clip = toMatrix(projection) * toMatrix(view);
    // A point is inside where -w <= x <= w, -w <= y <= w and 0 <= z <= w in clip space, so each
    // plane is a sum or difference of matrix rows. The near plane is row 2 alone because depth
    // starts at 0.
    auto row = [&](int i) { return glm::dvec4(clip[0][i], clip[1][i], clip[2][i], clip[3][i]); };
    const glm::dvec4 inside[6] = {row(3) + row(0), row(3) - row(0), row(3) + row(1),
                                  row(3) - row(1), row(2),          row(3) - row(2)};
    for (int i = 0; i < 6; ++i) {
        // Inside means n . p + w >= 0, so outside is -n . p > w: the normal changes sign and w
        // does not. Dividing by the length makes d a distance. For example, (0, 0, 2, -10), inside
        // from z = 5 up, becomes normal (0, 0, -1) and d = -5.
        const double length = glm::length(glm::dvec3(inside[i]));
        record.cullingPlanes[i][0] = float(-inside[i].x / length);
        record.cullingPlanes[i][1] = float(-inside[i].y / length);
        record.cullingPlanes[i][2] = float(-inside[i].z / length);
        record.cullingPlanes[i][3] = float(inside[i].w / length);
    }
}

uint64_t TerrainRenderTest::frame()
{
    // The record has to hold this frame's camera before terrainPreRender reads it.
    placeCamera();
    terrainUpdate(terrain);
    const uint64_t active = terrainPreRender(terrain, &record);
    IContext& drawing = context();
    drawing.setRenderTargets(colourTarget, InvalidHandle);
    drawing.clearRenderTarget(background.data());
    // Where no ground is drawn, the depth image keeps the far depth 1 in its first channel and -1
    // in its second.
    const float sky[4] = {1.0f, -1.0f, 0.0f, 1.0f};
    drawing.setRenderTargets(depthImageTarget, InvalidHandle);
    drawing.clearRenderTarget(sky);
    drawing.setRenderTargets(frameTarget, depthStencil);
    drawing.clearDepth(1.0f);
    terrainDepthRender(terrain, &record);
    terrainRender(terrain, &record);
    terrainPostRender(terrain, &record);
    return active;
}

void TerrainRenderTest::settle()
{
    // Answered tiles can lead to further requests or a redraw, so two quiet frames in a row are
    // required and any activity starts the count again. The limit stops a terrain that never comes
    // to rest; the assertion then leaves settle, but not the test that called it.
    for (int quiet = 0, frames = 0; quiet < 2; ++frames) {
        ASSERT_LT(frames, 300) << "the tiles never settled";
        frame();
        const size_t answered = loader->answerAll();
        quiet = answered == 0 && !terrainRequiresRedraw(terrain) ? quiet + 1 : 0;
    }
    // The picture of the last frame, drawn with every tile in place.
    frame();
}

std::vector<uint32_t> TerrainRenderTest::readColour()
{
    context().setRenderTargets(colourTarget, NoHandle);
    return bytesAs<uint32_t>(readBytes(0, 0, Width, Height, 0, 4));
}

std::vector<float> TerrainRenderTest::readDepth()
{
    context().setRenderTargets(depthImageTarget, NoHandle);
    // Each pixel gives two floats, so the depth of pixel i is at index 2 * i.
    return bytesAs<float>(readBytes(0, 0, Width, Height, 0, 8));
}

std::array<double, 3> TerrainRenderTest::unproject(int column, int row, double depth) const
{
    // The result is in render space, relative to the ground point below the camera. Pixels are
    // taken at their centres, with row 0 at the bottom, and depth is used unchanged because it
    // already runs from 0 to 1.
    const glm::dmat4 inverse =
        glm::inverse(toMatrix(camera.projection(double(Width) / Height)) * toMatrix(camera.view()));
    const glm::dvec4 ndc(2.0 * (column + 0.5) / Width - 1.0, 2.0 * (row + 0.5) / Height - 1.0, depth, 1.0);
    const glm::dvec4 point = inverse * ndc;
    return {point.x / point.w, point.y / point.w, point.z / point.w};
}

bool TerrainRenderTest::rayPlaneDepth(int column, int row, double a, double b, double c, double& depth,
                                      std::array<double, 3>& hit) const
{
    // Any depth between the planes gives a point on the pixel's ray; the direction is taken from
    // the eye to it.
    const std::array<double, 3> far = unproject(column, row, 0.5);
    const double eye[3] = {0.0, 0.0, camera.height};
    const double d[3] = {far[0] - eye[0], far[1] - eye[1], far[2] - eye[2]};
    // The plane is z = a * x + b * y + c in render space. Putting eye + t * d into it and solving
    // for t gives this denominator, which is 0 for a ray parallel to the plane. With a = b = c =
    // 0, an eye at height 1500 and d = (0, 0, -2), t is -1500 / -2 = 750.
    const double denominator = d[2] - a * d[0] - b * d[1];
    if (denominator == 0)
        return false;
    const double t = (a * eye[0] + b * eye[1] + c - eye[2]) / denominator;
    if (t <= 0)
        return false;
    hit = {eye[0] + t * d[0], eye[1] + t * d[1], eye[2] + t * d[2]};
    const glm::dvec4 clip = toMatrix(camera.projection(double(Width) / Height)) * toMatrix(camera.view()) *
                            glm::dvec4(hit[0], hit[1], hit[2], 1.0);
    depth = clip.z / clip.w;
    // A hit nearer than the near plane or beyond the far plane returns false, although depth and
    // hit have been set by then.
    return depth >= 0 && depth <= 1;
}

void TerrainRenderTest::drawReference(int level, bool clear)
{
    const double spacing = std::ldexp(setup.tileDegrees / setup.postsPerTile, -level);
    // One post more than the tiles hold, so that the mesh reaches the raster's edge: 0.2 degrees
    // at 0.0015625 make 128 cells and 129 columns. Rounding keeps a quotient just under a whole
    // number from losing a column.
    const int columns = int(std::lround(setup.tilesWide * setup.tileDegrees / spacing)) + 1;
    const int rows = int(std::lround(setup.tilesHigh * setup.tileDegrees / spacing)) + 1;
    std::vector<float> vertices;
    vertices.reserve(size_t(columns) * size_t(rows) * 3);
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < columns; ++i) {
            const double longitude = i * spacing, latitude = j * spacing;
            // The offset is subtracted in doubles, before rounding to float, to keep precision far
            // from the raster's origin.
            vertices.push_back(float(longitude * UnitsPerDegree - offsetX()));
            vertices.push_back(float(latitude * UnitsPerDegree - offsetY()));
            vertices.push_back(float(setup.height(longitude, latitude)) * setup.heightScale);
        }
    }
    std::vector<uint32_t> indices;
    indices.reserve(size_t(columns - 1) * size_t(rows - 1) * 6);
    for (int j = 0; j + 1 < rows; ++j) {
        for (int i = 0; i + 1 < columns; ++i) {
            const uint32_t h = uint32_t(j * columns + i);
            const uint32_t up = h + uint32_t(columns);
            // Each cell is split from its south-western to its north-eastern post, which decides
            // the surface between posts. With 129 columns, the first cell gives triangles 0, 1,
            // 130 and 0, 130, 129.
            for (uint32_t index : {h, h + 1, up + 1, h, up + 1, up})
                indices.push_back(index);
        }
    }
    IBuffers& buffers = *device().getBuffers();
    VertexFormat format;
    format.add(VertexSemantic::Position, Format::R32G32B32_FLOAT, 0);
    const EffectHandle effect = loadEffect("ReferenceTerrainVS.glsl", "ReferenceTerrainPS.glsl");
    const VertexBufferHandle vertexBuffer = buffers.loadVertexBuffer(vertices.data(), uint32_t(columns * rows), format);
    const IndexBufferHandle indexBuffer = buffers.loadIndexBuffer(indices.data(), uint32_t(indices.size()), 4);
    const InputLayoutHandle layout = buffers.loadInputLayout(&format, 1, effect);
    DepthStencilStateDescription depthState;
    depthState.depthEnable = 1;
    depthState.depthWriteEnable = 1;
    depthState.comparisonFunction = CompareLess;
    const DepthStencilStateHandle depthTest = device().getRenderTargets()->loadDepthStencilState(depthState);

    IContext& drawing = context();
    // Without clearing, the mesh is depth-tested against what is already in the targets, and just
    // its nearer parts replace the picture.
    if (clear) {
        drawing.setRenderTargets(colourTarget, InvalidHandle);
        drawing.clearRenderTarget(background.data());
        const float sky[4] = {1.0f, -1.0f, 0.0f, 1.0f};
        drawing.setRenderTargets(depthImageTarget, InvalidHandle);
        drawing.clearRenderTarget(sky);
    }
    drawing.setRenderTargets(frameTarget, depthStencil);
    if (clear)
        drawing.clearDepth(1.0f);
    drawing.setViewport(0, 0, Width, Height);
    drawing.setRasterizerState(NoHandle);
    drawing.setDepthStencilState(depthTest);
    drawing.setEffect(effect);
    drawing.setInputLayout(layout);
    const std::array<float, 16> reference = viewProjection();
    drawing.setMatrix("viewProjection", reference.data());
    const uint32_t stride = getSize(format);
    drawing.setVertexBuffers(&vertexBuffer, 1, &stride, nullptr);
    drawing.setIndexBuffer(indexBuffer, 4, 0);
    drawing.drawIndexed(0, 0, 0, 0);
    // The state is reset before the objects bound to it are released.
    drawing.resetState();

    device().getRenderTargets()->releaseDepthStencilState(depthTest);
    buffers.releaseInputLayout(layout);
    buffers.releaseIndexBuffer(indexBuffer);
    buffers.releaseVertexBuffer(vertexBuffer);
    device().getEffects()->releaseEffect(effect);
}
} // namespace Varn::Testing
