#include "files/filepipe.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/filepipeasync.h"
#include "files/filezero.h"
#include "files/pipe_control.h"
#include "files/qvspawn.h"
#include "testing/output_capture.h"
#include "testing/temp_dir.h"
#include "testing/test_host.h"
#include "host/winpath.h"

namespace {

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

fileref mem(const std::string& s) {
    fileref f;
    f.newmem_copy(s.data(), static_cast<uint32_t>(s.size()));
    return f;
}

struct chunk {
    int64_t off;
    std::string bytes;
};

// The data cut into chunks of varying size, in shuffled order.
std::vector<chunk> shuffled_chunks(const std::string& data, unsigned seed) {
    std::vector<chunk> v;
    std::mt19937 rng(seed);
    for (size_t at = 0; at < data.size();) {
        size_t n = std::min<size_t>(1 + rng() % 9000, data.size() - at);
        v.push_back({static_cast<int64_t>(at), data.substr(at, n)});
        at += n;
    }
    std::shuffle(v.begin(), v.end(), rng);
    return v;
}

// Runs an outside program and answers its exit code and standard output.
std::pair<int, std::string> run(const std::vector<std::string>& argv) {
    arglist a;
    a.exename(argv[0].c_str());
    for (size_t i = 1; i < argv.size(); ++i) a.add(argv[i].c_str());
    fileref out, err;
    uint32_t timeout = 0;
    int rc = qvspawn::run_and_wait(argv[0].c_str(), a, out, err, timeout);
    std::string text(out.size(), '\0');
    if (!text.empty()) out->getdata(text.data());
    return {rc, text};
}

TEST(FilePipe, ShuffledChunksComeOutInOrder) {
    temp_dir dir;
    const std::string data = pattern(600000, 1);
    std::ofstream(dir.file("expected"), std::ios::binary) << data;
    {
        fileref pipe;
        pipe.attach(new filepipe(fopen(dir.file("out").c_str(), "wbe"), false, false, true));
        for (const chunk& c : shuffled_chunks(data, 2)) pipe->setslice64(c.off, mem(c.bytes), false);
        EXPECT_EQ(pipe.offset(), 0);  // nothing pending
        EXPECT_EQ(pipe->tailoffset(), static_cast<int64_t>(data.size()));
        EXPECT_TRUE(pipe.commit());
        EXPECT_FALSE(pipe.has_error(2));
    }
    EXPECT_EQ(run({"/usr/bin/cmp", dir.file("expected"), dir.file("out")}).first, 0);
    auto a = run({"/usr/bin/sha1sum", dir.file("expected")});
    auto b = run({"/usr/bin/sha1sum", dir.file("out")});
    EXPECT_EQ(a.second.substr(0, 40), b.second.substr(0, 40));
}

// A chunk behind the output is an error of the pipe and never reaches the output; a chunk still
// pending at commit fails the commit.
TEST(FilePipe, ChunksBehindTheOutputOrStillPendingAreErrors) {
    struct step {
        int64_t off;
        std::string bytes;
    };
    struct row {
        const char* what;
        std::vector<step> steps;
        std::string out;
    };
    const row rows[] = {
        {"in order", {{0, "abc"}, {3, "def"}}, "abcdef"},
        {"early chunk waits", {{3, "def"}, {0, "abc"}}, "abcdef"},
        {"behind the output", {{0, "abcdef"}, {2, "XY"}, {6, "gh"}}, "abcdefgh"},
        {"same offset twice", {{3, "XY"}, {3, "de"}, {0, "abc"}}, "abcXY"},
        {"overlapping pending", {{4, "QQ"}, {2, "cdef"}, {0, "ab"}}, "abcdef"},
        {"gap left pending", {{0, "ab"}, {5, "zz"}}, "ab"},
    };
    for (const row& r : rows) {
        temp_dir dir;
        fileref pipe;
        pipe.attach(new filepipe(fopen(dir.file("out").c_str(), "wbe"), false, false, true));
        for (const step& s : r.steps) pipe->setslice64(s.off, mem(s.bytes), false);
        const bool clean = std::string(r.what) == "in order" || std::string(r.what) == "early chunk waits";
        EXPECT_EQ(pipe.commit(), clean) << r.what;
        EXPECT_EQ(pipe.has_error(2), !clean) << r.what;
        pipe.clear();
        EXPECT_EQ(dir.read("out"), r.out) << r.what;
    }
}

// A reader that went away is an error of the pipe, not the end of the process (SIGPIPE).
TEST(FilePipe, ClosedPeerIsAnErrorWithoutSigpipe) {
    for (int kind = 0; kind < 3; ++kind) {
        int p[2];
        if (kind == 2) {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
        } else {
            ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        }
        close(p[0]);
        fileref pipe;
        if (kind == 0)
            pipe.attach(new filepipe(fdopen(p[1], "w"), false, false, true));
        else
            pipe.attach(new filepipesock(p[1], kind == 2, false, false, true));
        pipe->setslice64(0, mem(pattern(100000, 3)), false);
        EXPECT_FALSE(pipe.commit()) << kind;
        EXPECT_TRUE(pipe.has_error(2)) << kind;
    }
}

void on_alarm(int) {}

// Writes interrupted by signals, partial ones included, continue where they stopped; a chunk
// without one buffer (a run of zeros, a concatenation) is written piece by piece.
TEST(FilePipe, InterruptedPartialAndPiecewiseWrites) {
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "C stream" : "descriptor");
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    std::string got;
    std::thread reader([&] {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &s, nullptr);
        char buf[3000];
        for (ssize_t n; (n = read(p[0], buf, sizeof buf)) != 0;)
            if (n > 0) got.append(buf, static_cast<size_t>(n));
    });
    struct sigaction sa = {}, old = {};
    sa.sa_handler = on_alarm;  // no SA_RESTART: writes come back short or with EINTR
    sigaction(SIGALRM, &sa, &old);
    struct itimerval it = {{0, 200}, {0, 200}};
    setitimer(ITIMER_REAL, &it, nullptr);

    const std::string data = pattern(4 << 20, 4);
    fileref pipe;
    if (stream)
        pipe.attach(new filepipe(fdopen(p[1], "w"), false, false, true));
    else
        pipe.attach(new filepipesock(p[1], false, false, false, true));
    pipe->setslice64(0, mem(data.substr(0, 2 << 20)), false);
    fileref zeros;
    zeros.attach(new filezero(100000));
    pipe->setslice64(2 << 20, zeros, false);
    pipe->setslice64((2 << 20) + 100000, mem(data.substr(2 << 20)), false);
    // Small pieces through the stream's buffer between the large ones keep their place.
    pipe->setslice64((4 << 20) + 100000, mem("tail"), false);
    EXPECT_TRUE(pipe.commit());
    EXPECT_FALSE(pipe.has_error(2));
    pipe.clear();  // a stream is closed here, so the reader sees the end
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    reader.join();
    close(p[0]);
    const std::string expected = data.substr(0, 2 << 20) + std::string(100000, '\0') + data.substr(2 << 20) + "tail";
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
  }
}

// Mac OS X mode: backup-stream chunks are cut to the data fork; the next archive object's plain
// chunk, placed at the output's end, follows.
TEST(FilePipe, MacDataForkAndArchiveBoundary) {
    temp_dir dir;
    std::string hdr(96, '\0');
    memcpy(hdr.data(), "MBS00", 5);
    hdr[15] = 10;  // data fork of 10 bytes, big-endian
    const std::string stream = hdr + "0123456789" + "RESOURCEFORK";
    fileref pipe;
    pipe.attach(new filepipe(fopen(dir.file("out").c_str(), "wbe"), false, false, true));
    pipe->signalMacOSXSourceToNonMacOSXTarget(true);
    // Backup-stream chunks carry input offsets within the object's stream.
    pipe->setslice64(100, mem(stream.substr(100)), true);
    pipe->setslice64(0, mem(stream.substr(0, 100)), true);
    EXPECT_EQ(pipe->tailoffset(), 10);
    pipe->setslice64(10, mem("NEXT"), false);  // placed after the 10 data-fork bytes put out
    EXPECT_TRUE(pipe.commit());
    pipe.clear();
    EXPECT_EQ(dir.read("out"), "0123456789NEXT");
}

struct failing_consumer : filepipedump_base {
    std::string* seen;
    explicit failing_consumer(std::string* s) : seen(s) {}
    int dump(const fileref& data) override {
        std::string t(data.size(), '\0');
        data->getdata(t.data());
        *seen += t;
        return seen->size() > 4 ? -1 : 0;
    }
};

TEST(FilePipe, TeeReportsAnErrorOfEitherOutput) {
    temp_dir dir;
    std::string seen;
    fileref good, bad;
    good.attach(new filepipe(fopen(dir.file("out").c_str(), "wbe"), false, false, true));
    bad.attach(new filepipedump(new failing_consumer(&seen)));
    fileref tee;
    tee.attach(new fileteeout(good, bad));
    tee->setslice64(3, mem("def"), false);
    tee->setslice64(0, mem("abc"), false);
    EXPECT_TRUE(tee.has_error(2));
    EXPECT_FALSE(tee.commit());
    tee.clear();
    good.clear();
    EXPECT_EQ(dir.read("out"), "abcdef");
    EXPECT_EQ(seen, "abcdef");
}

// ---- asynchronous writer ----

fileref async_to_file(const std::string& path, int32_t maxmb) {
    fileref w;
    w.attach(new filepipe(fopen(path.c_str(), "wbe"), false, false, true));
    fileref a;
    a.attach(new filepipeasync(w, maxmb));
    EXPECT_TRUE(w.isnull());  // taken over
    return a;
}

TEST(FilePipeAsync, QueuesAndBoundsAndOrders) {
    output_capture msgs;
    const std::string data = pattern(3 << 20, 5);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    fileref w;
    w.attach(new filepipesock(p[1], false, false, false, true));
    fileref a;
    a.attach(new filepipeasync(w, 1));
    EXPECT_TRUE(w.isnull());  // taken over
    auto* async = static_cast<filepipeasync*>(a.base());
    std::string got;
    // The reader drains the pipe only once the producer has blocked, so the block is certain.
    std::thread reader([&] {
        while (async->stats().blocked == 0) std::this_thread::yield();
        char buf[65536];
        for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    });
    a->setslice64(0, mem(data.substr(0, 2 << 20)), false);  // 2 MiB into an empty queue: at once
    a->setslice64(2 << 20, mem(data.substr(2 << 20)), false);  // waits for the writer: one block
    EXPECT_TRUE(a.commit());
    reader.join();
    close(p[0]);
    EXPECT_EQ(async->stats().blocked, 1);
    EXPECT_EQ(async->stats().written, static_cast<int64_t>(data.size()));
    EXPECT_TRUE(a.commit());  // a second commit finds nothing to do
    EXPECT_TRUE(got == data);
    EXPECT_EQ(msgs.count(output::STATS, "Buffered output complete: Wrote 3145728 bytes, maxqueued=2.00 MB, blocked 1 times"), 1);
}

// Many producers' chunks through a small bound: every wake-up arrives (the test would hang on a
// lost one), and the output is the in-order data.
TEST(FilePipeAsync, NoLostWakeUps) {
    temp_dir dir;
    const std::string data = pattern(24 << 20, 6);
    {
        fileref a = async_to_file(dir.file("out"), 1);
        std::vector<chunk> chunks;
        for (size_t at = 0; at < data.size(); at += 300000)
            chunks.push_back({static_cast<int64_t>(at), data.substr(at, 300000)});
        std::mt19937 rng(7);
        for (size_t i = 0; i + 4 < chunks.size(); i += 4) std::shuffle(chunks.begin() + i, chunks.begin() + i + 4, rng);
        for (const chunk& c : chunks) a->setslice64(c.off, mem(c.bytes), false);
        EXPECT_TRUE(a.commit());
    }
    EXPECT_TRUE(dir.read("out") == data);
}

TEST(FilePipeAsync, WriterErrorShowsAtCommit) {
    output_capture msgs;
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    close(p[0]);
    fileref w;
    w.attach(new filepipesock(p[1], false, false, false, true));
    fileref a;
    a.attach(new filepipeasync(w, 4));
    a->setslice64(0, mem("lost"), false);
    EXPECT_FALSE(a.commit());
    EXPECT_EQ(msgs.count(output::ERROR, "Output write error occurred"), 1);
}

// ---- pipe_control with a test header writer ----

// One 512-byte ustar header per entry (a test double of the archive formats' writers).
class ustar_test_pipe : public pipe_control {
public:
    explicit ustar_test_pipe(fileref& out) : pipe_control(out, 512, 0) {}
    std::vector<std::pair<std::string, uint32_t>> entries;  // name, size

    bool fillheader(fileref& header, fileoffset& filesize, fileoffset& alt, fileoffset& stub, const DIRELEM*,
                    const ustring& path, int32_t ftype, const ustring&, fileoffset) override {
        const std::string name = path.to_std_string();
        uint32_t size = 0;
        for (auto& e : entries)
            if (e.first == name) size = e.second;
        if (name.empty()) return false;
        std::string h(512, '\0');
        auto put = [&](size_t at, const std::string& s) { memcpy(h.data() + at, s.data(), s.size()); };
        auto octal = [](uint64_t v, int width) {
            char b[32];
            snprintf(b, sizeof b, "%0*llo", width - 1, static_cast<unsigned long long>(v));
            return std::string(b);
        };
        put(0, name);
        put(100, octal(name.back() == '/' ? 0755 : 0644, 8));
        put(108, octal(0, 8));
        put(116, octal(0, 8));
        put(124, octal(size, 12));
        put(136, octal(1700000000, 12));
        put(148, std::string(8, ' '));
        h[156] = name.back() == '/' ? '5' : '0';
        put(257, std::string("ustar\0" "00", 8));
        unsigned sum = 0;
        for (unsigned char c : h) sum += c;
        put(148, octal(sum, 7));
        header.newmem_copy(h.data(), 512);
        filesize = size;
        alt = 0;
        stub = 0;
        (void)ftype;
        return true;
    }
};

TEST(PipeControl, LaysOutAStreamThatTarAndTarfileRead) {
    temp_dir dir;
    fileref none;
    pipe_controlp pc(new ustar_test_pipe(none));
    auto* tp = static_cast<ustar_test_pipe*>(pc.get());
    ASSERT_TRUE(tp->init_fileref(ustring(dir.file("stream.tar").c_str()), 0, 30, true));
    const std::string a = pattern(1000, 8), c = pattern(70000, 9);
    tp->entries = {{"a.txt", 1000}, {"dir/", 0}, {"c.dat", 70000}};
    fileref slices[3];
    for (int i = 0; i < 3; ++i) {
        fileref alt, stub, ext;
        ASSERT_TRUE(tp->addfile(nullptr, tp->entries[i].first.c_str(), slices[i], alt, stub, ext, 0, ustring(), 0));
    }
    EXPECT_TRUE(slices[1].isnull());  // no data, no slice
    EXPECT_EQ(tp->reserved_bytes_pending(), 72560 - 512);  // only the first header is out
    // The data arrives last entry first, from two threads.
    std::thread t([&] { slices[2]->setslice64(0, mem(c), false); });
    t.join();
    slices[0]->setslice64(0, mem(a), false);
    fileoffset total = 0;
    EXPECT_EQ(tp->padd_end(total), 512 + 1024 + 512 + 512 + 70144 + 1024);
    EXPECT_EQ(tp->reserved_bytes_pending(), 0);
    EXPECT_TRUE(tp->output.commit());
    for (fileref& s : slices) s.clear();
    pc = pipe_controlp();

    auto list = run({"/usr/bin/tar", "-tf", dir.file("stream.tar")});
    EXPECT_EQ(list.first, 0);
    EXPECT_EQ(list.second, "a.txt\ndir/\nc.dat\n");
    std::ofstream(dir.file("a.expected"), std::ios::binary) << a;
    std::ofstream(dir.file("c.expected"), std::ios::binary) << c;
    const std::string script =
        "import tarfile, sys\n"
        "t = tarfile.open(sys.argv[1])\n"
        "for m, f in (('a.txt', sys.argv[2]), ('c.dat', sys.argv[3])):\n"
        "    assert t.extractfile(m).read() == open(f, 'rb').read(), m\n"
        "print(' '.join('%s:%d' % (m.name, m.size) for m in t.getmembers()))\n";
    auto py = run({"/usr/bin/python3", "-c", script, dir.file("stream.tar"), dir.file("a.expected"), dir.file("c.expected")});
    EXPECT_EQ(py.first, 0);
    EXPECT_EQ(py.second, "a.txt:1000 dir:0 c.dat:70000\n");
}

TEST(PipeControl, PaddingAndEnd) {
    struct row {
        int64_t at;
        int64_t end;
    };
    const row rows[] = {{0, 1024}, {512, 1536}, {1000, 2048}, {1024, 2048}};
    for (const row& r : rows) {
        temp_dir dir;
        fileref none;
        pipe_controlp pc(new ustar_test_pipe(none));
        auto* tp = static_cast<ustar_test_pipe*>(pc.get());
        ASSERT_TRUE(tp->init_fileref(ustring(dir.file("out").c_str()), 0, 30, true));
        tp->output->setslice64(0, mem(std::string(static_cast<size_t>(r.at), 'x')), false);
        tp->set_curroffset(r.at);
        fileoffset total = 0;
        EXPECT_EQ(tp->padd_end(total), r.end) << r.at;
        EXPECT_TRUE(tp->output.commit());
        pc = pipe_controlp();
        EXPECT_EQ(dir.read("out").size(), static_cast<size_t>(r.end));
    }
}

}  // namespace

namespace {

// The archive writers' pipe: they supply dump; the pipe keeps the order and reports its errors.
class recording_refpipe : public filerefpipe {
public:
    recording_refpipe() : filerefpipe(false, false) {}
    void dump(const fileref& data) override {
        std::string s(data.size(), '\0');
        if (!s.empty()) data->getslice(0, data.size(), s.data());
        out += s;
    }
    std::string out;
};

TEST(FileRefPipe, OrdersForTheArchiveWritersAndFailsOnLostChunks) {
    fileref p;
    auto* rp = new recording_refpipe;
    p.attach(rp);
    EXPECT_EQ(p->desc(), ustring("filerefpipe"));
    p->setslice64(3, mem("def"), false);
    p->setslice64(0, mem("abc"), false);
    EXPECT_EQ(rp->out, "abcdef");
    EXPECT_FALSE(p.has_error(2));
    EXPECT_TRUE(p.commit());
    // A chunk behind the output is refused; one never reached stays pending: both fail commit.
    p->setslice64(1, mem("x"), false);
    p->setslice64(100, mem("late"), false);
    EXPECT_EQ(rp->out, "abcdef");
    EXPECT_TRUE(p.has_error(2));
    EXPECT_FALSE(p.commit());
}

}  // namespace

namespace {

// A blank before a Windows path makes the output a disk file: the stream is written in place and
// read by GNU tar; a disk path that cannot be opened is a failed init_fileref.
TEST(PipeControl, DiskOutputIsReadByTar) {
    test_host h;
    ASSERT_TRUE(h.ok()) << h.error();
    winpath::install_name_mapper();
    fileref none;
    pipe_controlp pc(new ustar_test_pipe(none));
    auto* tp = static_cast<ustar_test_pipe*>(pc.get());
    ASSERT_TRUE(tp->init_fileref(ustring(" C:\\out.tar"), 0, 30, true));
    const std::string a = pattern(700, 21), b = pattern(3000, 22);
    tp->entries = {{"a.bin", 700}, {"b.bin", 3000}};
    fileref slices[2];
    for (int i = 0; i < 2; ++i) {
        fileref alt, stub, ext;
        ASSERT_TRUE(tp->addfile(nullptr, tp->entries[i].first.c_str(), slices[i], alt, stub, ext, 0, ustring(), 0));
    }
    slices[1]->setslice64(0, mem(b), false);
    slices[0]->setslice64(0, mem(a), false);
    fileoffset total = 0;
    EXPECT_EQ(tp->padd_end(total), 512 + 1024 + 512 + 3072 + 1024);
    EXPECT_TRUE(tp->output.commit());
    for (fileref& s : slices) s.clear();
    pc = pipe_controlp();
    const std::string tarfile = h.drive_c("out.tar");
    auto list = run({"/usr/bin/tar", "-tvf", tarfile});
    EXPECT_EQ(list.first, 0);
    EXPECT_NE(list.second.find("700 "), std::string::npos) << list.second;
    auto sum = run({"/usr/bin/sh", "-c", "tar -xOf \"$0\" b.bin | sha1sum", tarfile});
    std::ofstream(h.path("b.expected"), std::ios::binary) << b;
    auto want = run({"/usr/bin/sh", "-c", "sha1sum < \"$0\"", h.path("b.expected")});
    EXPECT_EQ(sum.second, want.second);

    fileref none2;
    pipe_controlp bad(new ustar_test_pipe(none2));
    EXPECT_FALSE(bad->init_fileref(ustring(" C:\\no\\such\\dir\\x.tar"), 0, 30, true));
}

}  // namespace
