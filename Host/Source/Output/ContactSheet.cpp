/*
 * Draws rows of level images as one RGB picture and writes it as a PNG. addRow collects the rows;
 * columnLefts derives the shared column positions from all of them, and render places labels and
 * levels by these positions. Elevation passes through shade first, while imagery is blended over
 * the background by its alpha. Rows hold plain pointers to the level images, so these must stay
 * alive until the last call that measures or renders the sheet.
 */
#include "ContactSheet.h"

#include "Common/GdalEnvironment.h"
#include "Common/HostError.h"

#include <algorithm>
#include <cmath>
#include <gdal.h>

namespace Varn::Host
{
namespace
{
constexpr uint8_t Background = 40;
constexpr double MetresPerDegreeLatitude = 110574.0;
constexpr double MetresPerDegreeLongitudeAtEquator = 111320.0;
// Slope (rise over run) that the steepest tenth of a level's ground is shaded with at least.
constexpr double ReliefSlope = 0.6;
// Keeps almost level ground from turning into mountains: a slope of 0.001 would ask for a factor
// of 600 and gets 200.
constexpr double MaxExaggeration = 200.0;

struct Colour
{
    double r, g, b;
};

Colour mix(const Colour& a, const Colour& b, double t)
{
    // Lets tint pass heights beyond the end of a band: -6000 gives t = 1.5, which becomes 1, the
    // deepest blue.
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Deep water to shallow water below sea level; lowland green through brown and rock to snow above.
Colour tint(double height)
{
    if (height < 0) {
        return mix({70, 130, 190}, {15, 40, 100}, -height / 4000.0);
    }
    // Each land band starts with the colour the previous one ends with, so there is no visible
    // step at 1200 or 2800; from 4300 up the colour stays at the last one.
    if (height < 1200) {
        return mix({85, 145, 70}, {175, 160, 100}, height / 1200.0);
    }
    if (height < 2800) {
        return mix({175, 160, 100}, {140, 130, 125}, (height - 1200) / 1600.0);
    }
    return mix({140, 130, 125}, {250, 250, 250}, (height - 2800) / 1500.0);
}

// Glyphs of 3 x 5 pixels, a row of three bits per line from the top.
struct Glyph
{
    char character;
    uint8_t lines[5];
};
constexpr Glyph Glyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}},    {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}},    {'7', {7, 1, 1, 1, 1}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'.', {0, 0, 0, 0, 2}},    {'-', {0, 0, 7, 0, 0}},
    {'+', {0, 2, 7, 2, 0}}, {'e', {0, 7, 7, 4, 7}}, {'L', {4, 4, 4, 4, 7}},    {'b', {4, 4, 7, 5, 7}},
    {'a', {0, 7, 3, 5, 7}}, {'s', {0, 3, 4, 1, 6}}, {'\xb0', {2, 5, 2, 0, 0}},
};
constexpr int GlyphScale = 2;
// Three dots and one blank column, each GlyphScale wide: 8 pixels per character.
constexpr int GlyphAdvance = 4 * GlyphScale;
constexpr uint8_t LabelColour = 225;

// Draws `text` with its top-left corner at (left, top), clipped to `right`.
void drawText(std::vector<uint8_t>& pixels, int sheetWidth, int left, int top, int right, const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const int x0 = left + int(i) * GlyphAdvance;
        // A glyph is drawn whole or not at all. From left 8 to right 38 four characters fit, the
        // last one ending exactly at 38. Only this edge is checked, so the caller must leave ten
        // pixel rows below top.
        if (x0 + 3 * GlyphScale > right) {
            return;
        }
        const Glyph* glyph = nullptr;
        for (const Glyph& candidate : Glyphs) {
            if (candidate.character == text[i]) {
                glyph = &candidate;
            }
        }
        // A character without a glyph leaves a gap of its usual width, since x0 depends only on
        // the index.
        if (!glyph) {
            continue;
        }
        for (int line = 0; line < 5 * GlyphScale; ++line) {
            for (int dot = 0; dot < 3 * GlyphScale; ++dot) {
                // Each dot of the glyph covers GlyphScale pixels both ways: pixels 0 and 1 test
                // bit 4, pixels 2 and 3 bit 2, pixels 4 and 5 bit 1.
                if (glyph->lines[line / GlyphScale] & (4 >> (dot / GlyphScale))) {
                    uint8_t* out = pixels.data() + (size_t(top + line) * size_t(sheetWidth) + size_t(x0 + dot)) * 3;
                    std::fill_n(out, 3, LabelColour);
                }
            }
        }
    }
}
} // namespace

void ContactSheet::addRow(std::vector<const LevelImage*> levels, bool elevation, std::vector<std::string> labels)
{
    Row row;
    row.levels = std::move(levels);
    row.labels = std::move(labels);
    row.elevation = elevation;
    // The pointers are followed here and again when drawing, so none may be null.
    for (const LevelImage* level : row.levels) {
        row.height = std::max(row.height, level->height);
    }
    rows.push_back(std::move(row));
}

std::vector<int> ContactSheet::columnLefts() const
{
    std::vector<int> widths;
    for (const Row& row : rows) {
        // Grows only, so a short row after a long one does not lose the columns already found.
        widths.resize(std::max(widths.size(), row.levels.size()), 0);
        for (size_t i = 0; i < row.levels.size(); ++i) {
            widths[i] = std::max(widths[i], row.levels[i]->width);
        }
    }
    std::vector<int> lefts;
    int left = Gap;
    for (int width : widths) {
        lefts.push_back(left);
        left += width + Gap;
    }
    // The extra entry also lets render find the right edge of column i as lefts[i + 1] - Gap.
    // Widths of 100 and 50 give Gap, 100 + 2 Gap and 150 + 3 Gap.
    lefts.push_back(left); // the sheet's width
    return lefts;
}

int ContactSheet::getWidth() const
{
    // Without rows columnLefts still returns one entry, a single Gap, so back() is valid and the
    // sheet keeps a margin on both sides.
    return std::max(columnLefts().back(), 2 * Gap);
}

int ContactSheet::getHeight() const
{
    int height = Gap;
    for (const Row& row : rows) {
        // Must add up the same steps by which render moves down the sheet, or its pixel writes
        // would leave the buffer.
        height += LabelHeight + row.height + Gap;
    }
    return std::max(height, 2 * Gap);
}

std::vector<uint8_t> ContactSheet::shade(const LevelImage& image)
{
    // Posts without data keep these zeros and so appear black, unlike the grey around the levels.
    std::vector<uint8_t> colours(size_t(image.width) * size_t(image.height) * 3, 0);
    // NaN compares unequal even to itself, so it needs a test of its own when noData is NaN.
    auto isNoData = [&](float value) { return std::isnan(value) || value == image.noData; };
    // Light from the north-west, 45 degrees above the horizon.
    const double azimuth = 315.0 * M_PI / 180.0;
    const double altitude = 45.0 * M_PI / 180.0;
    // x points east and y north, which makes the light about (-0.5, 0.5, 0.71).
    const double lightX = std::cos(altitude) * std::sin(azimuth);
    const double lightY = std::cos(altitude) * std::cos(azimuth);
    const double lightZ = std::sin(altitude);
    const double dy = image.postDeltaLatitude * MetresPerDegreeLatitude;

    // The slope (east, north) of every post with data, from its neighbours; missing neighbours
    // (edges, no-data) take the centre's height.
    const size_t postCount = size_t(image.width) * size_t(image.height);
    std::vector<double> slopeX(postCount, 0.0), slopeY(postCount, 0.0);
    std::vector<double> steepness;
    steepness.reserve(postCount);
    for (int row = 0; row < image.height; ++row) {
        double latitude = image.firstLatitude + row * image.postDeltaLatitude;
        // Meridians draw together towards the poles: at latitude 60 a degree of longitude spans
        // half its length at the equator. Hence dx is computed per row, while dy holds for the
        // whole image.
        double dx = image.postDeltaLongitude * MetresPerDegreeLongitudeAtEquator * std::cos(latitude * M_PI / 180.0);
        for (int column = 0; column < image.width; ++column) {
            float centre = image.heightAt(column, row);
            if (isNoData(centre)) {
                continue;
            }
            auto at = [&](int c, int r) {
                if (c < 0 || r < 0 || c >= image.width || r >= image.height) {
                    return double(centre);
                }
                float value = image.heightAt(c, r);
                return isNoData(value) ? double(centre) : double(value);
            };
            const size_t index = size_t(row) * size_t(image.width) + size_t(column);
            // The difference spans two posts, hence the factor 2. It stays 2 where one neighbour
            // is replaced by the centre, so the slope there is half of the plain difference to the
            // other neighbour.
            slopeX[index] = (at(column + 1, row) - at(column - 1, row)) / (2.0 * dx);
            slopeY[index] = (at(column, row + 1) - at(column, row - 1)) / (2.0 * dy);
            steepness.push_back(std::hypot(slopeX[index], slopeY[index]));
        }
    }
    // Fine levels of gentle ground would shade flat: the relief of each level is exaggerated
    // until the steepest tenth of its slopes reaches ReliefSlope (never flattened).
    double exaggeration = 1.0;
    if (!steepness.empty()) {
        // For 100 slopes this is index 90, with ten values from there on; the index stays below
        // the size even for a single slope.
        auto tenth = steepness.begin() + std::ptrdiff_t(steepness.size() * 9 / 10);
        // Reorders the list, which is harmless because the slopes used for shading are looked up
        // by post in slopeX and slopeY.
        std::nth_element(steepness.begin(), tenth, steepness.end());
        if (*tenth > 0) {
            // A slope of 0.1 gives a factor of 6; one of 0.9 would give 0.67 and is held at 1.
            exaggeration = std::clamp(ReliefSlope / *tenth, 1.0, MaxExaggeration);
        }
    }

    for (int row = 0; row < image.height; ++row) {
        for (int column = 0; column < image.width; ++column) {
            float centre = image.heightAt(column, row);
            if (isNoData(centre)) {
                continue;
            }
            const size_t index = size_t(row) * size_t(image.width) + size_t(column);
            const double sx = slopeX[index] * exaggeration;
            const double sy = slopeY[index] * exaggeration;
            // The surface normal (-sx, -sy, 1), normalised, against the light.
            double length = std::sqrt(sx * sx + sy * sy + 1.0);
            double light = std::max(0.0, (-sx * lightX - sy * lightY + lightZ) / length);
            // Flat ground is lit as by the light's own altitude; steeper faces lighter or darker.
            double brightness = 0.3 + 0.7 * light / lightZ * 0.8;
            Colour colour = tint(centre);
            uint8_t* out = colours.data() + index * 3;
            // Flat ground has brightness 0.3 + 0.7 * 0.8 = 0.86, and a face turned from the light
            // 0.3. A face square to the light reaches about 1.09, which can lift a pale colour
            // past 255, so the clamp is needed before the cast.
            out[0] = static_cast<uint8_t>(std::clamp(colour.r * brightness, 0.0, 255.0));
            out[1] = static_cast<uint8_t>(std::clamp(colour.g * brightness, 0.0, 255.0));
            out[2] = static_cast<uint8_t>(std::clamp(colour.b * brightness, 0.0, 255.0));
        }
    }
    return colours;
}

std::vector<uint8_t> ContactSheet::render() const
{
    const int width = getWidth();
    const int height = getHeight();
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 3, Background);
    const std::vector<int> lefts = columnLefts();
    int top = Gap;
    for (const Row& row : rows) {
        // Stops at the shorter of the two lists, so surplus labels are ignored and levels may go
        // without one.
        for (size_t cell = 0; cell < row.labels.size() && cell < row.levels.size(); ++cell) {
            drawText(pixels, width, lefts[cell], top + (LabelHeight - 5 * GlyphScale) / 2 - 1, lefts[cell + 1] - Gap,
                     row.labels[cell]);
        }
        top += LabelHeight;
        for (size_t cell = 0; cell < row.levels.size(); ++cell) {
            const LevelImage* level = row.levels[cell];
            const int left = lefts[cell];
            std::vector<uint8_t> shaded;
            if (row.elevation) {
                shaded = shade(*level);
            }
            for (int y = 0; y < level->height; ++y) {
                // The image's rows run from the south; the sheet's from the top.
                size_t sheetRow = size_t(top + level->height - 1 - y);
                for (int x = 0; x < level->width; ++x) {
                    uint8_t* out = pixels.data() + (sheetRow * size_t(width) + size_t(left + x)) * 3;
                    size_t index = size_t(y) * size_t(level->width) + size_t(x);
                    // Tested before either kind of drawing, so a failed tile looks the same in
                    // elevation and imagery rows.
                    if (level->hasFailed(x, y)) {
                        // A checker of two-pixel squares, which no ground and no imagery shows.
                        const bool lit = ((x / 2) + (y / 2)) % 2 == 0;
                        for (int c = 0; c < 3; ++c) {
                            out[c] = lit ? Failed[c] : 0;
                        }
                    } else if (row.elevation) {
                        std::copy_n(shaded.data() + index * 3, 3, out);
                    } else {
                        const uint8_t* texel = level->colours.data() + index * 4;
                        for (int c = 0; c < 3; ++c) {
                            // Adding 127 rounds the division by 255. Alpha 255 returns the texel
                            // unchanged and alpha 0 the background; a channel of 200 at alpha 128
                            // gives 30807 / 255 = 120.
                            out[c] =
                                static_cast<uint8_t>((texel[c] * texel[3] + Background * (255 - texel[3]) + 127) / 255);
                        }
                    }
                }
            }
        }
        top += row.height + Gap;
    }
    return pixels;
}

void ContactSheet::writePng(const std::string& path) const
{
    std::vector<uint8_t> pixels = render();
    GdalEnvironment::initialize();
    QuietGdalErrors quiet;
    const int width = getWidth(), height = getHeight();
    // GDAL's PNG driver can only copy an existing dataset, so the pixels go into an in-memory one
    // first.
    GDALDatasetH memory = GDALCreate(GDALGetDriverByName("MEM"), "", width, height, 3, GDT_Byte, nullptr);
    int bandMap[3] = {1, 2, 3};
    // The last three arguments describe interleaved RGB: 3 bytes from pixel to pixel, a full row
    // from line to line, 1 byte from band to band.
    CPLErr result = memory ? GDALDatasetRasterIO(memory, GF_Write, 0, 0, width, height, pixels.data(), width, height,
                                                 GDT_Byte, 3, bandMap, 3, GSpacing(width) * 3, 1)
                           : CE_Failure;
    // A fast DEFLATE level: the sheet is for looking at, and the highest levels take several
    // times as long for files a few percent smaller.
    const char* options[] = {"ZLEVEL=2", nullptr};
    GDALDatasetH png = result == CE_None ? GDALCreateCopy(GDALGetDriverByName("PNG"), path.c_str(), memory, FALSE,
                                                          const_cast<char**>(options), nullptr, nullptr)
                                         : nullptr;
    // Closed only after the copy, which reads from it, and before the throw below, so that a
    // failure does not leak it.
    if (memory) {
        GDALClose(memory);
    }
    if (!png) {
        throw HostError("cannot write " + path + " (" + GdalEnvironment::lastError() + ")");
    }
    GDALClose(png);
}
} // namespace Varn::Host
