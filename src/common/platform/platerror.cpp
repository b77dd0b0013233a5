#include "platform/platerror.h"

#include <cstdio>

platerror::platerror() : platerror(GetLastError()) {}

platerror::platerror(DWORD code, int kind) : code_(code), kind_(kind) {
    snprintf(text_, sizeof text_, "code %lu: %s", static_cast<unsigned long>(code), win_error_text(code));
}
