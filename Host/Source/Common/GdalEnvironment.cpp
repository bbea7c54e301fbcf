#include "GdalEnvironment.h"

#include <algorithm>
#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <mutex>

namespace Varn::Host
{
void GdalEnvironment::initialize()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Auxiliary files beside the user's data (.aux.xml, with a coordinate system or scaling)
        // are read. The host writes none there: it only reads rasters, computes no statistics
        // into them and sets nothing on them, so GDAL has nothing to save beside them.
        // Remote rasters (/vsicurl/) wait at most this long for a connection and for a request,
        // unless the user's environment says otherwise.
        if (!CPLGetConfigOption("GDAL_HTTP_CONNECTTIMEOUT", nullptr)) {
            CPLSetConfigOption("GDAL_HTTP_CONNECTTIMEOUT", "15");
        }
        if (!CPLGetConfigOption("GDAL_HTTP_TIMEOUT", nullptr)) {
            CPLSetConfigOption("GDAL_HTTP_TIMEOUT", "60");
        }
        // GDAL's block cache is shared by every dataset handle of the process. Its own default is
        // a share of the machine's memory, which a large raster fills for nothing: the readers
        // go through each block once per tile, a block row at a time, and the cell grid of a
        // large raster reads whole blocks once. Held at DefaultCacheBytes unless GDAL_CACHEMAX
        // or setCacheBytes says otherwise.
        if (!CPLGetConfigOption("GDAL_CACHEMAX", nullptr)) {
            GDALSetCacheMax64(DefaultCacheBytes);
        }
        GDALAllRegister();
    });
}

void GdalEnvironment::setCacheBytes(int64_t bytes)
{
    initialize();
    GDALSetCacheMax64(bytes);
}

std::string GdalEnvironment::lastError()
{
    const char* message = CPLGetLastErrorMsg();
    return message && *message ? std::string(message) : std::string("unknown error");
}

QuietGdalErrors::QuietGdalErrors()
{
    CPLPushErrorHandlerEx([](CPLErr type, CPLErrorNum number,
                             const char* message) { keep(static_cast<int>(type), static_cast<int>(number), message); },
                          this);
}

void QuietGdalErrors::keep(int type, int, const char* message)
{
    // The handler's own object is the user data of the innermost handler on this thread.
    auto* quiet = static_cast<QuietGdalErrors*>(CPLGetErrorHandlerUserData());
    if (!quiet || type < CE_Failure || !message || !*message)
        return;
    const std::string text(message);
    if (std::find(quiet->causes.begin(), quiet->causes.end(), text) == quiet->causes.end())
        quiet->causes.push_back(text);
}

std::string QuietGdalErrors::getCauses() const
{
    std::string joined;
    for (const std::string& cause : causes)
        joined += (joined.empty() ? "" : "; ") + cause;
    return joined;
}

QuietGdalErrors::~QuietGdalErrors()
{
    CPLPopErrorHandler();
}
} // namespace Varn::Host
