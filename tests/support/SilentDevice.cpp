#include "support/SilentDevice.h"

#include <cstring>

namespace Varn::Testing
{
BufferHandle SilentDevice::loadBuffer(const void* data, size_t size, uint32_t, uint32_t, uint32_t, uint32_t)
{
    const Handle handle = next();
    std::vector<uint8_t>& memory = buffers[handle];
    // One byte at least, so that even an empty buffer maps to memory.
    memory.assign(size ? size : 1, 0);
    if (data && size)
        std::memcpy(memory.data(), data, size);
    return handle;
}

void* SilentDevice::map(BufferHandle buffer, uint32_t, uint32_t* rowPitch)
{
    auto found = buffers.find(buffer);
    if (found == buffers.end())
        return nullptr;
    if (rowPitch)
        *rowPitch = 0;
    ++maps;
    return found->second.data();
}
} // namespace Varn::Testing
