#pragma once

#include <cstdint>

namespace Varn
{
/// Quotient rounded toward negative infinity; `divisor` is positive. Tile columns and rows of
/// post indices west or south of a level's origin.
inline int64_t floorDivide(int64_t value, int64_t divisor)
{
    const int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}
} // namespace Varn
