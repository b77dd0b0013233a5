// The message queue between threads against a mutex + condition-variable deque, in the same run:
// N producers put a fixed number of messages, M consumers take them until the queue ends.
// msgqueue pays one element per message as its users do; the raw priqueue of preallocated
// components is set against a deque of pointers under the same pattern.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "strings/queue.h"
#include "testing/testmsg.h"

namespace {

constexpr int total_items = 60000;

// The reference: one mutex, one condition variable, a closed flag.
template <class T>
class cv_deque {
public:
    void push(T v) {
        {
            std::lock_guard<std::mutex> g(m_);
            q_.push_back(std::move(v));
        }
        cv_.notify_one();
    }
    bool pop(T& out) {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [this] { return !q_.empty() || closed_; });
        if (q_.empty()) return false;
        out = std::move(q_.front());
        q_.pop_front();
        return true;
    }
    void close() {
        {
            std::lock_guard<std::mutex> g(m_);
            closed_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<T> q_;
    bool closed_ = false;
};

// Runs producers and consumers once; put(p, i) and take() -> bool (false: ended) are the queue.
template <class Put, class Take, class End>
void run_once(int producers, int consumers, Put put, Take take, End end) {
    std::latch start(producers + consumers);
    std::vector<std::thread> cs, ps;
    for (int c = 0; c < consumers; ++c)
        cs.emplace_back([&] {
            start.arrive_and_wait();
            while (take()) {
            }
        });
    const int per = total_items / producers;
    for (int p = 0; p < producers; ++p)
        ps.emplace_back([&, p] {
            start.arrive_and_wait();
            for (int i = 0; i < per; ++i) put(p, i);
        });
    for (auto& t : ps) t.join();
    end();
    for (auto& t : cs) t.join();
}

void BM_msgqueue(benchmark::State& st) {
    int np = int(st.range(0)), nc = int(st.range(1));
    for (auto _ : st) {
        basic_msgqueue<testmsgp> q(0, nc, 0);
        run_once(
            np, nc, [&](int p, int i) { q.enqueue(make_testmsg(p, i)); },
            [&] {
                testmsgp m;
                bool term;
                q.dequeue(m, term);
                return !term;
            },
            [&] { q.terminate(); });
    }
    st.SetItemsProcessed(st.iterations() * total_items);
}

void BM_cv_deque_msg(benchmark::State& st) {
    int np = int(st.range(0)), nc = int(st.range(1));
    for (auto _ : st) {
        cv_deque<testmsgp> q;
        run_once(
            np, nc, [&](int p, int i) { q.push(make_testmsg(p, i)); },
            [&] {
                testmsgp m;
                return q.pop(m);
            },
            [&] { q.close(); });
    }
    st.SetItemsProcessed(st.iterations() * total_items);
}

struct item : component {
    int64_t key() override { return 0; }
};

void BM_priqueue(benchmark::State& st) {
    int np = int(st.range(0)), nc = int(st.range(1));
    std::vector<item> items(total_items);
    for (auto _ : st) {
        priqueue q(3, nc);
        const int per = total_items / np;
        run_once(
            np, nc, [&](int p, int i) { q.push(1, &items[size_t(p * per + i)]); },
            [&] {
                bool closed;
                return q.wait_pop(closed, 0) != nullptr || !closed;
            },
            [&] { q.terminate(); });
    }
    st.SetItemsProcessed(st.iterations() * total_items);
}

void BM_cv_deque_ptr(benchmark::State& st) {
    int np = int(st.range(0)), nc = int(st.range(1));
    std::vector<item> items(total_items);
    for (auto _ : st) {
        cv_deque<component*> q;
        const int per = total_items / np;
        run_once(
            np, nc, [&](int p, int i) { q.push(&items[size_t(p * per + i)]); },
            [&] {
                component* e;
                return q.pop(e);
            },
            [&] { q.close(); });
    }
    st.SetItemsProcessed(st.iterations() * total_items);
}

void shapes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"producers", "consumers"});
    for (auto pc : {std::pair{1, 1}, {4, 1}, {1, 4}, {4, 4}}) b->Args({pc.first, pc.second});
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_msgqueue)->Apply(shapes);
BENCHMARK(BM_cv_deque_msg)->Apply(shapes);
BENCHMARK(BM_priqueue)->Apply(shapes);
BENCHMARK(BM_cv_deque_ptr)->Apply(shapes);

}  // namespace
