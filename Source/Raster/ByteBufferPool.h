#pragma once

#include "Raster/RasterTileData.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace Varn
{
/// A few tile-copy buffers kept for reuse. Copies of a source's tiles all have about the same
/// size and come and go at the rate tiles are evicted and loaded: a buffer given back by an
/// eviction makes the next tile's copy without an allocation, page faults or a free.
/// Any thread; the pool's lock is held only to move a buffer in or out, never with another lock
/// taken inside it.
class ByteBufferPool
{
public:
    /// At most `keptBuffers` buffers are kept; others given back are freed.
    explicit ByteBufferPool(size_t keptBuffers) : capacity(keptBuffers) {}

    /// Leaves `buffer` empty, with the storage of a kept buffer of at least `size` bytes when one
    /// is there (the most recently given back), otherwise with no storage.
    void take(size_t size, ByteBuffer& buffer);
    /// Keeps the buffer's storage while the pool has room, frees it otherwise; either way
    /// `buffer` is left empty with no storage.
    void give(ByteBuffer& buffer);
    /// Frees every kept buffer.
    void clear();

private:
    size_t capacity;
    std::mutex lock;
    std::vector<ByteBuffer> buffers; ///< guarded by `lock`; reserved to `capacity`
};
} // namespace Varn
