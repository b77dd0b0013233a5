#include "files/fileref.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "diag/memman_testing.h"
#include "files/filemem.h"
#include "testing/log_capture.h"
#include "util/sha1.h"

namespace {

fileref mem(const char* s) {
    fileref f;
    f.newmem_cstr(s);
    return f;
}

TEST(FileRef, CountsReferences) {
    fileref a = mem("abc");
    EXPECT_EQ(a.getrefcount(), 1);
    a = a;
    fileref b = a;
    EXPECT_EQ(a.getrefcount(), 2);
    b = a;
    EXPECT_EQ(a.getrefcount(), 2);
    b.attach(a.base());  // the object it already holds
    EXPECT_EQ(a.getrefcount(), 2);
    fileref c;
    fileref_store_member(c, std::move(b));
    EXPECT_TRUE(b.isnull());
    EXPECT_EQ(a.getrefcount(), 2);
    c.clear();
    EXPECT_EQ(a.getrefcount(), 1);
    fileref d;
    EXPECT_EQ(d.image(), ustring("<null>"));
    EXPECT_EQ(d.size(), 0u);
    EXPECT_TRUE(d.commit());
    EXPECT_EQ(d.readfilenext(4, nullptr), -1);
}

TEST(FileRef, EmptyHandleOperationsAreInternalErrors) {
    log_capture log;
    fileref d;
    d.append_buf("x", 1);
    EXPECT_TRUE(d.getslice_ref(0, 1).isnull());
    EXPECT_NE(d.getptr(0), nullptr);
    EXPECT_EQ(d.tailoffset(), 0);
    hashcode none;
    EXPECT_EQ(d.hash(), lowhash::hash_buffer(none, nullptr, 0));
    EXPECT_EQ(log.count("assert error (false)"), 5);
}

TEST(FileRef, EqualityAndOrder) {
    struct ocase {
        const char* a;
        const char* b;
        bool equal, less;
    };
    const ocase cases[] = {
        {"", "", true, false}, {"", "x", false, true}, {"ab", "x", false, false},
        {"abc", "abd", false, true}, {"abd", "abc", false, false}, {"abc", "abc", true, false},
        {"\xff", "\x01", false, false},
    };
    for (const ocase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        fileref a = mem(c.a), b = mem(c.b);
        EXPECT_EQ(a.isequal(b), c.equal);
        EXPECT_EQ(a.isless(b), c.less);
    }
    fileref e1, e2;
    EXPECT_TRUE(e1.isequal(e2));
    EXPECT_TRUE(e1.isequal(mem("")));
    // A non-contiguous side is compared through a copy.
    fileref cat;
    cat.newcat(2);
    cat.append_cstr("ab");
    cat.append_cstr("c");
    EXPECT_TRUE(cat.isequal(mem("abc")));
    EXPECT_TRUE(mem("abb").isless(cat));
}

TEST(FileRef, AppendCountedIsXdrOpaque) {
    fileref out;
    out.newfilelist_sized(0);
    out.append_counted(mem("hello"));
    ASSERT_EQ(out.size(), 12u);
    EXPECT_EQ(std::memcmp(out.getconstbuf(), "\0\0\0\x05hello\0\0\0", 12), 0);
    fileref out2;
    out2.newfilelist_sized(0);
    out2.append_counted(fileref());
    ASSERT_EQ(out2.size(), 4u);
    EXPECT_EQ(std::memcmp(out2.getconstbuf(), "\0\0\0\0", 4), 0);
}

TEST(FileRef, StreamForms) {
    std::ostringstream os;
    os << mem("abc");
    EXPECT_EQ(os.str(), "3abc");
    std::istringstream is("  5hello");
    fileref f;
    is >> f;
    EXPECT_EQ(ustring(f), ustring("hello"));
    std::istringstream zero("0");
    zero >> f;
    EXPECT_EQ(f.size(), 0u);
    EXPECT_FALSE(f.isnull());
    std::istringstream shortin("9abc");
    fileref g = mem("kept");
    log_capture log;
    EXPECT_THROW(shortin >> g, file_error);
    EXPECT_EQ(ustring(g), ustring("kept"));
    std::ostream broken(nullptr);  // no buffer: every write fails
    EXPECT_THROW(broken << mem("abc"), file_error);
}

// The process's address-space size now, in bytes (0 when unknown).
uint64_t address_space_now() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

TEST(FileRef, StreamInputGrowsWithTheBytesThatArrive) {
    // 13 bytes that announce 2 GiB: with the address space held to 256 MiB more than now, a
    // buffer sized by the header cannot even be had; the short stream must still be refused cleanly.
    memman_testing::child_result r = memman_testing::in_child([] {
        const uint64_t now = address_space_now();
        rlimit lim{};
        lim.rlim_cur = lim.rlim_max = now + (256u << 20);
        if (now == 0 || setrlimit(RLIMIT_AS, &lim) != 0) _exit(3);
        std::istringstream is("2147483647abc");
        fileref f = mem("kept");
        try {
            is >> f;
        } catch (const file_error&) {
            _exit(ustring(f) == ustring("kept") ? 0 : 4);
        } catch (const std::bad_alloc&) {
            _exit(1);
        }
        _exit(2);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0) << r.err;

    // A stream that holds what it announces reads back whole beyond the first block.
    std::string big(3u * 1024 * 1024 + 5, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
    fileref src;
    src.newmem_copy(big.data(), static_cast<uint32_t>(big.size()));
    std::stringstream io;
    io << src;
    fileref back;
    io >> back;
    EXPECT_TRUE(back.isequal(src));
}

TEST(FileRef, XorAndToMemory) {
    fileref a = mem("\x01\x02\x03");
    fileref shared = a;
    fileref cat;
    cat.newcat(2);
    cat.append_cstr("\x01");
    cat.append_cstr("\x03\x03");
    cat ^= a;  // the concatenation becomes a memory file first
    EXPECT_TRUE(cat.contiguous());
    EXPECT_EQ(std::memcmp(cat.getconstbuf(), "\0\x01\0", 3), 0);
    log_capture log;
    fileref b = mem("xy");
    b ^= a;
    EXPECT_EQ(log.count("fileref::operator^=, fbase size 2, src size 3"), 1);
    EXPECT_EQ(ustring(b), ustring("xy"));
}

TEST(FileRef, TextOfAFile) {
    fileref f;
    f.newmem_copy("ab\0cd", 5);
    ustring t(f);
    EXPECT_EQ(t.bytelength(), 5);
    EXPECT_EQ(std::memcmp(t.c_str(), "ab\0\0\0", 5), 0);
    EXPECT_TRUE(ustring(fileref()).empty());
    ustring part;
    mem("0123456789").getslice_text(3, 4, part);
    EXPECT_EQ(part, ustring("3456"));
    ustring whole;
    f.gettext(whole);
    EXPECT_EQ(whole.bytelength(), 5);
}

TEST(FileRef, SetSliceAndTakeSlice) {
    fileref f = mem("0123456789");
    fileref cat;
    cat.newcat(2);
    cat.append_cstr("ab");
    cat.append_cstr("c");
    f.setslice(2, cat);
    EXPECT_EQ(ustring(f), ustring("01abc56789"));
    f.setslice(8, mem("XY"));
    EXPECT_EQ(ustring(f), ustring("01abc567XY"));
    log_capture log;
    EXPECT_THROW(f.setslice(9, mem("XY")), file_error);
    fileref out;
    f.take_slice(out, 1, 3);
    EXPECT_EQ(ustring(out), ustring("1ab"));
    EXPECT_NE(out.getconstbuf(), f.getconstbuf() + 1);  // a copy
    // A memory file without bytes (its may-fail allocation failed) refuses a piecewise source.
    fileref bare;
    bare.attach(new filememview(nullptr, 16));
    EXPECT_THROW(bare.setslice(2, cat), file_error);
}

}  // namespace

#include "util/sha1.h"

namespace {

TEST(FileRefHash, HashFileRefCoversEveryPiece) {
    fileref cat;
    cat.newcat(2);
    cat.append_cstr("ab");
    cat.append_cstr("c");
    hashcode got, want, empty, none;
    lowhash::hash_buffer(want, "abc", 3);
    EXPECT_EQ(lowhash::hash_fileref(got, cat), want);
    lowhash::hash_buffer(empty, "", 0);
    EXPECT_EQ(lowhash::hash_fileref(none, fileref()), empty);
}

}  // namespace
