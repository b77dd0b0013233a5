#include "paths/direlem_tables.h"

#include <cstring>

namespace {
bool same_bytes(const ustring& a, const ustring& b) {
    return a.bytelength() == b.bytelength() && std::memcmp(a.c_str(), b.c_str(), size_t(a.bytelength())) == 0;
}
}  // namespace

bool name_to_direlemp_table::keyequal(const ustring& a, const ustring& b) const { return same_bytes(a, b); }

bool direlem_name_match::operator()(const DIRELEMp& e) const {
    if (!e) return false;
    const int k = e->get_kind();
    if (ignorecase || k == 3 || k == 4 || e->is_volume_root()) return e->name().equal_nocase(wanted);
    return same_bytes(e->name(), wanted);
}

bool is_reparse_directory(DIRELEMp e) {
    return e && e->is_directory() && e->is_reparse_point() && !e->is_readonly();
}

dumpDIRELEM::~dumpDIRELEM() {
    delete table_;
}

void dumpDIRELEM::add_entry(const ustring& name, int32_t inode) {
    if (table_ == nullptr) table_ = new dumpdirtable(32);
    table_->set(name, inode);
}

void dumpDIRELEM::entries(std::vector<std::pair<ustring, int32_t>>& out) const {
    if (table_ == nullptr) {
        out.clear();
        return;
    }
    struct collect : tassoc<ustring, int>::iterator {
        std::vector<std::pair<ustring, int32_t>>* v;
        void visit(const ustring& k, const int& n) override { v->emplace_back(k, n); }
    } c;
    c.v = &out;
    table_->foreach(c);
}

int32_t dumpDIRELEM::inode_of(const ustring& name) const { return table_ != nullptr ? table_->get(name) : 0; }
