#pragma once

#include "TilePyramid.h"
#include "TileReader.h"

#include <Varn/Terrain.h>
#include <memory>
#include <string>

namespace Varn::Host
{
/// What a source delivers to the terrain.
enum class SourceRole
{
    Elevation, ///< one 32-bit float per post
    Imagery,   ///< four-byte RGBA per post
};

/// A raster source of the host: the descriptor the module receives and the readers that answer its
/// tile requests. Sources are shared by the host's registry and by queued requests, and are not
/// copied.
class TileSource
{
public:
    virtual ~TileSource() = default;
    TileSource(const TileSource&) = delete;
    TileSource& operator=(const TileSource&) = delete;

    /// The descriptor handed to terrainSetRasterSources. Its id and loadTile are filled in when
    /// the source is registered; its name points into this source.
    const RasterSourceDescriptor& getDescriptor() const { return descriptor; }

    /// The levels the module builds from the descriptor.
    const TilePyramid& getPyramid() const { return pyramid; }

    /// Elevation or imagery.
    SourceRole getRole() const { return role; }

    /// The source's name: the file it reads, or the name of the built-in terrain.
    const std::string& getName() const { return name; }

    /// One line about where the data comes from, for people ("GTiff, 512 x 512 pixels, geographic").
    virtual std::string describe() const = 0;

    /// A reader for one loader thread, with handles of its own.
    virtual std::unique_ptr<TileReader> createReader() const = 0;

    /// Sets the registry's id and loader callback in the descriptor.
    void setRegistration(uint64_t id, LoadTileFunction loadTile)
    {
        descriptor.id = id;
        descriptor.loadTile = loadTile;
    }

protected:
    TileSource(std::string sourceName, SourceRole sourceRole, const RasterSourceDescriptor& sourceDescriptor)
        : name(std::move(sourceName)), role(sourceRole), descriptor(sourceDescriptor)
    {
        descriptor.name = this->name.c_str();
        pyramid = TilePyramid(descriptor);
    }

private:
    std::string name;
    SourceRole role;
    RasterSourceDescriptor descriptor;
    TilePyramid pyramid;
};
} // namespace Varn::Host
