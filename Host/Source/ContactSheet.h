#pragma once

#include "LevelImage.h"

#include <string>
#include <vector>

namespace Varn::Host
{
/// A picture of the levels for people: one row per stack (the elevation levels hillshaded and
/// tinted by height, then each imagery layer's levels), the levels side by side from the coarsest,
/// north up.
class ContactSheet
{
public:
    /// Pixels between neighbouring cells and around the sheet.
    static constexpr int Gap = 4;

    /// Adds a row of levels; `elevation` says whether they are heights or colours.
    void addRow(std::vector<const LevelImage*> levels, bool elevation);

    /// Width and height of the sheet in pixels.
    int getWidth() const;
    int getHeight() const;

    /// Draws the sheet as 8-bit RGB, rows from the top.
    std::vector<uint8_t> render() const;

    /// Writes the sheet as a PNG file. Throws HostError on failure.
    void writePng(const std::string& path) const;

    /// The hillshaded, height-tinted colour (RGB) of every post of an elevation image, rows from
    /// the south; no-data posts are black. The relief is exaggerated per image, so that gentle
    /// ground seen at a fine level still shows its shape.
    static std::vector<uint8_t> shade(const LevelImage& image);

private:
    struct Row
    {
        std::vector<const LevelImage*> levels;
        bool elevation = false;
        int height = 0;
    };
    std::vector<Row> rows;
};
} // namespace Varn::Host
