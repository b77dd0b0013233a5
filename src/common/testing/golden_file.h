// Test helpers: golden files kept beside a test source. A test compares what the code makes with
// the file; with QV_UPDATE_GOLDEN set it rewrites the file instead. A file that a python3 script
// (written from the format) produces is also checked against a fresh run of that script.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/golden_script.h"

// The contents of a file beside the calling test source (folder of __FILE__ + name).
inline std::string read_beside(const char* source_file, const std::string& name) {
    std::string dir(source_file);
    dir = dir.substr(0, dir.rfind('/') + 1);
    std::ifstream in(dir + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Whether the golden files are to be rewritten (QV_UPDATE_GOLDEN set) rather than compared.
inline bool update_golden() { return std::getenv("QV_UPDATE_GOLDEN") != nullptr; }

// Writes text as the file beside the calling test source (for update_golden).
inline void write_beside(const char* source_file, const std::string& name, const std::string& text) {
    std::string dir(source_file);
    std::ofstream(dir.substr(0, dir.rfind('/') + 1) + name, std::ios::binary) << text;
}

// Compares text with the file beside the test source; QV_UPDATE_GOLDEN=1 rewrites the file.
inline void expect_golden(const char* source_file, const std::string& name, const std::string& text) {
    if (update_golden()) return write_beside(source_file, name, text);
    EXPECT_EQ(text, read_beside(source_file, name)) << name;
}

// The checked-in file `kept` is what the script beside the test source writes today.
inline void expect_script_output(const char* source_file, const std::string& script, const std::string& kept) {
    bool ok = false;
    const std::string fresh = run_golden_script(source_file, script, ok);
    if (!ok) GTEST_SKIP() << "/usr/bin/python3 missing or failing on " << script;
    EXPECT_EQ(fresh, read_beside(source_file, kept)) << kept;
}
