/*
 * Derives a snapshot's output file name and stack label from its fields.
 */
#include "LevelSnapshot.h"

#include <cstdio>

namespace Varn::Host
{
std::string LevelSnapshot::fileName() const
{
    std::string name = stack == Stack::Elevation ? "elevation" : "imagery" + std::to_string(layer);
    if (base) {
        return name + "-base.tif";
    }
    char number[16];
    // Two digits keep indices up to 99 in order when sorted by name: imagery layer 2, index 7
    // gives "imagery2-07.tif".
    std::snprintf(number, sizeof(number), "-%02d.tif", index);
    return name + number;
}

const char* LevelSnapshot::stackName() const
{
    return stack == Stack::Elevation ? "elevation" : "imagery";
}
} // namespace Varn::Host
