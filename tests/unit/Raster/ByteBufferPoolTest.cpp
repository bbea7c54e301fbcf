// The pool that lends evicted tile copies' storage to the next copies.
#include "Raster/ByteBufferPool.h"

#include <gtest/gtest.h>

using namespace Varn;

namespace
{
ByteBuffer filled(size_t size)
{
    return ByteBuffer(size, uint8_t(7));
}
} // namespace

TEST(ByteBufferPool, LendsStorageGivenBackToCopiesThatFitAndKeepsNoMoreThanItsCapacity)
{
    ByteBufferPool pool(2);
    ByteBuffer small = filled(100);
    ByteBuffer large = filled(1000);
    const uint8_t* largeStorage = large.data();
    pool.give(small);
    pool.give(large);
    // What is given back is left empty with no storage.
    EXPECT_TRUE(small.empty());
    EXPECT_EQ(small.capacity(), 0u);
    EXPECT_EQ(large.capacity(), 0u);

    // A copy of 500 bytes takes the buffer that fits, empty; the small one stays for smaller copies.
    ByteBuffer copy;
    pool.take(500, copy);
    EXPECT_EQ(copy.data(), largeStorage);
    EXPECT_TRUE(copy.empty());
    ByteBuffer none;
    pool.take(500, none);
    EXPECT_EQ(none.capacity(), 0u);
    ByteBuffer smaller;
    pool.take(50, smaller);
    EXPECT_GE(smaller.capacity(), 100u);

    // Beyond its capacity the pool frees what it is given: two kept, the third not lent.
    ByteBuffer buffers[3] = {filled(10), filled(10), filled(10)};
    for (ByteBuffer& buffer : buffers)
        pool.give(buffer);
    ByteBuffer lent[3];
    for (ByteBuffer& buffer : lent)
        pool.take(10, buffer);
    EXPECT_GE(lent[0].capacity(), 10u);
    EXPECT_GE(lent[1].capacity(), 10u);
    EXPECT_EQ(lent[2].capacity(), 0u);
}
