// Account-manager records beside their reference, in the same run: an account request built
// (header fill, authorization, range) and a 64 KiB name-list reply read back into a list (size
// checks, header check, copy), against memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "server/msgx.h"
#include "server/namelist.h"

namespace {

// A name list whose image fills 64 KiB less the reply's 276 bytes and the list header.
constexpr uint32_t records = (65536 - 276 - 64) / namelist::rec_size;

msgxauthList make_reply() {
    namelist l(records);
    namerec r;
    r.flags = 0x101;
    for (uint32_t i = 0; i < records; ++i) {
        r.setname(("machine-" + std::to_string(i)).c_str());
        l.add(r);
    }
    msgxauthList reply(message(52));
    listrange rng;
    rng.maxrec = records;
    reply.setListReply(rng, l);
    return reply;
}

void BM_account_request_and_list_reply(benchmark::State& st) {
    MSGX_AUTH_T a;
    a.set("alice", "corp", "secret-pw", 0);
    const msgxauthList reply = make_reply();
    listrange rng;
    rng.maxrec = records;
    for (auto _ : st) {
        msgxauthList req(52, blkpath("/corp/alice"), a, rng);
        benchmark::DoNotOptimize(req.bytes());
        listrange got;
        namelist back;
        msgxauthList(reply).getListReply(got, back);
        benchmark::DoNotOptimize(back.buffer().getconstbuf());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_account_request_and_list_reply);

void BM_account_list_memcpy(benchmark::State& st) {
    const msgxauthList reply = make_reply();
    const size_t req_size = 276 + 13;
    std::vector<unsigned char> req(req_size), req_src(req_size, 1), out(static_cast<size_t>(reply.size()));
    for (auto _ : st) {
        std::memcpy(req.data(), req_src.data(), req_size);
        benchmark::DoNotOptimize(req.data());
        std::vector<unsigned char> copy(static_cast<size_t>(reply.size() - 276));
        std::memcpy(copy.data(), reply.bytes() + 276, copy.size());
        benchmark::DoNotOptimize(copy.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_account_list_memcpy);

}  // namespace
