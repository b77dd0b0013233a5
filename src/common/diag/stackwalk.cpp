#include "diag/stackwalk.h"

#include <cstring>

STACKFRAME64* stackwalk_init_frame(STACKFRAME64* frame, const CONTEXT* context) {
    std::memset(frame, 0, sizeof *frame);
    if (context != nullptr) {
        frame->AddrPC.Offset = context->Rip;
        frame->AddrPC.Mode = AddrModeFlat;
        frame->AddrFrame.Offset = context->Rsp;
        frame->AddrFrame.Mode = AddrModeFlat;
        frame->AddrStack.Offset = context->Rsp;
        frame->AddrStack.Mode = AddrModeFlat;
    }
    return frame;
}
