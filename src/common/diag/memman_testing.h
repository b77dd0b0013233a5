// Test support for the memory manager: a memory mode is process-wide and cannot be switched off
// once blocks exist, so each mode's test body runs in a child process of its own.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diag/debugalloc.h"
#include "diag/safemalloc.h"

namespace memman_testing {

struct child_result {
    bool exited = false;  // ended normally (else by a signal)
    int code = -1;        // exit code or signal number
    std::string err;      // everything the child wrote on standard error
};

// Runs body in a forked child with standard error captured; the child exits 0 after it. The child
// starts with the full budget of limited diagnostic lines, as a fresh process would, whatever the
// tests before it printed in this process.
template <class F>
child_result in_child(F&& body) {
    child_result r;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return r;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 2);
        close(fds[1]);
        memman_detail::reset_diag_lines();
        body();
        std::fflush(stderr);
        _exit(0);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exited = WIFEXITED(status);
    r.code = r.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    return r;
}

// In the child: writes the memory report to a private file and copies it to standard error.
inline void report_to_stderr(bool last = false) {
    char path[] = "/tmp/memreportXXXXXX";
    const int fd = mkostemp(path, O_CLOEXEC);
    if (fd < 0) return;
    close(fd);
    memman::set_report_file(path);
    if (last)
        memman::shutdown();
    else
        memman::report(false);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    std::fputs(ss.str().c_str(), stderr);
    unlink(path);
}

// The numbers of a report row: newbyte frebyte maxbyte curbyte newcall frecall maxcall curcall
// avgsize maxsize; empty when the report has no row for name.
inline std::vector<double> row(const std::string& report, const std::string& name) {
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, name.size(), name) != 0) continue;
        if (line.size() > name.size() && line[name.size()] != ' ' && line[name.size()] != '.')
            continue;
        if (line.compare(name.size(), 3, "...") == 0 && !std::getline(in, line)) break;
        std::istringstream fields(line.substr(31));
        std::vector<double> v;
        double d;
        while (fields >> d) v.push_back(d);
        return v;
    }
    return {};
}

inline size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace memman_testing
