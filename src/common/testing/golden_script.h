// Test helper: runs a python3 script kept beside the test (golden/<name>.py, written from a
// format) and gives its standard output, so a test can check that the checked-in data it reads
// is what the script writes today.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

// The output of /usr/bin/python3 on the script (a path relative to the folder of source_file);
// ok is false when python3 is missing or the script fails.
inline std::string run_golden_script(const char* source_file, const std::string& script, bool& ok) {
    ok = false;
    if (access("/usr/bin/python3", X_OK) != 0) return "";
    std::string dir(source_file);
    dir = dir.substr(0, dir.rfind('/') + 1);
    const std::string folder = dir + script.substr(0, script.rfind('/') + 1);
    const std::string cmd = "cd '" + folder + "' && /usr/bin/python3 '" + script.substr(script.rfind('/') + 1) + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return "";
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ok = pclose(p) == 0;
    return out;
}
