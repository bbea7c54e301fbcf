#pragma once

#include <cmath>

namespace Varn
{
/// A fractional post index as a position on the post grid: an index within a hair of a whole post
/// (a millionth of a post, more for indices far from 0) is that post, any other is left as it is.
/// Spacings that are not exact in binary (3 arc seconds, 1/1200 degree) carry a point on a post
/// through degrees and back to a hair beside the post, 254.99999999999827 for post 255, which the
/// rule "the post at or south-west of the point" would move a whole post. A real offset from a
/// post that small picks the same post either way. NaN stays NaN.
inline double snapToPost(double index)
{
    const double nearest = std::round(index);
    const double tolerance = 1e-6 + 1e-12 * std::abs(index);
    return std::abs(index - nearest) <= tolerance ? nearest : index;
}
} // namespace Varn
