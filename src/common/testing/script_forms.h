// Test helper: runs a python3 script kept beside the test (written from a format, not from our
// code) and collects its "<name>\t<text>" lines.
#pragma once

#include <cstdio>
#include <map>
#include <string>

// The named lines of /usr/bin/python3 <folder of source_file>/<script> [args]; empty when the
// script cannot be run.
inline std::map<std::string, std::string> script_forms(const char* source_file, const std::string& script,
                                                       const std::string& args = "") {
    std::string dir(source_file);
    dir = dir.substr(0, dir.rfind('/') + 1);
    std::map<std::string, std::string> forms;
    FILE* p = popen(("/usr/bin/python3 " + dir + script + " " + args).c_str(), "r");
    if (p == nullptr) return forms;
    std::string l;
    int c;
    while ((c = fgetc(p)) != EOF) {
        if (c != '\n') {
            l += static_cast<char>(c);
            continue;
        }
        size_t tab = l.find('\t');
        if (tab != std::string::npos) forms[l.substr(0, tab)] = l.substr(tab + 1);
        l.clear();
    }
    pclose(p);
    return forms;
}
