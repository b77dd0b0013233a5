// Win32-shaped synchronisation, waits and ticks on Linux.
//
// - CRITICAL_SECTION: a recursive lock (one thread may enter again; each Enter needs its Leave).
// - Events (manual or auto reset) and semaphores live behind HANDLEs; CloseHandle ends a handle.
// - WaitForSingleObject / WaitForMultipleObjects: time-outs in milliseconds of the process clock
//   (platform/uclock.h), INFINITE waits without limit; results WAIT_OBJECT_0 + index, WAIT_TIMEOUT
//   or WAIT_FAILED with the last error set.
// - Sleep, GetTickCount, GetTickCount64 and QueryPerformanceCounter read the process clock.
// Unnamed objects only: a name fails with ERROR_NOT_SUPPORTED. Handles are checked: a closed or
// foreign handle fails with ERROR_INVALID_HANDLE rather than touching freed memory.
//
// The objects behind handles, and how other parts of the seam add their own, are in
// host/kobject.h.
#pragma once

#include <pthread.h>

#include "platform/wintypes.h"

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// ---- Critical sections ----
// Initialise before use and delete after the last use, as on Windows.
struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(CRITICAL_SECTION* cs);
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD spin_count);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
inline void EnterCriticalSection(CRITICAL_SECTION* cs) { pthread_mutex_lock(&cs->mutex); }
inline BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
    return pthread_mutex_trylock(&cs->mutex) == 0 ? TRUE : FALSE;
}
inline void LeaveCriticalSection(CRITICAL_SECTION* cs) { pthread_mutex_unlock(&cs->mutex); }

// ---- Events and semaphores ----
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES sa, BOOL manual_reset, BOOL initial_state, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Releases the threads waiting now (a manual-reset event: all; auto-reset: one) and leaves the
// event not set.
BOOL PulseEvent(HANDLE event);

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES sa, LONG initial_count, LONG maximum_count,
                        LPCWSTR name);
// Fails with ERROR_TOO_MANY_POSTS, count unchanged, when the count would pass the maximum.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count);

BOOL CloseHandle(HANDLE h);

// ---- Waits ----
DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
// wait_all: every object at once; otherwise the lowest-indexed signalled one.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);

// ---- Time and identity ----
void Sleep(DWORD milliseconds);
DWORD GetTickCount();
ULONGLONG GetTickCount64();
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);  // 10 MHz
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
