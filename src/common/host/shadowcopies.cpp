#include "host/shadowcopies.h"

#include "host/statefile.h"
#include "platform/wintypes.h"

#include <rapidxml/rapidxml.hpp>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace host {
namespace {

const char table_name[] = "shadowcopies.xml";

std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Entries of the table's text; malformed entries are left out (the table is ours, written whole).
std::vector<shadow_copy> parse_table(const std::string& text) {
    std::vector<shadow_copy> out;
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back(0);
    rapidxml::xml_document<> doc;
    try {
        doc.parse<0>(buf.data());
    } catch (const rapidxml::parse_error&) {
        return out;
    }
    rapidxml::xml_node<>* root = doc.first_node("shadowcopies");
    if (root == nullptr) return out;
    for (auto* n = root->first_node("shadowcopy"); n != nullptr; n = n->next_sibling("shadowcopy")) {
        auto* num = n->first_attribute("number");
        auto* vol = n->first_attribute("volume");
        auto* dir = n->first_attribute("dir");
        if (num == nullptr || dir == nullptr) continue;
        char* end = nullptr;
        unsigned long v = std::strtoul(num->value(), &end, 10);
        if (end == num->value() || *end != 0 || v == 0 || v > 0xFFFFFFFFul || *dir->value() == 0) continue;
        shadow_copy sc;
        sc.number = static_cast<unsigned>(v);
        sc.volume_guid = vol != nullptr ? vol->value() : "";
        sc.dir = dir->value();
        out.push_back(sc);
    }
    return out;
}

std::string write_table(const std::vector<shadow_copy>& entries) {
    std::string t = "<shadowcopies>\n";
    for (const shadow_copy& sc : entries)
        t += "  <shadowcopy number=\"" + std::to_string(sc.number) + "\" volume=\"" + escape(sc.volume_guid) +
             "\" dir=\"" + escape(sc.dir) + "\"/>\n";
    return t + "</shadowcopies>\n";
}

struct cache_entry {
    std::string folder;
    ino_t ino = 0;
    dev_t dev = 0;
    struct timespec mtime {};
    off_t size = -1;
    std::vector<shadow_copy> entries;
};
std::mutex g_cache_lock;
cache_entry g_cache;

}  // namespace

std::vector<shadow_copy> shadow_copies(const description& d) {
    if (d.folder.empty()) return {};
    const std::string path = d.folder + "/state/" + table_name;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    std::lock_guard<std::mutex> g(g_cache_lock);
    if (g_cache.folder != d.folder || g_cache.ino != st.st_ino || g_cache.dev != st.st_dev ||
        g_cache.size != st.st_size || g_cache.mtime.tv_sec != st.st_mtim.tv_sec ||
        g_cache.mtime.tv_nsec != st.st_mtim.tv_nsec) {
        std::string text;
        read_state(d.folder, table_name, text);
        g_cache.entries = parse_table(text);
        for (shadow_copy& sc : g_cache.entries) {
            if (sc.dir[0] != '/') sc.dir = d.folder + "/" + sc.dir;
            while (sc.dir.size() > 1 && sc.dir.back() == '/') sc.dir.pop_back();
            if (sc.dir == "/") sc.dir.clear();
        }
        g_cache.folder = d.folder;
        g_cache.ino = st.st_ino;
        g_cache.dev = st.st_dev;
        g_cache.size = st.st_size;
        g_cache.mtime = st.st_mtim;
    }
    return g_cache.entries;
}

bool find_shadow_copy(const description& d, unsigned n, shadow_copy& out) {
    for (const shadow_copy& sc : shadow_copies(d))
        if (sc.number == n) {
            out = sc;
            return true;
        }
    return false;
}

bool add_shadow_copy(const description& d, const shadow_copy& sc) {
    if (d.folder.empty()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    if (sc.number == 0 || sc.dir.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return update_state(d.folder, table_name, [&](std::string& text) {
        std::vector<shadow_copy> entries = parse_table(text);
        bool replaced = false;
        for (shadow_copy& e : entries)
            if (e.number == sc.number) {
                e = sc;
                replaced = true;
            }
        if (!replaced) entries.push_back(sc);
        text = write_table(entries);
        return true;
    });
}

bool remove_shadow_copy(const description& d, unsigned n) {
    if (d.folder.empty()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    bool found = false;
    bool ok = update_state(d.folder, table_name, [&](std::string& text) {
        std::vector<shadow_copy> entries = parse_table(text);
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].number == n) {
                entries.erase(entries.begin() + static_cast<long>(i));
                found = true;
                break;
            }
        if (!found) return false;
        text = write_table(entries);
        return true;
    });
    if (ok && !found) SetLastError(ERROR_NOT_FOUND);
    return ok && found;
}

}  // namespace host
