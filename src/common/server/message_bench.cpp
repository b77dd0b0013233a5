// Server messages beside their references, in the same run:
//   - the wire image of prefix, header and extension written and read field by field, and the
//     data of 4 KiB / 64 KiB copied, against memcpy of the same bytes;
//   - a handle copied and released on 1 and 16 threads against std::shared_ptr;
//   - a 1,000-pair persistent list and a 64 KiB record list packed and unpacked against memcpy.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "server/message.h"
#include "server/msgpack.h"
#include "server/persistent.h"

namespace {

void BM_message_wire_write_read(benchmark::State& st) {
    message m(2);
    m.extension().originthread = 7;
    m.setresponse(1);
    uint8_t buf[message::max_framing];
    size_t used = 0;
    for (auto _ : st) {
        m.write_wire(buf);
        message back = message::read_wire(buf, sizeof buf, used);
        benchmark::DoNotOptimize(back.body());
    }
}

void BM_memcpy_94_bytes(benchmark::State& st) {
    uint8_t a[message::max_framing] = {1}, b[message::max_framing];
    for (auto _ : st) {
        std::memcpy(b, a, sizeof a);
        benchmark::DoNotOptimize(b);
        std::memcpy(a, b, sizeof a);
        benchmark::ClobberMemory();
    }
}

void BM_message_data_copy(benchmark::State& st) {
    const uint32_t n = static_cast<uint32_t>(st.range(0));
    std::vector<uint8_t> src(n, 0x5A);
    message m(9);
    msgpack_base::packbase p(m, 9);
    std::vector<uint8_t> out(n);
    for (auto _ : st) {
        p.dataarg(msgpack_base::pack, src.data(), n);
        p.dataarg(msgpack_base::unpack, out.data(), n);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * n * 2);
}

void BM_memcpy_data(benchmark::State& st) {
    const size_t n = static_cast<size_t>(st.range(0));
    std::vector<uint8_t> src(n, 0x5A), mid(n), out(n);
    for (auto _ : st) {
        std::memcpy(mid.data(), src.data(), n);
        std::memcpy(out.data(), mid.data(), n);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * n * 2);
}

message shared_message(1);
std::shared_ptr<int> shared_ptr_ref = std::make_shared<int>(1);

void BM_message_handle_copy(benchmark::State& st) {
    for (auto _ : st) {
        message c(shared_message);
        benchmark::DoNotOptimize(c.body());
    }
}

void BM_shared_ptr_copy(benchmark::State& st) {
    for (auto _ : st) {
        std::shared_ptr<int> c(shared_ptr_ref);
        benchmark::DoNotOptimize(c.get());
    }
}

void BM_pairlist_pack_unpack(benchmark::State& st) {
    std::vector<tpersistentpair> pairs;
    for (int i = 0; i < 1000; ++i)
        pairs.emplace_back(tpersistentkey(ustring::format("key%d", i)), tpersistentdata(uint32_t(i)));
    std::vector<tpersistentpair> back;
    for (auto _ : st) {
        fileref f = pack_pairlist(pairs);
        unpack_pairlist(f, back);
        benchmark::DoNotOptimize(back.data());
    }
}

void BM_pairlist_memcpy(benchmark::State& st) {
    fileref f;
    std::vector<tpersistentpair> pairs;
    for (int i = 0; i < 1000; ++i)
        pairs.emplace_back(tpersistentkey(ustring::format("key%d", i)), tpersistentdata(uint32_t(i)));
    f = pack_pairlist(pairs);
    std::vector<uint8_t> a(f.size()), b(f.size());
    std::memcpy(a.data(), f->getconstbuf(), a.size());
    for (auto _ : st) {
        std::memcpy(b.data(), a.data(), a.size());
        std::memcpy(a.data(), b.data(), a.size());
        benchmark::DoNotOptimize(a.data());
    }
}

void BM_recordlist_write_read_64k(benchmark::State& st) {
    std::vector<std::array<uint8_t, 20>> ids(65536 / 20);
    message m(24);
    msgpack_base::packbase p(m, 24);
    std::vector<std::array<uint8_t, 20>> back;
    for (auto _ : st) {
        p.writelist(ids);
        p.readlist(back);
        benchmark::DoNotOptimize(back.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 65536 * 2);
}

BENCHMARK(BM_message_wire_write_read);
BENCHMARK(BM_memcpy_94_bytes);
BENCHMARK(BM_message_data_copy)->Arg(4096)->Arg(65536);
BENCHMARK(BM_memcpy_data)->Arg(4096)->Arg(65536);
BENCHMARK(BM_message_handle_copy)->Threads(1)->Threads(16);
BENCHMARK(BM_shared_ptr_copy)->Threads(1)->Threads(16);
BENCHMARK(BM_pairlist_pack_unpack);
BENCHMARK(BM_pairlist_memcpy);
BENCHMARK(BM_recordlist_write_read_64k);
BENCHMARK(BM_memcpy_data)->Arg(65536)->Name("BM_memcpy_64k_reference");

}  // namespace
