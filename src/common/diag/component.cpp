#include "diag/debug.h"
#include "diag/graphable.h"

int64_t component::key() {
    QV_ASSERT(false);
    return 0;
}
