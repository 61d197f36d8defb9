#pragma once
// Drives one data filter over a fuzz input the way the chain does and aborts
// (so libFuzzer reports the input) on any breach of the filter contract.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dlp/cap/filters/DataFilter.h"

inline void check(bool ok) {
    if (!ok) abort();
}

// Feeds `data` to `filter` in blocks of `block` bytes. Every update may write
// at most `outSize` bytes, must leave the input position inside the block
// without moving it back, and must not stall (64 calls in a row that neither
// consume, produce nor announce an item); its result then goes to
// `onUpdate(info, n, consumed)`. A negative result ends the block.
template <class OnUpdate>
void feedBlocks(cf::DataFilter& filter, const uint8_t* data, size_t size, size_t block, uint8_t* out, size_t outSize,
                OnUpdate onUpdate) {
    for (size_t off = 0; off < size; off += block) {
        const uint8_t* pos = data + off;
        const uint8_t* end = data + (size - off < block ? size : off + block);
        int idle = 0;
        while (pos < end) {
            ItemInfo info;
            const uint8_t* before = pos;
            const int n = filter.update(&pos, end, out, outSize, info);
            check(n <= static_cast<int>(outSize) && pos >= before && pos <= end);
            onUpdate(info, n, static_cast<size_t>(pos - before));
            if (n < 0) break;
            idle = (pos == before && n == 0 && !(info.flags & ItemInfo::newItem)) ? idle + 1 : 0;
            check(idle < 64);
        }
    }
}

// Calls finalUpdate until `onFinal(info, n)` returns false, at most
// `maxCalls` times; each call may write at most `outSize` bytes.
template <class OnFinal>
void drainFinal(cf::DataFilter& filter, uint8_t* out, size_t outSize, int maxCalls, OnFinal onFinal) {
    for (int calls = 0;; ++calls) {
        check(calls < maxCalls);
        ItemInfo info;
        const int n = filter.finalUpdate(out, outSize, info);
        check(n <= static_cast<int>(outSize));
        if (!onFinal(info, n)) break;
    }
}
