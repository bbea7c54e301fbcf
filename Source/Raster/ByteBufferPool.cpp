#include "Raster/ByteBufferPool.h"

#include "Raster/SpinningLockGuard.h"

#include <utility>

namespace Varn
{
void ByteBufferPool::take(size_t size, ByteBuffer& buffer)
{
    ByteBuffer().swap(buffer);
    SpinningLockGuard guard(lock);
    // The newest buffer is the warmest; a buffer too small for this tile stays for others.
    for (size_t i = buffers.size(); i-- > 0;) {
        if (buffers[i].capacity() >= size) {
            buffer.swap(buffers[i]);
            buffers[i].swap(buffers.back());
            buffers.pop_back();
            buffer.clear();
            return;
        }
    }
}

void ByteBufferPool::give(ByteBuffer& buffer)
{
    ByteBuffer kept;
    kept.swap(buffer);
    if (kept.capacity() == 0) {
        return;
    }
    {
        SpinningLockGuard guard(lock);
        if (buffers.capacity() < capacity) {
            buffers.reserve(capacity);
        }
        if (buffers.size() < capacity) {
            buffers.push_back(std::move(kept));
            return;
        }
    }
    // Freed outside the lock: a large free can return pages to the system.
}

void ByteBufferPool::clear()
{
    std::vector<ByteBuffer> freed;
    {
        std::lock_guard<std::mutex> guard(lock);
        freed.swap(buffers);
    }
}
} // namespace Varn
