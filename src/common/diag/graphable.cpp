#include "diag/graphable.h"

#include "diag/debug.h"

graphable::~graphable() = default;

countptr::~countptr() = default;

int countptr::delref() {
    // Release order on the decrement, acquire before the delete: every write another holder made
    // to the object happens before its destruction.
    const int32_t n = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) {
        delete this;
    } else if (n < 0) {
        debug::error_marked(debug::current(), "too many delrefs count=%d this=%p", n,
                            static_cast<void*>(this));
    }
    return n;
}
