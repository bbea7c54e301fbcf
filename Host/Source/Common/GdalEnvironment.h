#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Varn::Host
{
/// The process-wide set-up of GDAL and the handling of its error messages.
class GdalEnvironment
{
public:
    /// Registers GDAL's drivers once. Safe to call from any thread, any number of times.
    static void initialize();

    /// GDAL's block cache when the environment does not set GDAL_CACHEMAX.
    static constexpr int64_t DefaultCacheBytes = int64_t(32) << 20;
    /// Sets the size of GDAL's block cache (shared by every dataset of the process).
    static void setCacheBytes(int64_t bytes);

    /// The last error message GDAL reported on this thread, or "unknown error".
    static std::string lastError();
};

/// While it lives, GDAL's messages on this thread are kept quiet instead of printed, so that the
/// host reports each failure once, in its own words (GDAL's last message is still available).
/// The failures are kept: GDAL often names the cause in an earlier message than its last (the
/// missing member file of a VRT before "IReadBlock failed").
class QuietGdalErrors
{
public:
    QuietGdalErrors();
    ~QuietGdalErrors();
    QuietGdalErrors(const QuietGdalErrors&) = delete;
    QuietGdalErrors& operator=(const QuietGdalErrors&) = delete;

    /// Every distinct failure message GDAL reported while this object lived, first first, joined
    /// by "; "; empty when there was none.
    std::string getCauses() const;

private:
    static void keep(int type, int number, const char* message);
    std::vector<std::string> causes;
};
} // namespace Varn::Host
