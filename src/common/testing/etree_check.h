// Test helper: checks XML texts against python3's xml.etree. Each text is parsed by our element
// class and by ctl/golden/etree_canon.py (written from the XML format, not from our code); both
// must find the same element names, attribute names and values and children.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "server/xml_message.h"

namespace etree_check {

inline std::string esc(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\\' || c == ',' || c == '{' || c == '}' || c == '[' || c == ']' || c == '=' || c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Our reading of an element in the script's canonical form.
inline std::string canon(xml_message* e) {
    std::vector<std::pair<std::string, std::string>> attrs;
    for (const ustring& k : e->keys()) attrs.emplace_back(k.to_std_string(), e->getattr(k).to_std_string());
    std::sort(attrs.begin(), attrs.end());
    std::string out = esc(e->getname().to_std_string()) + "{";
    for (size_t i = 0; i < attrs.size(); ++i) out += (i ? "," : "") + esc(attrs[i].first) + "=" + esc(attrs[i].second);
    out += "}[";
    for (const xml_messagep& c : e->children)
        if (c) out += canon(c.get());
    return out + "]";
}

// Runs the script over (label, text) pairs; compares with our parse of each text. The script sits
// beside source_file at golden/etree_canon.py.
inline void expect_same(const char* source_file, const std::vector<std::pair<std::string, std::string>>& texts) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    std::string dir(source_file);
    dir = dir.substr(0, dir.rfind('/') + 1);
    char path[] = "/tmp/etree_checkXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        std::ofstream f(path, std::ios::binary);
        for (const auto& [label, text] : texts) f << label << '\t' << text << '\n';
    }
    const std::string cmd = "/usr/bin/python3 '" + dir + "golden/etree_canon.py' '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int rc = pclose(p);
    unlink(path);
    ASSERT_EQ(rc, 0) << out;
    size_t pos = 0;
    for (const auto& [label, text] : texts) {
        const size_t nl = out.find('\n', pos);
        ASSERT_NE(nl, std::string::npos) << "python gave no line for " << label;
        const std::string line = out.substr(pos, nl - pos);
        pos = nl + 1;
        xml_messagep ours(new xml_message(ustring(text), true, false, false));
        ASSERT_TRUE(ours->valid) << label;
        EXPECT_EQ(line, label + "\t" + canon(ours.get())) << text;
    }
}

}  // namespace etree_check
