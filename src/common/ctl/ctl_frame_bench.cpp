// Control frames and queues beside plain references in the same run:
// - a frame encoded and decoded (header, CRC-32, body transform, XML parse) at 1 KiB, 64 KiB and
//   5 MiB of text, at version 1 and 3, against zlib's crc32 over the text plus one copy of it
//   (the least any framing must do), and version 3 against compress2 + uncompress of the text;
// - ctl_queue with 1 and 8 producers and one consumer against a mutex + condition-variable deque.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ctl/ctl_frame.h"
#include "ctl/ctl_queue.h"

namespace {

// A browse-like message of about n bytes of text.
std::string message_text(size_t n) {
    std::string t = "<browse_contents mid=\"4242/4243/32\" pid=\"hyperv\" pidnum=\"3032\" wid=\"Browse\">";
    for (int i = 0; t.size() + 32 < n; ++i) t += "<item name=\"vm-disk-" + std::to_string(i) + ".vhdx\" />";
    t += "</browse_contents>";
    return t;
}

fileref file_of(const std::string& s) {
    fileref f;
    f.newmem_copy(s.data(), static_cast<uint32_t>(s.size()));
    return f;
}

void frame_roundtrip(benchmark::State& st, int version) {
    const std::string text = message_text(static_cast<size_t>(st.range(0)));
    const fileref body = file_of(text);
    for (auto _ : st) {
        fileref frame = ctl_message_header::encode_frame(body, version);
        fileref payload;
        const int v = ctl_message_header::checkheader(frame.getslice_ref(4, frame.size() - 4), payload);
        ctl_message m(ctl_message_header::parse_buffer(payload), true);
        benchmark::DoNotOptimize(v);
        benchmark::DoNotOptimize(m.element.get());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_ctl_frame_v1_roundtrip(benchmark::State& st) { frame_roundtrip(st, 1); }
void BM_ctl_frame_v3_roundtrip(benchmark::State& st) { frame_roundtrip(st, 3); }

void BM_raw_crc32_copy(benchmark::State& st) {
    const std::string text = message_text(static_cast<size_t>(st.range(0)));
    std::vector<char> copy(text.size());
    for (auto _ : st) {
        uLong c = crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
        std::memcpy(copy.data(), text.data(), text.size());
        benchmark::DoNotOptimize(c);
        benchmark::DoNotOptimize(copy.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_raw_compress2_uncompress(benchmark::State& st) {
    const std::string text = message_text(static_cast<size_t>(st.range(0)));
    std::vector<Bytef> z(compressBound(text.size()));
    std::vector<Bytef> back(text.size());
    for (auto _ : st) {
        uLongf zn = z.size();
        compress2(z.data(), &zn, reinterpret_cast<const Bytef*>(text.data()), text.size(), 6);
        uLongf bn = back.size();
        uncompress(back.data(), &bn, z.data(), zn);
        benchmark::DoNotOptimize(back.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(text.size()));
}

#define FRAME_SIZES Arg(1 << 10)->Arg(64 << 10)->Arg(5 << 20)
BENCHMARK(BM_ctl_frame_v1_roundtrip)->FRAME_SIZES;
BENCHMARK(BM_ctl_frame_v3_roundtrip)->FRAME_SIZES;
BENCHMARK(BM_raw_crc32_copy)->FRAME_SIZES;
BENCHMARK(BM_raw_compress2_uncompress)->FRAME_SIZES;

// ---- queues: producers enqueue `per_round` messages each, one consumer takes them all ----

constexpr int per_round = 2000;

void BM_ctl_queue_producers(benchmark::State& st) {
    const int producers = static_cast<int>(st.range(0));
    ctl_messagep m(new ctl_message(ctl_message::type::status_get));
    for (auto _ : st) {
        ctl_queuep q(new ctl_queue(ustring("bench")));
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&] {
                for (int i = 0; i < per_round; ++i) q->enqueue(m);
            });
        ctl_messagep out;
        ctl_queuep r;
        for (int i = 0; i < producers * per_round; ++i) q->dequeue(out, r, 0);
        for (auto& t : threads) t.join();
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * producers * per_round);
}

struct ref_item {
    ctl_messagep message;
    ctl_queuep reply;
};

void BM_mutex_cv_deque_producers(benchmark::State& st) {
    const int producers = static_cast<int>(st.range(0));
    ctl_messagep m(new ctl_message(ctl_message::type::status_get));
    for (auto _ : st) {
        std::mutex mu;
        std::condition_variable cv;
        std::deque<ref_item> dq;
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&] {
                for (int i = 0; i < per_round; ++i) {
                    {
                        std::lock_guard<std::mutex> lk(mu);
                        dq.push_back(ref_item{m, ctl_queuep()});
                    }
                    cv.notify_one();
                }
            });
        for (int i = 0; i < producers * per_round; ++i) {
            std::unique_lock<std::mutex> lk(mu);
            cv.wait(lk, [&] { return !dq.empty(); });
            ref_item it = std::move(dq.front());
            dq.pop_front();
            benchmark::DoNotOptimize(it.message.get());
        }
        for (auto& t : threads) t.join();
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * producers * per_round);
}

BENCHMARK(BM_ctl_queue_producers)->Arg(1)->Arg(8)->UseRealTime();
BENCHMARK(BM_mutex_cv_deque_producers)->Arg(1)->Arg(8)->UseRealTime();

}  // namespace
