// Critical sections and events against the standard library's locks and condition variables.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "platform/winsync.h"

namespace {

void BM_critical_section(benchmark::State& state) {
    static CRITICAL_SECTION& cs = *[] {
        static CRITICAL_SECTION c;
        InitializeCriticalSection(&c);
        return &c;
    }();
    for (auto _ : state) {
        EnterCriticalSection(&cs);
        LeaveCriticalSection(&cs);
    }
}
BENCHMARK(BM_critical_section)->ThreadRange(1, 4);

void BM_std_recursive_mutex(benchmark::State& state) {
    static std::recursive_mutex mu;
    for (auto _ : state) {
        mu.lock();
        mu.unlock();
    }
}
BENCHMARK(BM_std_recursive_mutex)->ThreadRange(1, 4);

// Set and consume an auto-reset event on one thread: the uncontended cost of the handle lookup
// and the dispatcher lock.
void BM_event_set_wait(benchmark::State& state) {
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    for (auto _ : state) {
        SetEvent(ev);
        benchmark::DoNotOptimize(WaitForSingleObject(ev, 0));
    }
    CloseHandle(ev);
}
BENCHMARK(BM_event_set_wait);

void BM_std_condvar_flag(benchmark::State& state) {
    std::mutex mu;
    std::condition_variable cv;
    bool flag = false;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> g(mu);
            flag = true;
        }
        cv.notify_one();
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [&] { return flag; });
        flag = false;
    }
}
BENCHMARK(BM_std_condvar_flag);

}  // namespace
