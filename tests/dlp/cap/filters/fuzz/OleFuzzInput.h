#pragma once
// The fuzz input as a read-only FILE* (null for an empty input).

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline FILE* openFuzzInput(const uint8_t* data, size_t size) {
    if (size == 0) return nullptr;
    return fmemopen(const_cast<uint8_t*>(data), size, "rb");
}
