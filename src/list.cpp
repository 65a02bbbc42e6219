#include "list.h"

#include "log.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Drops data without freeing it, so it is meant for a list that owns no block.
void list_init(List* list, int32_t element_size)
{
    list->data = nullptr;
    list->count = 0;
    list->element_size = element_size;
    list->capacity = 0;
}

bool list_is_ready(const List* list) { return list->element_size > 0; }

void* list_add(List* list, const void* element)
{
    int32_t s = list->element_size;
    int64_t needed = static_cast<int64_t>(s) * (list->count + 1);
    if (needed > list->capacity) {
        // Doubling keeps the copies of a long run of adds to a few: a list of n elements
        // has been moved about log2(n / 64) times, not n / 64 times.
        int64_t grown = list->capacity > 0 ? 2 * static_cast<int64_t>(list->capacity) : 64 * static_cast<int64_t>(s);
        if (grown > INT32_MAX)
            grown = needed <= INT32_MAX ? INT32_MAX : 0;
        list->data = grown ? realloc(list->data, static_cast<size_t>(grown)) : nullptr;
        check_allocation(list->data);
        list->capacity = static_cast<int32_t>(grown);
    }
    uint8_t* slot = static_cast<uint8_t*>(list->data) + static_cast<size_t>(list->count) * s;
    if (element)
        memcpy(slot, element, static_cast<size_t>(s));
    else
        memset(slot, 0, static_cast<size_t>(s));
    list->count++;
    return slot;
}

void list_remove(List* list, int32_t index)
{
    if (index < 0 || index >= list->count)
        return;
    int32_t s = list->element_size;
    int32_t n = list->count;
    uint8_t* base = static_cast<uint8_t*>(list->data);
    memmove(base + static_cast<size_t>(index) * s, base + static_cast<size_t>(index + 1) * s,
            static_cast<size_t>(n - index - 1) * s);
    list->count--;
    int32_t k = list->capacity;
    // The 32 spare elements stop a list near a boundary from reallocating repeatedly: a block of
    // 192 shrinks to 128 only when fewer than 96 were in use before this removal.
    if (k - 64 * s > 0 && n * s < k - 64 * s - 32 * s) {
        list->capacity = k - 64 * s;
        list->data = realloc(list->data, static_cast<size_t>(list->capacity));
        check_allocation(list->data);
    }
}

void list_clear(List* list)
{
    // A list never prepared has nothing to clear; a zero-byte realloc may legally return
    // null, which must not read as running out of memory.
    if (list->element_size <= 0) {
        list->count = 0;
        return;
    }
    // Clearing keeps one 64-element block ready for the next adds.
    list->capacity = 64 * list->element_size;
    list->data = realloc(list->data, static_cast<size_t>(list->capacity));
    check_allocation(list->data);
    list->count = 0;
}

void* list_at(const List* list, int32_t index)
{
    return static_cast<uint8_t*>(list->data) + static_cast<size_t>(index) * list->element_size;
}

int32_t list_count(const List* list) { return list->count; }
