// list.h - the growable array of plain bytes. It grows to twice its size (64 elements at
// first) and shrinks 64 elements at a time.
// A pointer into a list dies with the next list_add, list_remove or list_clear on it.
// No locking: each list belongs to one thread.
#pragma once
#include <cstdint>

struct List {
    void* data = nullptr;     // null until the first growth
    int32_t count = 0;        // elements in use
    int32_t element_size = 0; // 0: never prepared
    int32_t capacity = 0;     // bytes allocated for data
};

void list_init(List* list, int32_t element_size);
bool list_is_ready(const List* list);
// Copies element_size bytes from element, or zero-fills the slot when element is null;
// returns the new last element.
void* list_add(List* list, const void* element);
// Removes the element at index, moving later ones down; an index outside the list is ignored.
void list_remove(List* list, int32_t index);
void list_clear(List* list);
// data + index * element_size, unchecked: iterate from 0 to list_count - 1.
void* list_at(const List* list, int32_t index);
int32_t list_count(const List* list);
