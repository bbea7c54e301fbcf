/*
 * Prepares GDAL once per process and mutes its messages per thread while a guard object lives,
 * leaving the last error readable as text.
 */
#include "GdalEnvironment.h"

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
        // Reading never leaves .aux.xml files beside the user's data.
        CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
        GDALAllRegister();
    });
}

std::string GdalEnvironment::lastError()
{
    const char* message = CPLGetLastErrorMsg();
    return message && *message ? std::string(message) : std::string("unknown error");
}

QuietGdalErrors::QuietGdalErrors()
{
    CPLPushErrorHandler(CPLQuietErrorHandler);
}

QuietGdalErrors::~QuietGdalErrors()
{
    // GDAL keeps its handlers in a stack per thread, so the guard must end on the thread that made
    // it.
    CPLPopErrorHandler();
}
} // namespace Varn::Host
