#include "Raster/BridgeRasterSource.h"

#include "Raster/DescriptorCheck.h"
#include "Raster/RasterConversion.h"
#include "Raster/RasterSourceRegistry.h"
#include "Raster/RasterSourceSubscription.h"
#include "Raster/SpinningLockGuard.h"
#include "Support/HostCallbackScope.h"
#include "Support/Logs.h"

#include <Varn/Rendering/GraphicsDevice.h>
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace Varn
{
namespace
{
// Marks a tile whose load for `generation` came to nothing, so that users waiting for its data
// (queries) stop waiting. A refusal of a load that an invalidation overtook says nothing of the
// newer load. Atomic: the record stays valid while the completion counts as processing.
void markRefused(RasterTile& tile, uint64_t generation)
{
    if (tile.generation.load(std::memory_order_acquire) == generation)
        tile.setFlags(RasterTile::Refused);
}

/// The object behind every closure handed to the host: the 48-byte record the host sees, then a
/// shared reference to the source, so that a completion never reaches a source that was disposed
/// and released while the host still held the request.
struct TileLoadRequest : TileLoadClosure
{
    std::shared_ptr<BridgeRasterSource> owner;
};

/// The request this thread is handing to a host's loadTile, null outside loadTile. The requesting
/// source's cache lock is held there: a completion made there would lock it again.
thread_local const TileLoadClosure* requestInsideLoadTile = nullptr;
/// Set when the host completed that very request inside loadTile: the request is then still the
/// requesting call's to free, whatever loadTile answers.
thread_local bool requestCompletedInsideLoadTile = false;

/// CPU copies a completion evicted, released after its hold of the cache lock; the list keeps its
/// capacity from tile to tile.
thread_local std::vector<ByteBuffer> evictedCopies;

/// The grey checker shown by tiles outside their level's grid, rows bottom-up, alpha 0.
constexpr uint32_t PlaceholderTexels[4] = {0x006E6E6Eu, 0x007F7F7Fu, 0x007F7F7Fu, 0x006E6E6Eu};

bool exchangesRedAndBlue(Format format)
{
    return format == Format::B8G8R8A8_UNORM || format == Format::B8G8R8A8_UNORM_SRGB;
}

/// Posts per row or column of a level: `postsPerTile` times the tiles that cover `span` degrees
/// with tiles of `tileSpan` degrees, rounded up; 0 when that is not a positive 32-bit number.
int32_t levelPosts(double span, double tileSpan, int32_t postsPerTile)
{
    const double tiles = std::ceil(span / tileSpan);
    if (postsPerTile <= 0 || !(tiles >= 1.0) || tiles > double(std::numeric_limits<int32_t>::max())) {
        return 0;
    }
    const int64_t posts = int64_t(postsPerTile) * int64_t(tiles);
    return posts > std::numeric_limits<int32_t>::max() ? 0 : static_cast<int32_t>(posts);
}

/// Counts a completion as processing from begin until the scope ends.
class ProcessingScope
{
public:
    explicit ProcessingScope(AtomicCounter& processing) : counter(processing) {}
    ~ProcessingScope()
    {
        if (counted) {
            counter.decrement();
        }
    }
    void begin()
    {
        counter.increment();
        counted = true;
    }

private:
    AtomicCounter& counter;
    bool counted = false;
};

/// Releases a tile texture made for a completion unless it was handed on.
class TextureGuard
{
public:
    TextureGuard(RasterSource& owner, TextureHandle& guarded, size_t bytes)
        : source(owner), texture(guarded), size(bytes)
    {
    }
    ~TextureGuard()
    {
        if (armed && source.isTileTexture(texture)) {
            source.releaseTexture(texture, size);
        }
    }
    void handedOn() { armed = false; }

private:
    RasterSource& source;
    TextureHandle& texture;
    size_t size;
    bool armed = true;
};
} // namespace

std::shared_ptr<BridgeRasterSource> BridgeRasterSource::create(const RasterSourceDescriptor& descriptor,
                                                               uint64_t levelSide)
{
    if (descriptor.loadTile == nullptr) {
        VARN_LOG(logBridgeRasterSource, Log::Error, "Raster source %llu has no loadTile callback; it is not created.",
                 static_cast<unsigned long long>(descriptor.id));
        return nullptr;
    }
    // The source's format is the format of its level textures: a code the format table does not
    // know would only fail later, at every level texture, so the source is refused here.
    if (!isKnownFormat(descriptor.format)) {
        VARN_LOG(logBridgeRasterSource, Log::Error,
                 "Raster source %llu has unknown texture format %hu; it is not created.",
                 static_cast<unsigned long long>(descriptor.id), descriptor.format);
        return nullptr;
    }
    if (!DescriptorCheck::accepts(descriptor, levelSide)) {
        return nullptr;
    }
    // The reference count sits in the same allocation as the source.
    auto source = std::make_shared<BridgeRasterSource>(Passkey{}, descriptor);
    if (!source->levelsValid) {
        return nullptr;
    }
    return source;
}

BridgeRasterSource::BridgeRasterSource(Passkey, const RasterSourceDescriptor& descriptor)
    : memoryBudget(descriptor.memoryBudget), id(descriptor.id), flags(descriptor.flags), loadTile(descriptor.loadTile),
      onDataAllocated(descriptor.onDataAllocated), onDataReleased(descriptor.onDataReleased)
{
    if ((flags & SourceKeepTileData) != 0 && (flags & SourceCompressTiles) != 0) {
        VARN_LOG(logBridgeRasterSource, Log::Error, "Raster source cannot support queries on compressed data.");
    }
    format = static_cast<Format>(descriptor.format);
    name = descriptor.name != nullptr ? descriptor.name : "";
    madeFrom = descriptor;
    madeFrom.name = nullptr;
    longitudePostsPerTile = descriptor.longitudePostsPerTile;
    latitudePostsPerTile = descriptor.latitudePostsPerTile;
    levelsValid = buildLevels(descriptor);
}

bool BridgeRasterSource::buildLevels(const RasterSourceDescriptor& descriptor)
{
    double tileWidth = descriptor.tileWidth;
    double tileHeight = descriptor.tileHeight;
    double deltaLongitude = tileWidth / descriptor.longitudePostsPerTile;
    double deltaLatitude = tileHeight / descriptor.latitudePostsPerTile;
    const GeodeticExtent extent(descriptor.west, descriptor.south, descriptor.east, descriptor.north);
    for (int32_t level = 0; level < descriptor.levelCount; ++level) {
        // Post counts that are not positive 32-bit numbers (a tile size or an extent of zero or
        // less, or so many levels that the counts overflow) refuse the whole descriptor: a
        // pyramid missing its finer levels would not be the one the host described.
        const int32_t longitudePosts =
            levelPosts(descriptor.east - descriptor.west, tileWidth, descriptor.longitudePostsPerTile);
        const int32_t latitudePosts =
            levelPosts(descriptor.north - descriptor.south, tileHeight, descriptor.latitudePostsPerTile);
        if (longitudePosts <= 0) {
            VARN_LOG(logBridgeRasterSource, Log::Error, "Number of longitude posts must be a positive integer.");
        }
        if (latitudePosts <= 0) {
            VARN_LOG(logBridgeRasterSource, Log::Error, "Number of latitude posts must be a positive integer.");
        }
        if (longitudePosts <= 0 || latitudePosts <= 0) {
            levels.clear();
            return false;
        }
        levels.emplace_back(this, level, extent, descriptor.noData, longitudePosts, latitudePosts,
                            descriptor.longitudePostsPerTile, descriptor.latitudePostsPerTile, deltaLongitude,
                            deltaLatitude);
        tileWidth /= 2;
        tileHeight /= 2;
        deltaLongitude /= 2;
        deltaLatitude /= 2;
    }
    return true;
}

BridgeRasterSource::~BridgeRasterSource()
{
    assert(!processing.getCount() && "Request processing should be completed before destruction.");
    // The base class frees CPU copies without telling the host; the host's informational
    // callbacks balance only if they hear of these releases too.
    for (RasterTileData* data : dataInCodeOrder()) {
        releaseData(data->bytes);
    }
}

bool BridgeRasterSource::isDescribedBy(const RasterSourceDescriptor& descriptor) const
{
    // Bit for bit, so that a NaN no-data value matches itself and -0 differs from 0.
    auto same = [](const auto& a, const auto& b) {
        unsigned char left[sizeof(a)];
        unsigned char right[sizeof(b)];
        std::memcpy(left, &a, sizeof(a));
        std::memcpy(right, &b, sizeof(b));
        return std::equal(left, left + sizeof(a), right);
    };
    const char* otherName = descriptor.name != nullptr ? descriptor.name : "";
    return name == otherName && same(madeFrom.id, descriptor.id) && same(madeFrom.format, descriptor.format) &&
           same(madeFrom.noData, descriptor.noData) && same(madeFrom.west, descriptor.west) &&
           same(madeFrom.south, descriptor.south) && same(madeFrom.east, descriptor.east) &&
           same(madeFrom.north, descriptor.north) && same(madeFrom.levelCount, descriptor.levelCount) &&
           same(madeFrom.longitudePostsPerTile, descriptor.longitudePostsPerTile) &&
           same(madeFrom.latitudePostsPerTile, descriptor.latitudePostsPerTile) &&
           same(madeFrom.tileWidth, descriptor.tileWidth) && same(madeFrom.tileHeight, descriptor.tileHeight) &&
           same(madeFrom.memoryBudget, descriptor.memoryBudget) && same(madeFrom.flags, descriptor.flags) &&
           madeFrom.loadTile == descriptor.loadTile && madeFrom.onDataAllocated == descriptor.onDataAllocated &&
           madeFrom.onDataReleased == descriptor.onDataReleased;
}

TileCompletionCounts BridgeRasterSource::getCompletionCounts() const
{
    TileCompletionCounts counts;
    counts.stored = completions.stored.load(std::memory_order_acquire);
    counts.empty = completions.empty.load(std::memory_order_acquire);
    counts.stale = completions.stale.load(std::memory_order_acquire);
    counts.superseded = completions.superseded.load(std::memory_order_acquire);
    counts.refused = completions.refused.load(std::memory_order_acquire);
    return counts;
}

void BridgeRasterSource::requestTile(RasterTile* const& tile)
{
    if (tile->data != nullptr && !tile->hasFlags(RasterTile::Invalidated)) {
        return;
    }
    if (tile->hasFlags(RasterTile::OutsideGrid)) {
        if (placeholderTexture == InvalidHandle) {
            ITextures* textures = device != nullptr ? device->getTextures() : nullptr;
            if (textures == nullptr) {
                VARN_LOG(logBridgeRasterSource, Log::Error,
                         "Unable to create the placeholder texture without a graphics device.");
                return;
            }
            placeholderTexture = textures->loadTexture(PlaceholderTexels, 2, 2, Format::R8G8B8A8_UNORM, 0);
            // A placeholder the device could not make is tried again at the next request rather
            // than stored as a tile without a texture.
            if (!HandleIsValid(placeholderTexture)) {
                VARN_LOG(logBridgeRasterSource, Log::Error, "Unable to create the placeholder texture.");
                placeholderTexture = InvalidHandle;
                return;
            }
        }
        ByteBuffer none;
        storeTileData(tile, tile->generation.load(std::memory_order_acquire), none, placeholderTexture,
                      Format::R8G8B8A8_UNORM, 0);
        return;
    }

    auto request = std::make_unique<TileLoadRequest>();
    request->sourceId = id;
    request->source = this;
    request->epoch = epoch.load(std::memory_order_acquire);
    request->code = tile->code;
    request->level = static_cast<uint64_t>(static_cast<int64_t>(tile->level));
    request->generation = tile->generation.load(std::memory_order_acquire);
    request->owner = shared_from_this();
    closures.fetch_add(1, std::memory_order_acq_rel);
    requestInsideLoadTile = request.get();
    requestCompletedInsideLoadTile = false;
    bool accepted = false;
    {
        HostCallbackScope callbackScope(HostCallback::LoadTile, this);
        try {
            accepted = loadTile(request.get(), &BridgeRasterSource::tileLoaded, tile->level, tile->x, tile->y);
        } catch (...) {
            // A throwing loader has refused the request: the module frees it, so the host must
            // not complete it.
            logHostException(logBridgeRasterSource, "loadTile", ". The tile request is refused.");
            accepted = false;
        }
    }
    const bool completedInside = requestCompletedInsideLoadTile;
    requestInsideLoadTile = nullptr;
    requestCompletedInsideLoadTile = false;
    // A request completed inside loadTile was refused there; it is freed here, once, so that a
    // host answering false as well cannot make it be freed twice.
    if (accepted && !completedInside) {
        // The host owns the request until it completes it; tileLoaded frees it.
        static_cast<void>(request.release());
    } else {
        closures.fetch_sub(1, std::memory_order_acq_rel);
        tile->setFlags(RasterTile::Refused);
    }
}

void BridgeRasterSource::notifyAllocated(size_t size, ByteBuffer& data)
{
    if (onDataAllocated == nullptr) {
        return;
    }
    HostCallbackScope callbackScope(HostCallback::DataAllocated, nullptr);
    // Informational: what the host throws is logged and the copy is made all the same.
    try {
        onDataAllocated(nullptr, size, &data);
    } catch (...) {
        logHostException(logBridgeRasterSource, "onDataAllocated", ".");
    }
}

void BridgeRasterSource::allocateData(size_t size, ByteBuffer& data)
{
    notifyAllocated(size, data);
    copyPool.take(size, data);
    data.assign(size, 0);
}

void BridgeRasterSource::copyData(size_t size, const uint8_t* texels, ByteBuffer& data)
{
    notifyAllocated(size, data);
    copyPool.take(size, data);
    // One pass: zeroing the buffer first would cost more than the copy itself.
    data.assign(texels, texels + size);
}

void BridgeRasterSource::releaseData(ByteBuffer& data)
{
    if (data.empty()) {
        return;
    }
    if (onDataReleased != nullptr) {
        HostCallbackScope callbackScope(HostCallback::DataReleased, nullptr);
        // Informational: what the host throws is logged and the release goes on.
        try {
            onDataReleased(nullptr, static_cast<uint32_t>(data.size()), data.data());
        } catch (...) {
            logHostException(logBridgeRasterSource, "onDataReleased", ".");
        }
    }
    // The storage goes to the pool (or is freed when the pool is full); `data` is left empty
    // with no storage either way.
    copyPool.give(data);
}

void BridgeRasterSource::tileLoaded(void* userData, int32_t, int32_t, int32_t, const RasterTileLoadData* dataPtr)
{
    if (userData == nullptr) {
        VARN_LOG(logBridgeRasterSource, Log::Error, "Tile completion without a closure ignored.");
        return;
    }
    if (userData == requestInsideLoadTile) {
        // Still owned by the requestTile call on this thread, which frees it when loadTile returns.
        auto* inside = static_cast<TileLoadRequest*>(static_cast<TileLoadClosure*>(userData));
        VARN_LOG(logBridgeRasterSource, Log::Error,
                 "Tile completion from inside loadTile refused; complete requests after loadTile returns.");
        inside->owner->completions.refused.fetch_add(1, std::memory_order_relaxed);
        requestCompletedInsideLoadTile = true;
        return;
    }
    std::unique_ptr<TileLoadRequest> request(static_cast<TileLoadRequest*>(static_cast<TileLoadClosure*>(userData)));
    std::shared_ptr<BridgeRasterSource> source = std::move(request->owner);
    assert(source && "Invalid raster source in tile load closure.");

    const int32_t outstanding = source->closures.fetch_sub(1, std::memory_order_acq_rel) - 1;
    assert(outstanding >= 0 && "Too many closures received.");
    (void)outstanding;

    if (HostCallbackScope::current() != HostCallback::None) {
        // The module may hold a cache lock around the callback, which the completion would take.
        VARN_LOG(logBridgeRasterSource, Log::Error,
                 "Tile completion from inside %s refused; complete requests after %s returns.",
                 HostCallbackScope::name(HostCallbackScope::current()),
                 HostCallbackScope::name(HostCallbackScope::current()));
        source->completions.refused.fetch_add(1, std::memory_order_relaxed);
    } else if (dataPtr == nullptr) {
        VARN_LOG(logBridgeRasterSource, Log::Error, "Tile completion without tile data refused.");
        source->completions.refused.fetch_add(1, std::memory_order_relaxed);
    } else {
        // The host's record is 36 bytes; the struct's tail padding is not read.
        RasterTileLoadData data;
        std::memcpy(static_cast<void*>(&data), dataPtr, RasterTileLoadDataSize);
        try {
            source->completeRequest(*request, data);
        } catch (const std::bad_alloc&) {
            // Nothing may be thrown into the host's loader thread.
            VARN_LOG(logBridgeRasterSource, Log::Error, "Out of memory while completing a tile; the tile is dropped.");
            source->completions.refused.fetch_add(1, std::memory_order_relaxed);
        }
    }

    request.reset();
    RasterSourceRegistry::instance().retire(std::move(source));
}

void BridgeRasterSource::completeRequest(const TileLoadClosure& closure, const RasterTileLoadData& data)
{
    RasterTile* tile = nullptr;
    ProcessingScope processingScope(processing);
    {
        SpinningLockGuard guard(cacheLock);
        // The epoch is tested and the completion counted as processing in one hold of the cache
        // lock, under which the source invalidation advances the epoch: a completion either sees
        // the new epoch and touches nothing, or is counted before the invalidation waits. So a
        // completion that stores nothing is never counted, and the purge never meets one that
        // started after it was decided.
        if (closure.epoch < epoch.load(std::memory_order_acquire)) {
            completions.stale.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        processingScope.begin();
        tile = &getTileByCode(closure.code);
        if (tile->data != nullptr && tile->data->generation.load(std::memory_order_acquire) > closure.generation) {
            completions.superseded.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }

    if (data.texels == nullptr) {
        std::lock_guard<std::mutex> guard(cacheLock);
        ByteBuffer none;
        // Stored for the generation it was requested at, like loaded data: an empty answer to a
        // request that an invalidation overtook must leave the tile stale, so that the newer load
        // is stored over it rather than discarded as no newer.
        storeTileData(tile, closure.generation, none, NoHandle, Format::R8G8B8A8_UNORM, 0);
        completions.empty.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (!checkTexels(*tile, data)) {
        completions.refused.fetch_add(1, std::memory_order_relaxed);
        markRefused(*tile, closure.generation);
        return;
    }

    const Format hostFormat = static_cast<Format>(data.format);
    const size_t packedRow = size_t(data.width) * getBpp(hostFormat);
    // Padded rows are packed as well: without conversion the upload reads packed rows, and a
    // padded tile would otherwise show shifted rows. Block-compressed texels are not: their rows
    // are rows of blocks, which the conversion cannot repack, so their pitch is not read.
    const FormatInfo* info = findFormat(hostFormat);
    const bool padded =
        data.rowPitch != 0 && size_t(data.rowPitch) != packedRow && !(info != nullptr && info->blockCompressed);
    const bool convert =
        (data.flags & (TileConvertToRgba | TileReverseRows)) != 0 || exchangesRedAndBlue(hostFormat) || padded;
    const uint8_t* texels = static_cast<const uint8_t*>(data.texels);
    Format texelFormat = hostFormat;
    ByteBuffer converted;
    if (convert) {
        texelFormat = convertTexels(texels, data, converted);
        if (texelFormat == Format::Unknown) {
            VARN_LOG(logBridgeRasterSource, Log::Error, "Texture format %hu not convertible.", data.format);
            completions.refused.fetch_add(1, std::memory_order_relaxed);
            markRefused(*tile, closure.generation);
            return;
        }
        texels = converted.data();
    }
    completeTile(tile, closure.generation, static_cast<int>(static_cast<int64_t>(closure.level)), texels, data.width,
                 data.height, texelFormat, (data.flags & TileHasRange) != 0, data.minimum, data.maximum);
}

bool BridgeRasterSource::checkTexels(const RasterTile& tile, const RasterTileLoadData& data) const
{
    if (data.width <= 0 || data.height <= 0) {
        VARN_LOG(logBridgeRasterSource, Log::Error, "Tile [%d, %d, %d] refused: its size %d x %d is not positive.",
                 tile.level, tile.x, tile.y, data.width, data.height);
        return false;
    }
    // Sizes are formed in size_t; 16 bytes per texel is the widest format.
    if (size_t(data.width) > std::numeric_limits<size_t>::max() / 16 / size_t(data.height)) {
        VARN_LOG(logBridgeRasterSource, Log::Error, "Tile [%d, %d, %d] refused: %d x %d texels are too many.",
                 tile.level, tile.x, tile.y, data.width, data.height);
        return false;
    }
    const Format hostFormat = static_cast<Format>(data.format);
    const FormatInfo* info = findFormat(hostFormat);
    const bool convertToRgba = (data.flags & TileConvertToRgba) != 0;
    // A format that asks for conversion is judged by the conversion ("not convertible").
    if (info == nullptr && !convertToRgba) {
        VARN_LOG(logBridgeRasterSource, Log::Error, "Tile [%d, %d, %d] refused: texture format %hu is unknown.",
                 tile.level, tile.x, tile.y, data.format);
        return false;
    }
    if (info != nullptr && data.rowPitch != 0 &&
        (data.rowPitch < 0 || size_t(data.rowPitch) < size_t(data.width) * info->bytesPerTexel)) {
        VARN_LOG(logBridgeRasterSource, Log::Error,
                 "Tile [%d, %d, %d] refused: row pitch %d is smaller than a row of %d texels of format %hu.",
                 tile.level, tile.x, tile.y, data.rowPitch, data.width, data.format);
        return false;
    }
    if (info != nullptr && info->blockCompressed && (data.width % 4 != 0 || data.height % 4 != 0)) {
        VARN_LOG(logBridgeRasterSource, Log::Error,
                 "Tile [%d, %d, %d] refused: block-compressed texels of format %hu need a size in multiples of 4, "
                 "not %d x %d.",
                 tile.level, tile.x, tile.y, data.format, data.width, data.height);
        return false;
    }
    // The texels are drawn as the tile's post rectangle: any other size would be stretched over
    // it or read past its end. A last partial tile of a level may come at its clipped size or
    // padded to the whole tile.
    const int32_t columns = tile.x1 - tile.x0 + 1;
    const int32_t rows = tile.y1 - tile.y0 + 1;
    const bool widthFits = data.width == columns || data.width == longitudePostsPerTile;
    const bool heightFits = data.height == rows || data.height == latitudePostsPerTile;
    if (!widthFits || !heightFits) {
        VARN_LOG(logBridgeRasterSource, Log::Error,
                 "Tile [%d, %d, %d] refused: its size %d x %d is not the size of its %d x %d posts.", tile.level,
                 tile.x, tile.y, data.width, data.height, columns, rows);
        return false;
    }
    return true;
}

void BridgeRasterSource::completeTile(RasterTile* tile, uint64_t generation, int level, const uint8_t* texels,
                                      int width, int height, Format texelFormat, bool hasRange, float rangeMinimum,
                                      float rangeMaximum)
{
    IGraphicsDevice* graphicsDevice = device;
    if (graphicsDevice == nullptr) {
        VARN_LOG(logBridgeRasterSource, Log::Error, "Unable to upload tile [%d, %d, %d] without a graphics device.",
                 tile->level, tile->x, tile->y);
        completions.refused.fetch_add(1, std::memory_order_relaxed);
        markRefused(*tile, generation);
        return;
    }

    // The cache is brought within its budget before the new texture is charged, so that the
    // textures of the tiles in flight are all the excess: at most one tile per loader thread.
    // The store's hold evicts again for what other threads stored meanwhile.
    if (memoryUsage.load(std::memory_order_acquire) > memoryBudget) {
        std::vector<ByteBuffer>& evicted = evictedCopies;
        {
            SpinningLockGuard guard(cacheLock);
            evictOverBudget(0, evicted);
        }
        // One by one off the back: a host callback may complete another tile on this thread.
        while (!evicted.empty()) {
            ByteBuffer bytes = std::move(evicted.back());
            evicted.pop_back();
            releaseData(bytes);
        }
    }

    graphicsDevice->beginResourceUpload();
    bool compress = (flags & SourceCompressTiles) != 0;
    if (compress && !isCompressibleFormat(texelFormat)) {
        if (!compressionFormatWarned.exchange(true, std::memory_order_acq_rel)) {
            VARN_LOG(logBridgeRasterSource, Log::Error,
                     "Compression only supported for R8G8B8A8_UNORM or R8G8B8A8_UNORM_SRGB format.");
        }
        compress = false;
    } else if (compress && (width % 4 != 0 || height % 4 != 0)) {
        if (!compressionSizeWarned.exchange(true, std::memory_order_acq_rel)) {
            VARN_LOG(logBridgeRasterSource, Log::Error,
                     "Tile dimensions must be a multiple of 4 to support block compression.");
        }
        compress = false;
    }
    TextureHandle texture = InvalidHandle;
    size_t size = 0;
    try {
        if (compress) {
            size = size_t(width) * size_t(height) * getBpp(texelFormat) / 4;
            ByteBuffer blocks(size);
            const Format compressed = compressBlocks(blocks, texels, texelFormat, width, height);
            createTexture(texture, blocks.data(), width, height, compressed, size);
        } else {
            size = size_t(width) * size_t(height) * getBpp(texelFormat);
            createTexture(texture, texels, width, height, texelFormat, size);
        }
    } catch (...) {
        graphicsDevice->endResourceUpload();
        throw;
    }
    graphicsDevice->endResourceUpload();
    // A tile whose texture the device could not make is not stored: it would read as loaded
    // without anything to show. It stays requested, like an unconvertible tile.
    if (!HandleIsValid(texture)) {
        VARN_LOG(logBridgeRasterSource, Log::Error, "Unable to create the texture of tile [%d, %d, %d].", tile->level,
                 tile->x, tile->y);
        completions.refused.fetch_add(1, std::memory_order_relaxed);
        markRefused(*tile, generation);
        return;
    }

    TextureGuard textureGuard(*this, texture, size);
    ByteBuffer copy;
    // A compressed upload charges the compressed size, a quarter of the texels: a copy of that
    // many bytes would be a partial tile that queries read as whole. Such a source keeps none, so
    // its queries answer that the tile has no data.
    if ((flags & SourceKeepTileData) != 0 && !compress) {
        copyData(size, texels, copy);
    }
    std::vector<ByteBuffer>& evicted = evictedCopies;
    {
        // One hold per stored tile: the eviction that makes room for it and the store. The new
        // texture is charged already; the eviction leaves it out of the budget check, so that
        // the same tiles go as when they went before the upload.
        SpinningLockGuard guard(cacheLock);
        evictOverBudget(size, evicted);
        storeTileData(tile, generation, copy, texture, texelFormat, size);
        // The cache owns the texture now, or storeTileData released it as older.
        textureGuard.handedOn();
        // The texture names the data this store installed; older data kept in its place keeps
        // its own size. Queries index the copy with the size it was delivered in.
        if (tile->data != nullptr && tile->data->texture == texture) {
            tile->data->width = width;
            tile->data->height = height;
        }
        if (hasRange) {
            rangeKnown = true;
            if (tile->data != nullptr) {
                tile->data->minimum = rangeMinimum;
                tile->data->maximum = rangeMaximum;
            }
            minimum = std::min(minimum, rangeMinimum);
            maximum = std::max(maximum, rangeMaximum);
        }
    }
    // The host hears of the evicted copies outside the cache lock; their storage makes the next
    // tiles' copies.
    // One by one off the back: a host callback may complete another tile on this thread.
    while (!evicted.empty()) {
        ByteBuffer bytes = std::move(evicted.back());
        evicted.pop_back();
        releaseData(bytes);
    }
    releaseData(copy);
    completions.stored.fetch_add(1, std::memory_order_relaxed);
    notifySubscribers(tile, level);
}

void BridgeRasterSource::evictOverBudget(uint64_t incoming, std::vector<ByteBuffer>& copies)
{
    // With every loaded tile pinned nothing can go: the upload goes on over budget.
    for (;;) {
        // The incoming texture stays charged until it is stored, so the charge is never below it.
        const uint64_t usage = memoryUsage.load(std::memory_order_acquire);
        if (usage <= incoming || usage - incoming <= memoryBudget) {
            return;
        }
        ByteBuffer bytes;
        if (!evictLeastRecentlyUsed(bytes)) {
            return;
        }
        if (!bytes.empty()) {
            copies.push_back(std::move(bytes));
        }
    }
}

void BridgeRasterSource::notifySubscribers(RasterTile* tile, int level)
{
    const TileNotification notice{tile, level};
    SpinningLockGuard guard(subscriberLock);
    for (RasterSourceSubscription* subscription : subscribers) {
        subscription->queueNotification(notice);
    }
}
} // namespace Varn
