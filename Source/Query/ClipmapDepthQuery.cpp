#include "ClipmapDepthQuery.h"

#include "Render/ClipmapRenderer.h"
#include "Support/DeviceFailures.h"
#include "Support/Logs.h"

#include <Varn/Rendering/GraphicsDevice.h>
#include <Varn/Rendering/States.h>
#include <Varn/Terrain.h>
#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>
#include <limits>

namespace Varn
{
namespace
{
constexpr float LargestFloat = std::numeric_limits<float>::max();

/// Bytes per texel of the depth query's read-back buffer: the buffer has room for four times the
/// four floats of a texel.
constexpr size_t DepthQueryReadbackTexelBytes = 64;

/// Maps a normalised position (0 <= v < 1) to one of `size` texels. The check comes before the
/// conversion, so that NaN and values far outside never reach the integer conversion; the
/// minimum keeps a product that rounds up to `size` on the last texel.
bool texelOf(float v, int32_t size, int32_t& texel)
{
    if (!(v >= 0.0f && v < 1.0f) || size <= 0)
        return false;
    texel = std::min(size - 1, static_cast<int32_t>(v * float(size)));
    return true;
}
} // namespace

ClipmapDepthQuery::ClipmapDepthQuery()
{
    static constexpr float xs[] = {0.5f,  0.45f, 0.55f, 0.4f,  0.6f,  0.35f, 0.65f, 0.3f,  0.7f, 0.25f,
                                   0.75f, 0.2f,  0.8f,  0.15f, 0.85f, 0.1f,  0.9f,  0.05f, 0.95f};
    static constexpr float lowerYs[] = {0.5f, 0.45f, 0.4f, 0.35f, 0.3f, 0.25f, 0.2f, 0.15f, 0.1f, 0.05f};
    static constexpr float upperYs[] = {0.55f, 0.6f, 0.65f, 0.7f, 0.75f, 0.8f, 0.85f, 0.9f, 0.95f};
    static_assert(std::size(xs) * (std::size(lowerYs) + std::size(upperYs)) == CenterSampleCount);
    size_t k = 0;
    for (float x : xs)
        for (float y : lowerYs)
            centerSamples[k++] = glm::vec2(x, y);
    for (float x : xs)
        for (float y : upperYs)
            centerSamples[k++] = glm::vec2(x, y);
    centerResults.fill(glm::vec4(0.0f));
    centerHits.fill(false);
}

void ClipmapDepthQuery::initialize(IGraphicsDevice& graphicsDevice, const ClipmapRenderer& renderer)
{
    device = &graphicsDevice;
    const DepthTarget& target = renderer.getDepthQueryTarget();
    const size_t size = size_t(target.width) * size_t(target.height);
    readbackBuffer = made(logClipmapDepthQuery,
                          device->getBuffers()->loadBuffer(nullptr, size * DepthQueryReadbackTexelBytes, UsageStaging,
                                                           AccessRead, BindNone, 0),
                          "depth query read-back buffer");
}

void ClipmapDepthQuery::release()
{
    if (device && HandleIsValid(readbackBuffer))
        device->getBuffers()->releaseBuffer(readbackBuffer);
    readbackBuffer = InvalidHandle;
}

void ClipmapDepthQuery::readBack(ClipmapRenderer& renderer)
{
    if (!device)
        return;
    IContext& context = *device->getImmediateContext();
    targetsInReadback = 0;
    // Only targets drawn since the last read-back are copied: the copy of one left undrawn would
    // be of an older view, which no pick accepts, and each copy is a whole target.
    bool copied = false;
    for (size_t i = 0; i < renderer.getDepthTargetCount(); ++i) {
        DepthTarget& target = renderer.getDepthTarget(i);
        if (!target.rendered)
            continue;
        context.setRenderTargets(target.renderTarget, target.depthStencilTarget);
        context.copyToBuffer(target.readbackBuffer, 0, 0, target.width, target.height, 0);
        copied = true;
        // The renderer marks a target at every pass into it; the mark is taken here, so that it
        // says "drawn since the last read-back" and a target left undrawn answers no pick.
        if (i < TrackedTargets) {
            targetsInReadback |= uint64_t(1) << i;
            targetsEverDrawn |= uint64_t(1) << i;
        }
        target.rendered = false;
    }
    // A colour pass that gave target 0 copied it as it ended; the mark is taken here alike. It
    // stands for target 0 even when the depth pass drew that target too (a host that named the
    // colour-pass depth only for the colour pass): the colour pass came later.
    DepthTarget& colorDepth = renderer.getColorDepth();
    targetZeroFromColor = colorDepth.rendered;
    if (colorDepth.rendered) {
        targetsInReadback |= 1;
        targetsEverDrawn |= 1;
        colorDepth.rendered = false;
    }
    // The depth query's copy of an earlier frame is kept while no pass draws it again: the
    // target still holds what that copy holds.
    DepthTarget& query = renderer.getDepthQueryTarget();
    if (query.rendered) {
        context.setRenderTargets(query.renderTarget, query.depthStencilTarget);
        context.copyToBuffer(readbackBuffer, 0, 0, query.width, query.height, 0);
        copied = true;
        depthQueryReadBack = true;
    }
    if (copied)
        context.setRenderTargets(NoHandle, NoHandle);
    query.rendered = false;
    readbackValid = (targetsEverDrawn & 1) != 0 && depthQueryReadBack;
}

RayPickOutcome ClipmapDepthQuery::rayPick(const ClipmapRenderer& renderer, const glm::vec2* positions,
                                          const float m[16], size_t count, glm::vec4* results, bool* hits,
                                          int32_t rayPickId)
{
    RayPickOutcome outcome;
    if (rayPickId < 0 || size_t(rayPickId) >= renderer.getDepthTargetCount()) {
        VARN_LOG(logClipmapDepthQuery, Log::Error, "Invalid ray pick id: %d", rayPickId);
        return outcome;
    }
    const DepthTarget& target = imageOf(renderer, rayPickId);
    if (!device || !HandleIsValid(target.readbackBuffer))
        return outcome;
    // Only a target drawn in the frame that was read back holds depth of that frame's view: an
    // older rendering unprojected with this frame's matrix would give points that are not there.
    if (size_t(rayPickId) >= TrackedTargets || (targetsInReadback & (uint64_t(1) << rayPickId)) == 0)
        return outcome;

    IContext& context = *device->getImmediateContext();
    uint32_t rowPitch = 0;
    const float* depth = static_cast<const float*>(context.map(target.readbackBuffer, MapRead, &rowPitch));
    if (!depth)
        return outcome;
    const int32_t width = target.width;
    const int32_t height = target.height;
    // A texel is one float of the module's own targets, or the host's colour-pass depth texel
    // of texelFloats floats whose first is the depth.
    const size_t texelFloats = size_t(std::max(target.texelFloats, 1));
    const size_t pitch = rowPitch != 0 ? rowPitch / 4 : size_t(width) * texelFloats;
    // The buffer holds width x height texels; a device pitch wider than a row could take an index
    // past it, so indices are bounded by what the buffer holds.
    const size_t available = size_t(width) * size_t(height) * texelFloats;
    const bool flip = device->getDeviceType() == 4;
    const float clear = renderer.isReverseDepth() ? 0.0f : 1.0f;

    for (size_t k = 0; k < count; ++k) {
        const float x = positions[k].x;
        const float y = positions[k].y;
        int32_t column = 0;
        int32_t row = 0;
        if (!texelOf(x, width, column) || !texelOf(y, height, row)) {
            VARN_LOG(logClipmapDepthQuery, Log::Warning, "Readback positions outside of buffer dimensions.");
            context.unmap(target.readbackBuffer);
            return RayPickOutcome{};
        }
        // Devices of type 4 read back top row first: the mirrored row (y = 0 is the last row).
        if (flip)
            row = height - 1 - row;
        const size_t index = size_t(row) * pitch + size_t(column) * texelFloats;
        if (index >= available) {
            hits[k] = false;
            continue;
        }
        const float d = depth[index];
        if (d == clear) {
            hits[k] = false;
            continue;
        }
        const float nx = (x - 0.5f) * 2.0f;
        const float ny = (y - 0.5f) * 2.0f;
        const glm::vec4 p(nx * m[0] + ny * m[4] + (d * m[8] + m[12]), nx * m[1] + ny * m[5] + (d * m[9] + m[13]),
                          nx * m[2] + ny * m[6] + (d * m[10] + m[14]), nx * m[3] + ny * m[7] + (d * m[11] + m[15]));
        if (p.w == 0.0f) {
            results[k] = p;
            hits[k] = false;
            continue;
        }
        results[k] = glm::vec4(p.x / p.w, p.y / p.w, p.z / p.w, p.w / p.w);
        hits[k] = true;
        outcome.anyHit = true;
    }
    context.unmap(target.readbackBuffer);
    outcome.readbackAvailable = true;
    return outcome;
}

const DepthTarget& ClipmapDepthQuery::imageOf(const ClipmapRenderer& renderer, int32_t rayPickId) const
{
    if (rayPickId == 0 && targetZeroFromColor)
        return renderer.getColorDepth();
    return renderer.getDepthTarget(size_t(rayPickId));
}

float ClipmapDepthQuery::nearestSample(const ClipmapRenderer& renderer, const float m[16])
{
    nearestSampleWanted = true;
    if (!device)
        return 0.0f;
    if (!depthQueryReadBack)
        return nearestOfMainTarget(renderer, m);
    if (!HandleIsValid(readbackBuffer))
        return 0.0f;
    IContext& context = *device->getImmediateContext();
    uint32_t rowPitch = 0;
    const float* texels = static_cast<const float*>(context.map(readbackBuffer, MapRead, &rowPitch));
    if (!texels)
        return 0.0f;
    const size_t n = size_t(renderer.getDepthQueryTarget().width);
    const size_t pitch = rowPitch != 0 ? rowPitch / 16 : n;
    const size_t available = n * n * DepthQueryReadbackTexelBytes / 16;
    const bool reverse = renderer.isReverseDepth();
    const float clear = reverse ? 0.0f : 1.0f;
    float best = LargestFloat;
    float bx = 0.0f;
    float by = 0.0f;
    bool found = false;
    for (size_t r = 0; r < n; ++r) {
        for (size_t c = 0; c < n; ++c) {
            const size_t texel = r * pitch + c;
            if (texel >= available)
                continue;
            const float* t = texels + 4 * texel;
            const float d = t[0];
            if (d == clear)
                continue;
            // The nearest texel has the least depth, or the greatest under reverse depth; ties
            // keep the earlier texel.
            if (reverse ? (!found || d > best) : d < best) {
                best = d;
                bx = t[1];
                by = t[2];
                found = true;
            }
        }
    }
    context.unmap(readbackBuffer);
    // No texel shows terrain: there is no nearest sample (unprojecting the placeholder depth
    // would give a distance of nothing that is there).
    if (!found)
        return 0.0f;
    const float z = by * m[6] + bx * m[2] + (best * m[10] + m[14]);
    const float w = by * m[7] + bx * m[3] + (best * m[11] + m[15]);
    if (w == 0.0f)
        return 0.0f;
    return -(z / w);
}

float ClipmapDepthQuery::nearestOfMainTarget(const ClipmapRenderer& renderer, const float m[16])
{
    const size_t n = size_t(renderer.getDepthQueryTarget().width);
    const size_t count = std::min(n * n, QuerySampleCount);
    for (size_t k = 0; k < count; ++k) {
        const size_t row = k / n;
        querySamples[k] = glm::vec2((float(k % n) + 0.5f) / float(n), (float(row) + 0.5f) / float(n));
    }
    if (renderer.getDepthTargetCount() == 0)
        return 0.0f;
    const RayPickOutcome outcome =
        rayPick(renderer, querySamples.data(), m, count, queryResults.data(), queryHits.data(), 0);
    if (!outcome.anyHit)
        return 0.0f;
    // The points are in view space: the distance along the view direction is -z.
    float nearest = LargestFloat;
    for (size_t k = 0; k < count; ++k) {
        if (queryHits[k])
            nearest = std::min(nearest, -queryResults[k].z);
    }
    return nearest;
}

bool ClipmapDepthQuery::findCenter(const ClipmapRenderer& renderer, FrameRecord& record, const FrameRecord& previous,
                                   double& centerX, double& centerY)
{
    const glm::mat4 view = glm::make_mat4(previous.viewMatrix);
    const glm::mat4 inverseViewProjection = glm::inverse(glm::make_mat4(previous.projectionMatrix) * view);
    const RayPickOutcome outcome = rayPick(renderer, centerSamples.data(), glm::value_ptr(inverseViewProjection),
                                           CenterSampleCount, centerResults.data(), centerHits.data(), 0);
    const glm::vec3 camera = glm::vec3(glm::inverse(view)[3]);
    // World positions stay in double precision: in single precision a camera far from the
    // origin moves the centre only in steps of the float spacing there, many posts of a fine
    // level, so the finest levels would stand still and then jump.
    if (outcome.readbackAvailable) {
        record.cameraDistance = LargestFloat;
        glm::vec2 best(0.0f);
        // In list order, so that on ties the samples nearer the screen centre win. Without any
        // hit (only sky), the distance stays the largest float and the active level drops to 0.
        for (size_t k = 0; k < CenterSampleCount; ++k) {
            if (!centerHits[k])
                continue;
            const glm::vec3 hit(centerResults[k]);
            const float distance = glm::length(hit - camera);
            if (distance < record.cameraDistance) {
                record.cameraDistance = distance;
                record.nearestHit[0] = hit.x;
                record.nearestHit[1] = hit.y;
                record.nearestHit[2] = hit.z;
                best = glm::vec2(hit);
            }
        }
        centerX = previous.cameraPosition[0] + double(best.x) - record.renderCameraPosition[0];
        centerY = previous.cameraPosition[1] + double(best.y) - record.renderCameraPosition[1];
        for (int i = 0; i < 3; ++i) {
            record.readbackCamera[i] = previous.cameraPosition[i];
            record.cameraAtReadback[i] = double(camera[i]) + previous.cameraPosition[i];
        }
        return true;
    }
    // No read-back of target 0 from the previous frame: the last hit moves along with the camera.
    const double dx = double(camera.x) + previous.cameraPosition[0] - record.cameraAtReadback[0];
    const double dy = double(camera.y) + previous.cameraPosition[1] - record.cameraAtReadback[1];
    const glm::vec3 hit(record.nearestHit[0], record.nearestHit[1], record.nearestHit[2]);
    record.cameraDistance = glm::length(hit - camera);
    centerX = record.readbackCamera[0] + double(hit.x) - record.renderCameraPosition[0] + dx;
    centerY = record.readbackCamera[1] + double(hit.y) - record.renderCameraPosition[1] + dy;
    return false;
}
} // namespace Varn
