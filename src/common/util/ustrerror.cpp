#include "util/ustrerror.h"

#include <string.h>

void safe_strerror(ustring& text, int errnum) {
    // The reentrant form needs no process-wide lock: the text goes to (or is read from) storage
    // that no other call changes.
    char buf[256];
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    text = strerror_r(errnum, buf, sizeof buf);
#else
    if (strerror_r(errnum, buf, sizeof buf) != 0) snprintf(buf, sizeof buf, "Unknown error %d", errnum);
    text = buf;
#endif
}

ustring safe_strerror(int errnum) {
    ustring text;
    safe_strerror(text, errnum);
    return text;
}

ustrerror::ustrerror(int errnum) { safe_strerror(*this, errnum); }
