#pragma once

#include "GLHandle.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace Varn
{
/// Objects of one kind, named by handles. A slot freed by erase gets a new generation, so a
/// handle kept after its object was released no longer finds anything. Not synchronised.
template <class T> class HandleTable
{
public:
    explicit HandleTable(GLObjectKind objectKind) : kind(objectKind) {}

    /// Stores `value` and returns its handle; InvalidHandle when the table is full.
    Handle insert(T&& value)
    {
        uint32_t index;
        if (!freeSlots.empty()) {
            index = freeSlots.back();
            freeSlots.pop_back();
        } else {
            if (slots.size() > MaxHandleIndex)
                return InvalidHandle;
            index = static_cast<uint32_t>(slots.size());
            slots.emplace_back();
        }
        Slot& slot = slots[index];
        slot.live = true;
        slot.value = std::move(value);
        ++liveCount;
        return packHandle({kind, slot.generation, index, 0});
    }

    /// The object a handle names, or null when the handle is of another kind, was released or
    /// was never handed out. The sub-index of binding handles is ignored.
    T* find(Handle handle)
    {
        GLHandleFields fields = unpackHandle(handle);
        return findSlot(fields.index, fields.generation, fields.kind);
    }

    /// The object at a slot and generation (binding handles carry their effect's).
    T* findSlot(uint32_t index, uint16_t generation, GLObjectKind handleKind)
    {
        if (handleKind != kind || index >= slots.size())
            return nullptr;
        Slot& slot = slots[index];
        if (!slot.live || slot.generation != generation)
            return nullptr;
        return &slot.value;
    }

    /// Removes the object a handle names, moving it to `removed`; false when nothing was found.
    bool erase(Handle handle, T& removed)
    {
        T* value = find(handle);
        if (!value)
            return false;
        GLHandleFields fields = unpackHandle(handle);
        Slot& slot = slots[fields.index];
        removed = std::move(slot.value);
        slot.value = T{};
        slot.live = false;
        ++slot.generation;
        freeSlots.push_back(fields.index);
        --liveCount;
        return true;
    }

    /// Calls `visit(handle, object)` for every live object.
    template <class Visitor> void forEach(Visitor&& visit)
    {
        for (uint32_t index = 0; index < slots.size(); ++index) {
            Slot& slot = slots[index];
            if (slot.live)
                visit(packHandle({kind, slot.generation, index, 0}), slot.value);
        }
    }

    uint64_t size() const { return liveCount; }
    GLObjectKind getKind() const { return kind; }

private:
    struct Slot
    {
        uint16_t generation = 1;
        bool live = false;
        T value{};
    };

    GLObjectKind kind;
    std::vector<Slot> slots;
    std::vector<uint32_t> freeSlots;
    uint64_t liveCount = 0;
};
} // namespace Varn
