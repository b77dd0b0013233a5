// The set-up of a stack walk: the machine type and the first frame record, taken from a thread's
// register record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wintypes.h"

// The machine type of a walk over AMD64 frames.
inline constexpr DWORD stackwalk_machine_type = 0x8664;

// Address modes of a frame address; only flat addresses are used.
inline constexpr DWORD AddrModeFlat = 3;

struct ADDRESS64 {
    DWORD64 Offset;
    WORD Segment;
    DWORD Mode;
};
static_assert(sizeof(ADDRESS64) == 16);

// The frame record a walk steps through (264 bytes); the addresses of the first frame are the
// only fields set here, the rest is kept as bytes.
struct STACKFRAME64 {
    ADDRESS64 AddrPC;
    ADDRESS64 AddrReturn;
    ADDRESS64 AddrFrame;
    ADDRESS64 AddrStack;
    ADDRESS64 AddrBStore;
    BYTE Rest[184];
};
static_assert(sizeof(STACKFRAME64) == 264);
static_assert(offsetof(STACKFRAME64, AddrFrame) == 32 && offsetof(STACKFRAME64, AddrStack) == 48);

// The registers of a thread a walk starts from: only the stack pointer and the instruction
// pointer are read.
struct CONTEXT {
    DWORD64 Rsp;
    DWORD64 Rip;
};

// Clears the whole frame record; with a context, the program counter is its instruction pointer
// and the frame and stack addresses are its stack pointer, all three flat. Gives the frame.
STACKFRAME64* stackwalk_init_frame(STACKFRAME64* frame, const CONTEXT* context);
