#pragma once

#include <string>

namespace Varn::Host
{
/// The process-wide set-up of GDAL and the handling of its error messages.
class GdalEnvironment
{
public:
    /// Registers GDAL's drivers once. Safe to call from any thread, any number of times.
    static void initialize();

    /// The last error message GDAL reported on this thread, or "unknown error".
    static std::string lastError();
};

/// While it lives, GDAL's messages on this thread are kept quiet instead of printed, so that the
/// host reports each failure once, in its own words (GDAL's last message is still available).
class QuietGdalErrors
{
public:
    QuietGdalErrors();
    ~QuietGdalErrors();
    QuietGdalErrors(const QuietGdalErrors&) = delete;
    QuietGdalErrors& operator=(const QuietGdalErrors&) = delete;
};
} // namespace Varn::Host
