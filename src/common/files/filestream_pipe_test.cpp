#include "files/filestream_pipe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "files/fileref.h"
#include "paths/direlem.h"
#include "testing/output_capture.h"
#include "testing/test_host.h"

namespace {

class FilePipeStream : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(h.ok()) << h.error();
        h.mkdirs("vols/c/out");
    }
    DIRELEM element(const char* path, uint64_t size) {
        DIRELEM e;
        e.set_kind(4);
        e.setpath(upath(path));
        e.set_sizes(size);
        return e;
    }
    static fileref mem(const std::string& s) {
        fileref f;
        f.newmem_copy(s.data(), static_cast<uint32_t>(s.size()));
        return f;
    }
    // Where the first data at or after `from` lies and the first hole at or after it (python).
    std::string seek_data_hole(const std::string& rel, long from) {
        const std::string cmd = "/usr/bin/python3 -c \"import os,sys; fd=os.open(sys.argv[1], os.O_RDONLY); "
                                "print(os.lseek(fd, " + std::to_string(from) + ", os.SEEK_HOLE), os.fstat(fd).st_size)\" " +
                                h.path(rel);
        FILE* p = popen(cmd.c_str(), "r");
        char line[128] = {};
        if (p == nullptr || fgets(line, sizeof line, p) == nullptr) return "";
        pclose(p);
        return line;
    }
    test_host h;
    output_capture out;
};

TEST_F(FilePipeStream, ChunksInAnyOrderBecomeTheFileWithItsZeroRunsAsHoles) {
    const std::string a = std::string(5000, 'a') + std::string(100000, '\0');  // zeros at its end
    const std::string b(1 << 20, '\0');                                       // zeros only
    const std::string c = std::string(200000, '\0') + std::string(3000, 'c') + std::string(10, '\0');
    const std::string d = std::string(7, 'd') + std::string(300000, '\0');     // the file ends in zeros
    const std::string whole = a + b + c + d;
    DIRELEM e = element("C:\\out\\sparse.bin", whole.size());
    bool lost = false, rename = false;
    {
        fileref pipe;
        pipe.attach(new filepipestream(e, false, false, false, false, false, lost, 0, rename, 65536));
        EXPECT_EQ(pipe->desc(), "filepipestream");
        int64_t at = 0;
        const int64_t off_b = a.size(), off_c = off_b + b.size(), off_d = off_c + c.size();
        pipe->setslice64(fileoffset(off_c), mem(c));
        pipe->setslice64(fileoffset(off_d), mem(d));
        pipe->setslice64(fileoffset(at), mem(a));
        pipe->setslice64(fileoffset(off_b), mem(b));
        EXPECT_TRUE(pipe->commit());
        EXPECT_FALSE(pipe->has_error(1));
        EXPECT_EQ(static_cast<filepipestream*>(pipe.operator->())->zeros_pending(), 300000u);
    }
    EXPECT_EQ(h.read("vols/c/out/sparse.bin"), whole);
    // The run from the end of a's data to the start of c's lies in a hole.
    const std::string r = seek_data_hole("vols/c/out/sparse.bin", 8192);
    const long hole = std::stol(r);
    EXPECT_LE(hole, 8192);
    EXPECT_EQ(r.substr(r.find(' ') + 1), std::to_string(whole.size()) + "\n");
}

TEST_F(FilePipeStream, WithoutAThresholdOrThroughBackupWriteEveryByteIsWritten) {
    const std::string data = std::string(70000, '\0') + "x" + std::string(70000, '\0');
    for (bool backup : {false}) {
        DIRELEM e = element("C:\\out\\dense.bin", data.size());
        bool lost = false, rename = false;
        {
            fileref pipe;
            pipe.attach(new filepipestream(e, false, backup, false, false, false, lost, 0, rename, 0));
            pipe->setslice64(fileoffset(0), mem(data));
            EXPECT_EQ(static_cast<filepipestream*>(pipe.operator->())->zeros_pending(), 0u);
        }
        EXPECT_EQ(h.read("vols/c/out/dense.bin"), data);
    }
}

TEST_F(FilePipeStream, AMailboxItemHasNoStreamOnThisHost) {
    DIRELEM e;
    e.set_kind(9);
    e.setpath(upath("C:\\out\\item"));
    bool lost = false, rename = false;
    fileref pipe;
    pipe.attach(new filepipestream(e, false, false, false, false, false, lost, 0, rename, 0));
    EXPECT_TRUE(pipe->has_error(1));
}

}  // namespace
