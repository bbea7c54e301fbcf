#pragma once

#include "Session/LevelImage.h"

#include <string>
#include <vector>

namespace Varn::Host
{
/// A picture of the levels for people: one row per stack (the elevation levels hillshaded and
/// tinted by height, then each imagery layer's levels), the levels side by side from the coarsest,
/// north up, each under a label (its level and post spacing). The n-th cell of every row starts at
/// the same column, so that an imagery level stands under the elevation level it belongs to.
/// Posts whose tile failed to load are drawn in a magenta checker, apart from no-data (black for
/// heights, the background for imagery).
class ContactSheet
{
public:
    /// Pixels between neighbouring cells and around the sheet.
    static constexpr int Gap = 4;
    /// Pixels of the label strip above each row (text 10 pixels high).
    static constexpr int LabelHeight = 14;
    /// The colour of a post whose tile failed to load (alternating with black).
    static constexpr uint8_t Failed[3] = {255, 0, 255};

    /// Adds a row of levels; `elevation` says whether they are heights or colours. `labels`, one
    /// per level if given, are drawn above the cells (digits, '.', '-', '+', 'e', "base", 'L' and
    /// a degree sign; other characters are left blank).
    void addRow(std::vector<const LevelImage*> levels, bool elevation, std::vector<std::string> labels = {});

    /// Width and height of the sheet in pixels.
    int getWidth() const;
    int getHeight() const;

    /// Draws the sheet as 8-bit RGB, rows from the top.
    std::vector<uint8_t> render() const;

    /// Writes the sheet as a PNG file (through GDAL, at a fast compression level). Throws HostError
    /// on failure.
    void writePng(const std::string& path) const;

    /// The hillshaded, height-tinted colour (RGB) of every post of an elevation image, rows from
    /// the south; no-data posts are black. The relief is exaggerated per image, so that gentle
    /// ground seen at a fine level still shows its shape.
    static std::vector<uint8_t> shade(const LevelImage& image);

private:
    struct Row
    {
        std::vector<const LevelImage*> levels;
        std::vector<std::string> labels;
        bool elevation = false;
        int height = 0;
    };
    std::vector<Row> rows;

    /// The left edge of each cell column: the widest cell of that column in any row decides.
    std::vector<int> columnLefts() const;
};
} // namespace Varn::Host
