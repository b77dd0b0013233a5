// Test helper: golden bytes kept as "<name> <hex>" lines in a file beside the test (written by a
// python3 script from the format), and the hex text of a file's bytes to compare them with.
#pragma once

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "files/fileref.h"

// The named hex texts of the file `name` in the folder of source_file (pass __FILE__).
inline std::map<std::string, std::string> golden_hex_file(const char* source_file, const std::string& name) {
    std::string dir(source_file);
    dir = dir.substr(0, dir.rfind('/') + 1);
    std::ifstream in(dir + name);
    std::map<std::string, std::string> out;
    std::string key, hex;
    while (in >> key >> hex) out[key] = hex;
    return out;
}

inline std::string hex_of(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The hex text of every byte of the file (an empty handle: "").
inline std::string hex_of(const fileref& f) {
    if (f.isnull() || f.size() == 0) return "";
    std::vector<unsigned char> b(f.size());
    f->getslice(0, f.size(), b.data());
    return hex_of(b.data(), b.size());
}

// A new in-memory file holding the bytes of a hex text.
inline fileref file_of_hex(const std::string& hex) {
    std::vector<unsigned char> b(hex.size() / 2);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    fileref f;
    f.newmem_copy(b.data(), static_cast<uint32_t>(b.size()));
    return f;
}
