#include "GeographicRaster.h"

#include "Common/GdalEnvironment.h"
#include "Common/HostError.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <cpl_vsi_error.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gdal.h>
#include <gdal_utils.h>
#include <limits>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <system_error>
#include <utility>

namespace Varn::Host
{
namespace
{
std::string formatDouble(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.17g", value);
    return text;
}

// How far from its coordinate system's origin a corner of a raster that is warped may lie, in
// metres (an angle counts as the arc it spans on the equator): two and a half times round the
// Earth, beyond the ground of every projection. A corner farther out is a broken placement, and
// transforming points there took GDAL and PROJ minutes each.
constexpr double FarthestCornerMetres = 1e8;
constexpr double EquatorialRadiusMetres = 6378137.0;

// Semi-major axes an ellipsoid may have, in metres: from a small moon's to well beyond a giant
// planet's.
constexpr double SmallestSemiMajorMetres = 1e3;
constexpr double LargestSemiMajorMetres = 1e9;

// The distance from the origin of the raster's farthest corner in metres, infinite when a corner
// is not finite.
double farthestCornerMetres(OGRSpatialReferenceH reference, const double transform[6], int width, int height)
{
    double metresPerUnit = 1;
    if (OSRIsGeographic(reference)) {
        metresPerUnit = OSRGetAngularUnits(reference, nullptr) * EquatorialRadiusMetres;
    } else {
        metresPerUnit = OSRGetLinearUnits(reference, nullptr);
    }
    if (!(metresPerUnit > 0) || !std::isfinite(metresPerUnit)) {
        metresPerUnit = 1;
    }
    double farthest = 0;
    for (const double column : {0.0, double(width)}) {
        for (const double row : {0.0, double(height)}) {
            const double x = transform[0] + column * transform[1] + row * transform[2];
            const double y = transform[3] + column * transform[4] + row * transform[5];
            if (!std::isfinite(x) || !std::isfinite(y)) {
                return std::numeric_limits<double>::infinity();
            }
            farthest = std::max({farthest, std::abs(x) * metresPerUnit, std::abs(y) * metresPerUnit});
        }
    }
    return farthest;
}
} // namespace

GeographicRaster GeographicRaster::open(const std::string& path, Fill fill)
{
    GdalEnvironment::initialize();
    // GDAL's own file access, so that virtual paths (/vsizip/, /vsicurl/) are found as well.
    VSIStatBufL status;
    {
        QuietGdalErrors quiet;
        VSIErrorReset();
        // Existence alone: asked for its size as well, GDAL's remote file layer loses the cause of
        // a connection that failed.
        if (VSIStatExL(path.c_str(), &status, VSI_STAT_EXISTS_FLAG | VSI_STAT_SET_ERROR_FLAG) != 0) {
            // A remote file GDAL could not reach (a refused connection, a server error) is not a
            // missing one: GDAL's file layer says why.
            const int number = VSIGetLastErrorNo();
            const char* cause = VSIGetLastErrorMsg();
            if (number != VSIE_None && number != VSIE_FileError && cause && *cause) {
                const std::string said(cause);
                if (said.find("code: 404") != std::string::npos)
                    throw HostError(path + ": no such file (the server answers HTTP 404)");
                throw HostError(path + ": cannot be reached (" + said + ")");
            }
            const std::string causes = quiet.getCauses();
            if (!causes.empty())
                throw HostError(path + ": cannot be reached (" + causes + ")");
            throw HostError(path + ": no such file");
        }
    }
    GeographicRaster raster;
    raster.path = path;
    raster.fill = fill;
    raster.openFile();
    raster.makeGeographicView();
    return raster;
}

GeographicRaster GeographicRaster::reopen() const
{
    GeographicRaster raster;
    raster.path = path;
    raster.fill = fill;
    raster.warpGeometry = warpGeometry;
    raster.openFile();
    raster.makeGeographicView();
    return raster;
}

void GeographicRaster::DatasetCloser::operator()(GDALDatasetH dataset) const
{
    GDALClose(dataset);
}

void GeographicRaster::openFile()
{
    QuietGdalErrors quiet;
    CPLErrorReset();
    file.reset(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!file) {
        // GDAL says nothing when no driver recognises the file; the host says what it found.
        const bool gdalSaid = CPLGetLastErrorType() != CE_None && *CPLGetLastErrorMsg() != 0;
        VSIStatBufL status;
        const bool found = VSIStatExL(path.c_str(), &status, VSI_STAT_NATURE_FLAG | VSI_STAT_SIZE_FLAG) == 0;
        if (found && VSI_ISDIR(status.st_mode)) {
            throw HostError(path + ": is a folder, not a raster file GDAL reads");
        }
        if (found && status.st_size == 0) {
            throw HostError(path + ": the file is empty (0 bytes)");
        }
        if (gdalSaid) {
            const std::string causes = quiet.getCauses();
            throw HostError(path + ": cannot be read as a raster (" +
                            (causes.empty() ? GdalEnvironment::lastError() : causes) + ")");
        }
        if (found) {
            // No driver recognises a file it cannot read either: say so when that is the cause.
            VSIErrorReset();
            VSILFILE* handle = VSIFOpenExL(path.c_str(), "rb", TRUE);
            if (!handle) {
                const char* cause = VSIGetLastErrorMsg();
                const int number = errno;
                throw HostError(path + ": cannot be opened for reading (" +
                                (cause && *cause ? std::string(cause) : std::string(std::strerror(number))) + ")");
            }
            VSIFCloseL(handle);
        }
        throw HostError(path + ": is not in a raster format GDAL reads (no driver recognises it)");
    }
    fileWidth = GDALGetRasterXSize(file.get());
    fileHeight = GDALGetRasterYSize(file.get());
    fileBandCount = GDALGetRasterCount(file.get());
    if (fileWidth <= 0 || fileHeight <= 0 || fileBandCount <= 0) {
        throw HostError(path + ": the raster is empty (no pixels)");
    }
    GDALRasterBandH firstBand = GDALGetRasterBand(file.get(), 1);
    byteBands = GDALGetRasterDataType(firstBand) == GDT_Byte;
    if (fill == Fill::NoData) {
        // Stored values are often integers standing for value x scale + offset (decimetres above a
        // datum below the sea): the band's heights are those, not the stored numbers.
        int hasScale = 0, hasOffset = 0;
        const double bandScale = GDALGetRasterScale(firstBand, &hasScale);
        const double bandOffset = GDALGetRasterOffset(firstBand, &hasOffset);
        if ((hasScale && bandScale != 1.0 && bandScale != 0.0) || (hasOffset && bandOffset != 0.0)) {
            scale = hasScale && bandScale != 0.0 ? bandScale : 1.0;
            offset = hasOffset ? bandOffset : 0.0;
            scaled = true;
        }
    }
    GDALDriverH driver = GDALGetDatasetDriver(file.get());
    driverName = driver ? GDALGetDriverShortName(driver) : "unknown";
}

void GeographicRaster::makeGeographicView()
{
    QuietGdalErrors quiet;
    double transform[6];
    OGRSpatialReferenceH reference = GDALGetSpatialRef(file.get());
    const bool placed = GDALGetGeoTransform(file.get(), transform) == CE_None;
    if (!placed && !reference) {
        throw HostError(path + ": the raster has no geographic reference (coordinate system and pixel placement)");
    }
    if (!reference) {
        throw HostError(path + ": the raster has a pixel placement but no coordinate system (give it one: "
                               "gdal_translate -a_srs EPSG:4326, or a .prj file beside its world file)");
    }
    if (!placed) {
        throw HostError(path + ": the raster has a coordinate system but no pixel placement (no geotransform, "
                               "world file or ground control points GDAL can use)");
    }
    const char* referenceName = OSRGetName(reference);
    coordinateSystemName = referenceName ? referenceName : "unnamed coordinate system";

    // An ellipsoid without a size or with an impossible flattening (read from broken GeoTIFF
    // keys: a semi-major axis of 3e-314 m with an inverse flattening of 0) describes no body, and
    // PROJ dereferenced a null pointer looking for operations from one; GDAL's own tools crash on
    // such files too. The ellipsoid's figures need nothing from PROJ's database.
    OGRErr semiMajorError = OGRERR_NONE;
    OGRErr flatteningError = OGRERR_NONE;
    const double semiMajor = OSRGetSemiMajor(reference, &semiMajorError);
    const double inverseFlattening = OSRGetInvFlattening(reference, &flatteningError);
    if (semiMajorError == OGRERR_NONE &&
        (!(semiMajor >= SmallestSemiMajorMetres && semiMajor <= LargestSemiMajorMetres) ||
         !(flatteningError != OGRERR_NONE || inverseFlattening == 0 ||
           (inverseFlattening >= 1 && std::isfinite(inverseFlattening))))) {
        throw HostError(path + ": its coordinate system (" + coordinateSystemName + ") has an ellipsoid of " +
                        formatDouble(semiMajor) + " m with an inverse flattening of " +
                        formatDouble(inverseFlattening) + ", which describes no body");
    }

    // Geocentric coordinates (x, y, z through the Earth's centre) place no pixel on the ground;
    // warping a raster in them sent PROJ into a recursion without end.
    if (OSRIsGeocentric(reference)) {
        throw HostError(path + ": its coordinate system (" + coordinateSystemName +
                        ") is geocentric, which places no pixel on the ground; give the raster a geographic or "
                        "projected coordinate system");
    }

    // A geographic, north-up raster is read as it is; anything else goes through GDAL's warper.
    bool northUp = transform[1] > 0 && transform[5] < 0 && transform[2] == 0 && transform[4] == 0;
    if (!(OSRIsGeographic(reference) && northUp)) {
        const double farthest = farthestCornerMetres(reference, transform, fileWidth, fileHeight);
        if (!(farthest <= FarthestCornerMetres)) {
            char distance[64] = "infinitely far";
            if (std::isfinite(farthest)) {
                std::snprintf(distance, sizeof(distance), "%.3g km", farthest / 1000);
            }
            throw HostError(path + ": its pixel placement puts a corner " + distance +
                            " from the origin of its coordinate system, beyond the ground of any coordinate system");
        }
        if (warpGeometry.empty()) {
            warpGeometry = geographicGrid(reference, transform);
        }
        std::vector<std::string> arguments = {"-of", "VRT", "-r", "bilinear"};
        if (fill == Fill::NoData) {
            int hasSourceNoData = 0;
            double sourceNoData = GDALGetRasterNoDataValue(GDALGetRasterBand(file.get(), 1), &hasSourceNoData);
            arguments.insert(arguments.end(), {"-ot", "Float32", "-dstnodata",
                                               hasSourceNoData ? formatDouble(sourceNoData) : std::string("nan")});
        } else if (fileBandCount == 3) {
            arguments.push_back("-dstalpha");
        }
        arguments.insert(arguments.end(), warpGeometry.begin(), warpGeometry.end());

        CPLStringList argumentList;
        for (const std::string& argument : arguments) {
            argumentList.AddString(argument.c_str());
        }
        GDALWarpAppOptions* options = GDALWarpAppOptionsNew(argumentList.List(), nullptr);
        if (!options) {
            throw HostError(path + ": cannot set up the reprojection (" + GdalEnvironment::lastError() + ")");
        }
        int usageError = 0;
        GDALDatasetH source = file.get();
        CPLErrorReset();
        warped.reset(GDALWarp("", nullptr, 1, &source, options, &usageError));
        GDALWarpAppOptionsFree(options);
        if (!warped) {
            throw HostError(path + ": cannot be reprojected to geographic coordinates (" +
                            GdalEnvironment::lastError() + ")");
        }
        if (GDALGetGeoTransform(warped.get(), transform) != CE_None) {
            throw HostError(path + ": the reprojected raster has no pixel placement");
        }
    }

    GDALDatasetH dataset = view();
    width = GDALGetRasterXSize(dataset);
    height = GDALGetRasterYSize(dataset);
    bandCount = GDALGetRasterCount(dataset);
    westEdge = transform[0];
    northEdge = transform[3];
    pixelWidth = transform[1];
    pixelHeight = -transform[5];
    int hasNoData = 0;
    noData = GDALGetRasterNoDataValue(GDALGetRasterBand(dataset, 1), &hasNoData);
    noDataSet = hasNoData != 0;
    // No-data goes through the same mapping as every pixel, so that a stored value is no-data
    // exactly when its height is the no-data height.
    if (scaled && noDataSet && !std::isnan(noData)) {
        noData = noData * scale + offset;
    }
    if (fill == Fill::Alpha && bandCount == 3) {
        chooseTransparency(dataset);
    }
    if (width <= 0 || height <= 0) {
        throw HostError(path + ": the raster is empty (no pixels)");
    }
}

void GeographicRaster::chooseTransparency(GDALDatasetH dataset)
{
    // An RGB raster read as it is: what makes a pixel transparent is its mask, if the file has one
    // of its own (an internal or .msk mask), else the bands' no-data values. A warped view has its
    // alpha band already: the warper takes both into account.
    GDALRasterBandH first = GDALGetRasterBand(dataset, 1);
    const int flags = GDALGetMaskFlags(first);
    if ((flags & GMF_PER_DATASET) && !(flags & (GMF_ALL_VALID | GMF_NODATA))) {
        transparency = Transparency::MaskBand;
        return;
    }
    for (int band = 0; band < 3; ++band) {
        int has = 0;
        const double value = GDALGetRasterNoDataValue(GDALGetRasterBand(dataset, band + 1), &has);
        bandNoData[band] = has ? std::optional<double>(value) : std::nullopt;
        if (has) {
            transparency = Transparency::NoDataValues;
        }
    }
}

std::vector<std::string> GeographicRaster::geographicGrid(OGRSpatialReferenceH reference,
                                                          const double transform[6]) const
{
    OGRSpatialReferenceH geographic = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(geographic, 4326);
    OSRSetAxisMappingStrategy(geographic, OAMS_TRADITIONAL_GIS_ORDER);
    OGRSpatialReferenceH source = OSRClone(reference);
    OSRSetAxisMappingStrategy(source, OAMS_TRADITIONAL_GIS_ORDER);
    OGRCoordinateTransformationH toGeographic = OCTNewCoordinateTransformation(source, geographic);
    OGRCoordinateTransformationH toSource = OCTNewCoordinateTransformation(geographic, source);
    struct Release
    {
        OGRSpatialReferenceH references[2];
        OGRCoordinateTransformationH transforms[2];
        ~Release()
        {
            for (OGRCoordinateTransformationH t : transforms) {
                if (t) {
                    OCTDestroyCoordinateTransformation(t);
                }
            }
            for (OGRSpatialReferenceH r : references) {
                OSRDestroySpatialReference(r);
            }
        }
    } release{{geographic, source}, {toGeographic, toSource}};
    if (!toGeographic || !toSource) {
        throw HostError(path + ": its coordinate system cannot be converted to longitude and latitude (" +
                        GdalEnvironment::lastError() + ")");
    }

    // A pole inside the raster has every longitude around it: no grid of longitudes and latitudes
    // holds that, and the warper would smear the ground over the whole globe.
    double inverse[6];
    if (GDALInvGeoTransform(const_cast<double*>(transform), inverse)) {
        for (double poleLatitude : {90.0, -90.0}) {
            double x = 0, y = poleLatitude, z = 0;
            int success = 0;
            if (OCTTransformEx(toSource, 1, &x, &y, &z, &success) && success) {
                const double column = inverse[0] + x * inverse[1] + y * inverse[2];
                const double row = inverse[3] + x * inverse[4] + y * inverse[5];
                if (column >= 0 && column <= fileWidth && row >= 0 && row <= fileHeight) {
                    throw HostError(path + ": the raster contains the " + (poleLatitude > 0 ? "North" : "South") +
                                    " Pole, which a grid of longitudes and latitudes cannot hold; cut the pole out "
                                    "of it (gdalwarp -te) or split it into parts that stop short of the pole");
                }
            }
        }
    }

    // Points over the raster's pixel corners, its edges sampled most densely, in longitude and
    // latitude.
    constexpr int Steps = 64;
    std::vector<double> xs, ys;
    for (int j = 0; j <= Steps; ++j) {
        for (int i = 0; i <= Steps; ++i) {
            const double column = fileWidth * double(i) / Steps;
            const double row = fileHeight * double(j) / Steps;
            xs.push_back(transform[0] + column * transform[1] + row * transform[2]);
            ys.push_back(transform[3] + column * transform[4] + row * transform[5]);
        }
    }
    std::vector<double> zs(xs.size(), 0.0);
    std::vector<int> success(xs.size(), 0);
    OCTTransformEx(toGeographic, static_cast<int>(xs.size()), xs.data(), ys.data(), zs.data(), success.data());
    std::vector<double> longitudes, latitudes;
    for (size_t i = 0; i < xs.size(); ++i) {
        if (success[i] && std::isfinite(xs[i]) && std::isfinite(ys[i])) {
            longitudes.push_back(xs[i]);
            latitudes.push_back(ys[i]);
        }
    }
    if (longitudes.empty()) {
        throw HostError(path + ": no point of the raster converts to longitude and latitude");
    }

    // Longitudes as they come, or moved into 0 to 360 for a raster across the antimeridian:
    // whichever spans less. Past 180 is how the host's sources cross the antimeridian.
    auto span = [&](bool shifted, double& west, double& east) {
        west = 1e9;
        east = -1e9;
        for (double longitude : longitudes) {
            const double l = shifted && longitude < 0 ? longitude + 360.0 : longitude;
            west = std::min(west, l);
            east = std::max(east, l);
        }
        return east - west;
    };
    double west = 0, east = 0, shiftedWest = 0, shiftedEast = 0;
    const bool shifted = span(true, shiftedWest, shiftedEast) < span(false, west, east) - 1e-9;
    if (shifted) {
        west = shiftedWest;
        east = shiftedEast;
    }
    double south = *std::min_element(latitudes.begin(), latitudes.end());
    double north = *std::max_element(latitudes.begin(), latitudes.end());

    // The raster's own resolution: the ground a pixel at its centre covers, as a square.
    double cx[3] = {0, 1, 0}, cy[3] = {0, 0, 1}, cz[3] = {0, 0, 0};
    int centreSuccess[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        const double column = 0.5 * fileWidth + cx[k];
        const double row = 0.5 * fileHeight + cy[k];
        cx[k] = transform[0] + column * transform[1] + row * transform[2];
        cy[k] = transform[3] + column * transform[4] + row * transform[5];
    }
    OCTTransformEx(toGeographic, 3, cx, cy, cz, centreSuccess);
    const double degree = 6371008.8 * M_PI / 180.0; // metres per degree of latitude
    double latitudeStep = 0, longitudeStep = 0;
    if (centreSuccess[0] && centreSuccess[1] && centreSuccess[2]) {
        const double cosine = std::cos(cy[0] * M_PI / 180.0);
        auto wrapped = [](double d) { return d > 180 ? d - 360 : (d < -180 ? d + 360 : d); };
        const double ax = wrapped(cx[1] - cx[0]) * cosine * degree, ay = (cy[1] - cy[0]) * degree;
        const double bx = wrapped(cx[2] - cx[0]) * cosine * degree, by = (cy[2] - cy[0]) * degree;
        const double pixelMetres = std::sqrt(std::fabs(ax * by - ay * bx));
        latitudeStep = pixelMetres / degree;
        longitudeStep = pixelMetres / (degree * std::max(cosine, 1e-6));
    }
    if (!(latitudeStep > 0) || !(longitudeStep > 0)) {
        // No usable centre: spread the raster's pixels evenly over its extent.
        latitudeStep = (north - south) / fileHeight;
        longitudeStep = (east - west) / fileWidth;
    }
    // Half a pixel of margin, then never past a pole nor more than once around the globe.
    west -= 0.5 * longitudeStep;
    east += 0.5 * longitudeStep;
    south = std::max(-90.0, south - 0.5 * latitudeStep);
    north = std::min(90.0, north + 0.5 * latitudeStep);
    if (east - west > 360.0) {
        const double middle = 0.5 * (west + east);
        west = middle - 180.0;
        east = middle + 180.0;
    }
    // Near a pole a degree of longitude is short, so the grid can need many more pixels than the
    // raster has; it is held at four times the raster's pixels, coarsening both steps alike.
    double columns = std::max(1.0, std::ceil((east - west) / longitudeStep));
    double rows = std::max(1.0, std::ceil((north - south) / latitudeStep));
    const double limit = std::max(4.0 * double(fileWidth) * double(fileHeight), 1024.0);
    if (columns * rows > limit) {
        const double factor = std::sqrt(columns * rows / limit);
        columns = std::max(1.0, std::ceil(columns / factor));
        rows = std::max(1.0, std::ceil(rows / factor));
        // An axis held at one pixel leaves the whole coarsening to the other, and neither may
        // pass the pixel counts a warp takes (32-bit).
        const double mostPixels = double(std::numeric_limits<int32_t>::max());
        columns = std::min({columns, std::max(1.0, std::floor(limit / rows)), mostPixels});
        rows = std::min({rows, std::max(1.0, std::floor(limit / columns)), mostPixels});
    }
    const std::string target =
        east > 180.0 ? "+proj=longlat +datum=WGS84 +lon_wrap=180 +no_defs" : std::string("EPSG:4326");
    return {"-t_srs",
            target,
            "-te",
            formatDouble(west),
            formatDouble(south),
            formatDouble(east),
            formatDouble(north),
            "-ts",
            std::to_string(static_cast<int64_t>(columns)),
            std::to_string(static_cast<int64_t>(rows))};
}

bool GeographicRaster::computeRange(double& minimum, double& maximum) const
{
    QuietGdalErrors quiet;
    double range[2] = {0, 0};
    // A sample first (overviews or a subset of the blocks): it finds valid pixels in any raster
    // that is not nearly all no-data, without a whole-raster read on one thread at every open.
    // Only when the sample finds none is every pixel read: a raster with valid pixels is never
    // refused as empty for a sample that missed them.
    for (const bool approximate : {true, false}) {
        CPLErrorReset();
        if (GDALComputeRasterMinMax(GDALGetRasterBand(file.get(), 1), approximate, range) == CE_None &&
            !std::isnan(range[0])) {
            minimum = range[0] * scale + offset;
            maximum = range[1] * scale + offset;
            if (minimum > maximum) {
                std::swap(minimum, maximum);
            }
            return true;
        }
        // Pixels that could not be read are a damaged file, not an empty raster.
        const std::string cause = CPLGetLastErrorMsg();
        if (CPLGetLastErrorType() != CE_None && !cause.empty() && cause.find("no valid pixels") == std::string::npos) {
            const std::string causes = quiet.getCauses();
            throw HostError(path + ": read failed (" + (causes.empty() ? cause : causes) + ")");
        }
    }
    return false;
}

void GeographicRaster::getBlockSize(int& columns, int& rows) const
{
    GDALGetBlockSize(GDALGetRasterBand(view(), 1), &columns, &rows);
}

void GeographicRaster::readPixels(int column, int row, int columns, int rows, int bands, int stride, float* out) const
{
    QuietGdalErrors quiet;
    CPLErrorReset();
    int bandMap[4] = {1, 2, 3, 4};
    // An alpha the view does not have is made here, from the mask or the no-data values.
    const bool madeAlpha = bands == 4 && bandCount == 3;
    const int readBands = madeAlpha ? 3 : bands;
    GSpacing pixelSpacing = static_cast<GSpacing>(stride) * sizeof(float);
    GSpacing rowSpacing = pixelSpacing * columns;
    CPLErr result = GDALDatasetRasterIOEx(view(), GF_Read, column, row, columns, rows, out, columns, rows, GDT_Float32,
                                          readBands, bandMap, pixelSpacing, rowSpacing, sizeof(float), nullptr);
    if (result == CE_None && madeAlpha) {
        float* alpha = out + 3;
        const size_t pixels = size_t(columns) * size_t(rows);
        if (transparency == Transparency::MaskBand) {
            GDALRasterBandH mask = GDALGetMaskBand(GDALGetRasterBand(view(), 1));
            result = GDALRasterIOEx(mask, GF_Read, column, row, columns, rows, alpha, columns, rows, GDT_Float32,
                                    pixelSpacing, rowSpacing, nullptr);
        } else {
            for (size_t i = 0; i < pixels; ++i) {
                const float* pixel = out + i * size_t(stride);
                bool missing = transparency == Transparency::NoDataValues;
                for (int band = 0; band < 3 && missing; ++band) {
                    missing = !bandNoData[band] || pixel[band] == static_cast<float>(*bandNoData[band]);
                }
                alpha[i * size_t(stride)] = missing ? 0.0f : 255.0f;
            }
        }
    }
    if (result != CE_None) {
        const std::string causes = quiet.getCauses();
        throw HostError(path + ": read failed (" + (causes.empty() ? GdalEnvironment::lastError() : causes) + ")");
    }
    if (scaled && bands == 1) {
        const size_t pixels = size_t(columns) * size_t(rows);
        for (size_t i = 0; i < pixels; ++i) {
            float& value = out[i * size_t(stride)];
            value = static_cast<float>(double(value) * scale + offset);
        }
    }
}
} // namespace Varn::Host
