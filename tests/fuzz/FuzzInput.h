#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace Varn::Fuzzing
{
/// Reads a fuzzer's bytes as values, front to back; once they run out every value reads as zero,
/// so that any input is a complete script.
class FuzzInput
{
public:
    FuzzInput(const uint8_t* bytes, size_t byteCount) : data(bytes), size(byteCount) {}

    /// The next sizeof(T) bytes as a T, bit for bit (NaNs and infinities included).
    template <typename T> T take()
    {
        static_assert(std::is_trivially_copyable_v<T>);
        T value{};
        const size_t count = position < size ? std::min(sizeof(T), size - position) : 0;
        if (count)
            std::memcpy(&value, data + position, count);
        position += sizeof(T);
        return value;
    }

    /// A value in [0, count), from one byte; 0 when `count` is 0.
    uint32_t choose(uint32_t count) { return count ? take<uint8_t>() % count : 0; }
    bool flag() { return (take<uint8_t>() & 1) != 0; }

    /// The next `count` bytes (zeros past the end).
    std::vector<uint8_t> bytes(size_t count)
    {
        std::vector<uint8_t> result(count, 0);
        if (count && position < size)
            std::memcpy(result.data(), data + position, std::min(count, size - position));
        position += count;
        return result;
    }

    bool exhausted() const { return position >= size; }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};
} // namespace Varn::Fuzzing
