// Flag files (uflags::parsefile): one flag per line, comments, program lists, nested flag files.
// Input: the contents of the flag file.
// The file sits in a private folder; names in it reach only that folder (so a file may name
// itself, "input.cmd") and the endless device "/dev/zero"; any other name is a missing file.
// Properties: no crash; memory stays bounded by the library's own limits on a flag file (a line
// or a file without end is an error, never unbounded memory); the nesting of files ends.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "flags/flagclasses.h"
#include "fuzz_support.h"
#include "strings/uwstring.h"
#include "strings/wchar_wrappers.h"
#include "testing/flag_table.h"

namespace {

std::string& folder() {
    static std::string dir;
    return dir;
}

std::string confined(const uwstring& name) {
    std::string s = name.to_ustring(65001).to_std_string();
    for (char& c : s)
        if (c == '\\') c = '/';
    if (s == "/dev/zero") return s;
    const std::string& dir = folder();
    if (s.compare(0, dir.size() + 1, dir + "/") == 0 && s.find("..") == std::string::npos) return s;
    if (s.find('/') == std::string::npos && s != "." && s != "..") return dir + "/" + s;
    return dir + "/missing";
}

void remove_folder() {
    unlink((folder() + "/input.cmd").c_str());
    rmdir(folder().c_str());
}

// A table with one flag of each common kind, like a program's.
class table : public test_flag_table {
public:
    table() {
        addflag(new stringflag(&server, "server", "", 2, ""));
        addflag(new stringflag(&comment, "comment", "", 2, ""));
        addflag(new intflag(&level, "level", "", 2, 0, 0, 100));
        addflag(new intflag(&count, "count", "", 2, 0, 0, 0));
        baseflag* v = new boolflag(&verbose, "verbose", "", 2, false);
        addflag(v);
        addalias(v, "v");
        addflag(new listflag(&items, "item", "", true, 2, ""));
        program_name = "qvtar";
    }
    void print_line(const ustring&) override {}

    ustring server, comment;
    int32_t level = 0, count = 0;
    bool verbose = false;
    stringlist items;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    char tmpl[] = "/tmp/qv-fuzz-flagfileXXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    folder() = tmpl;
    atexit(remove_folder);
    wchar16::set_name_mapper(&confined);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = folder() + "/input.cmd";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) abort();
    for (size_t done = 0; done < size;) {
        const ssize_t w = write(fd, data + done, size - done);
        if (w <= 0) abort();
        done += static_cast<size_t>(w);
    }
    close(fd);

    // Far above any limit of the library on a flag file (lines, whole files, nesting).
    fuzz::alloc_bound bound(64u << 20);
    table t;
    t.parsefile(ustring(path.c_str()));
    FUZZ_CHECK(t.context.empty());
    return 0;
}
