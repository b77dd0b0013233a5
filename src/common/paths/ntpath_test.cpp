// The Windows syntax checked against python's ntpath (drive and UNC split, absolute test, join,
// normalisation). testdata/ntpath_table.tsv is the output of testdata/ntpath_table.py; where our
// rules deliberately differ, the case is listed below with our answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "paths/upath.h"
#include "testing/log_capture.h"

namespace {

struct row {
    std::string op, first, second, result;
};

std::string beside(const char* name) {
    std::string f = __FILE__;
    return f.substr(0, f.rfind('/') + 1) + "testdata/" + name;
}

std::vector<row> read_table(std::istream& in) {
    std::vector<row> rows;
    std::string line;
    while (std::getline(in, line)) {
        row r;
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string piece;
        while (std::getline(ss, piece, '\t')) f.push_back(piece);
        if (line.size() > 0 && line.back() == '\t') f.push_back("");
        if (f.size() != 4) continue;
        rows.push_back({f[0], f[1], f[2], f[3]});
    }
    return rows;
}

std::string ours(const row& r) {
    if (r.op == "isabs") return upath(r.first.c_str()).isabs() ? "1" : "0";
    if (r.op == "drive") {
        // The elements before the first entry, without the separators around them.
        upath d = upath(r.first.c_str()).subpath_kind(upath::elem_entry, true, false);
        if (upath(r.first.c_str()).firstindex(upath::elem_entry) == -1) d = upath(r.first.c_str());
        d.setrooted(false);
        d.settrailingsep(false);
        return d.getstring("\\").c_str();
    }
    if (r.op == "join") return upath(r.first.c_str()).join(upath(r.second.c_str())).getstring("\\").c_str();
    if (r.op == "norm") return upath(r.first.c_str()).normalized().getstring("\\").c_str();
    return "?";
}

std::string backslashed(std::string s) {
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

// Where our rules differ from ntpath, and why; the value is our answer.
const std::map<std::tuple<std::string, std::string, std::string>, std::string>& differences() {
    static const std::map<std::tuple<std::string, std::string, std::string>, std::string> d = {
        // A lone drive is its root in our syntax, not the drive's current directory.
        {{"isabs", "X:", ""}, "1"},
        // X:dir is one entry, not a drive-relative path.
        {{"drive", "X:dir", ""}, ""},
        // \\?\UNC\server\share is held as the plain UNC path.
        {{"drive", "\\\\?\\UNC\\server\\share\\dir", ""}, "\\\\server\\share"},
        {{"norm", "\\\\?\\UNC\\srv\\sh\\..\\x", ""}, "\\\\srv\\sh\\x"},
        // A device name after \\.\ is an entry below the device prefix, not a share.
        {{"drive", "\\\\.\\name", ""}, "\\\\."},
        // The shadow-copy device is the root of a GLOBALROOT path: ".." stops there.
        {{"drive", "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\dir", ""},
         "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3"},
        {{"norm", "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1\\..\\x", ""},
         "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1\\x"},
        // An absolute path to append is appended below this one (with a trace), not put in its place.
        {{"join", "C:\\a", "\\b"}, "C:\\a\\b"},
        {{"join", "C:\\a", "D:\\b"}, "C:\\a\\D:\\b"},
        // ".." above the start of a relative path is dropped; a leading "." stays.
        {{"norm", "a\\..\\..\\b", ""}, "b"},
        {{"norm", ".\\a", ""}, ".\\a"},
    };
    return d;
}

void check(const std::vector<row>& rows) {
    ASSERT_GT(rows.size(), 40u);
    size_t seen_differences = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.op + " '" + r.first + "' '" + r.second + "'");
        const std::string mine = ours(r);
        auto it = differences().find({r.op, r.first, r.second});
        if (it != differences().end()) {
            ++seen_differences;
            EXPECT_EQ(mine, it->second);
            EXPECT_NE(mine, backslashed(r.result)) << "no longer a difference";
        } else {
            EXPECT_EQ(mine, backslashed(r.result));
        }
    }
    EXPECT_EQ(seen_differences, differences().size());
}

TEST(upath_ntpath, agrees_with_the_checked_in_table) {
    log_capture quiet;
    std::ifstream in(beside("ntpath_table.tsv"));
    ASSERT_TRUE(in.good());
    check(read_table(in));
}

TEST(upath_ntpath, the_table_is_what_python_says_now) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 missing";
    const std::string cmd = "/usr/bin/python3 '" + beside("ntpath_table.py") + "'";
    FILE* p = popen(cmd.c_str(), "re");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ASSERT_EQ(pclose(p), 0);
    std::ifstream in(beside("ntpath_table.tsv"));
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(out, golden.str());
}

}  // namespace
