#include "paths/pathmaps.h"

path_translation_table::path_translation_table(const char* name)
    : name_(name), table_(new tassoc<ustring, ustring>(32, true)) {}

void path_translation_table::set(const ustring& path, const ustring& value) { table_->set(path.tolower(), value); }

ustring path_translation_table::get(const ustring& path) const {
    ustring key = path.tolower();
    int32_t n = key.bytelength();
    while (n > 0 && key.c_str()[n - 1] == '\\') --n;
    if (n == 0) return table_->get(ustring());
    if (n != key.bytelength()) key = key.substr(0, static_cast<unsigned>(n));
    return table_->get(key);
}

void path_translation_table::clear() { table_->clear(); }

int path_translation_table::count() const { return static_cast<int>(table_->count.load()); }

path_translation_table& win_fs_path_map() {
    static path_translation_table t("win_fs_path_map");
    return t;
}

path_translation_table& win_mount_points_mapping() {
    static path_translation_table t("win_mount_points_mapping");
    return t;
}
