// Benchmark helper: one written (not sparse) file of QV_BENCH_FILE_MB MiB (the caller's default
// otherwise) in a temporary folder that becomes C: of the built-in host, read once so that every
// reader of the run finds it in the same (cached) state; removed with the object.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/winpath.h"

struct bench_file {
    static constexpr uint32_t piece = 1 << 20;
    std::string dir, linux_path;
    int64_t size = 0;

    explicit bench_file(int default_mb) {
        const char* mb = std::getenv("QV_BENCH_FILE_MB");
        size = static_cast<int64_t>(mb ? std::atoi(mb) : default_mb) << 20;
        std::string tmpl = (std::filesystem::temp_directory_path() / "qvbench.XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        linux_path = dir + "/bench.bin";
        int fd = ::open(linux_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::vector<unsigned char> buf(piece);
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<unsigned char>(i * 131 + 7);
        for (int64_t at = 0; at < size; at += piece)
            if (::write(fd, buf.data(), piece) != static_cast<ssize_t>(piece)) std::abort();
        ::fsync(fd);
        ::close(fd);
        fd = ::open(linux_path.c_str(), O_RDONLY | O_CLOEXEC);
        while (::read(fd, buf.data(), piece) > 0) {
        }
        ::close(fd);
        winpath::set_drive_c(dir);
        winpath::install_name_mapper();
    }
    ~bench_file() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    bench_file(const bench_file&) = delete;
    bench_file& operator=(const bench_file&) = delete;
};
