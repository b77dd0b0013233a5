// Handing elements between threads: waitqueue with 1, 4 and 16 producers and as many consumers,
// against a std::deque under a mutex and condition variable, in the same run.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "util/waitqueue.h"

namespace {

constexpr int per_producer = 20000;

struct elem : component {};

void BM_waitqueue(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    std::vector<elem> pool(static_cast<size_t>(n) * per_producer);
    for (auto _ : st) {
        waitqueue q;
        std::vector<std::thread> t;
        for (int c = 0; c < n; ++c)
            t.emplace_back([&q] {
                for (;;) {
                    bool closed = false;
                    if (q.waitpop(closed) == nullptr && closed) return;
                }
            });
        std::vector<std::thread> p;
        for (int k = 0; k < n; ++k)
            p.emplace_back([&q, &pool, k] {
                for (int i = 0; i < per_producer; ++i) q.push(&pool[static_cast<size_t>(k) * per_producer + i]);
            });
        for (auto& th : p) th.join();
        q.close();
        for (auto& th : t) th.join();
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * n * per_producer);
}

void BM_deque_mutex_cv(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    std::vector<elem> pool(static_cast<size_t>(n) * per_producer);
    for (auto _ : st) {
        std::mutex m;
        std::condition_variable cv;
        std::deque<elem*> q;
        bool closed = false;
        std::vector<std::thread> t;
        for (int c = 0; c < n; ++c)
            t.emplace_back([&] {
                for (;;) {
                    std::unique_lock<std::mutex> lk(m);
                    cv.wait(lk, [&] { return !q.empty() || closed; });
                    if (q.empty()) return;
                    q.pop_front();
                }
            });
        std::vector<std::thread> p;
        for (int k = 0; k < n; ++k)
            p.emplace_back([&, k] {
                for (int i = 0; i < per_producer; ++i) {
                    {
                        std::lock_guard<std::mutex> lk(m);
                        q.push_back(&pool[static_cast<size_t>(k) * per_producer + i]);
                    }
                    cv.notify_one();
                }
            });
        for (auto& th : p) th.join();
        {
            std::lock_guard<std::mutex> lk(m);
            closed = true;
        }
        cv.notify_all();
        for (auto& th : t) th.join();
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * n * per_producer);
}

BENCHMARK(BM_waitqueue)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_deque_mutex_cv)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
