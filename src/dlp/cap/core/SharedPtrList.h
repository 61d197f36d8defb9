#pragma once
// An ordered list of shared pointers with room for four entries inside the
// object; from the fifth entry on all entries live in one heap vector
// (InlineList). Reference counts are atomic; the list itself is not
// thread-safe.

#include <cstddef>
#include <memory>

#include "dlp/cap/core/InlineList.h"

template <typename T>
class SharedPtrList : public InlineList<std::shared_ptr<T>, 4> {
public:
    using Ptr = std::shared_ptr<T>;

    // Same count and the same objects in the same order.
    bool sameEntries(const SharedPtrList& other) const {
        if (this->size() != other.size()) return false;
        for (size_t i = 0; i < this->size(); ++i)
            if ((*this)[i].get() != other[i].get()) return false;
        return true;
    }
};
