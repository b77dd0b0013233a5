#include "util/arglist.h"

#include "diag/debug.h"

arglist::arglist(stringlist entries) : args_(std::move(entries)) {
    hidden_.assign(static_cast<size_t>(args_.size()), -1);
}

void arglist::append(const ustring& text, int32_t hidden_from) {
    args_.append(text);
    hidden_.push_back(hidden_from);
}

bool arglist::add(const ustring& text, bool quote) {
    if (text.empty()) return false;
    append(quote ? ustring::format("\"%s\"", text.c_str()) : text, -1);
    return true;
}

bool arglist::add_hidden(const ustring& text, int32_t hidden_from) {
    if (text.empty()) return false;
    if (hidden_from < 0 || hidden_from > text.bytelength()) hidden_from = 0;
    append(text, hidden_from);
    return true;
}

bool arglist::addflag(const ustring& name) {
    append(ustring::format("--%s", name.c_str()), -1);
    return true;
}

bool arglist::addintflag(const ustring& name, int32_t value) {
    append(ustring::format("--%s=\"%d\"", name.c_str(), value), -1);
    return true;
}

bool arglist::addstringflag(const ustring& name, const ustring& value, bool hidden) {
    if (value.empty()) return false;
    ustring text = ustring::format("--%s=\"%s\"", name.c_str(), value.c_str());
    // The opening quote stays visible, so the masked form still reads as a flag with a value.
    append(text, hidden ? name.bytelength() + 4 : -1);
    return true;
}

void arglist::addlist(const stringlist& entries) {
    for (const ustring& e : entries) append(e, -1);
}

bool arglist::exename(const ustring& name) {
    bool answer = true;
    if (exename_set_) {
        if (args_.size() > 0 && args_[0].equal_nocase(name)) return true;
        debug::log(debug::current(), "arglist::exename multiple non-matching exenames %s vs %s",
                   args_.size() > 0 ? args_[0].c_str() : "", name.c_str());
        answer = false;
    }
    args_.insert(0, name);
    hidden_.insert(hidden_.begin(), -1);
    exename_set_ = true;
    return answer;
}

int32_t arglist::set_from_list(const stringlist& entries) {
    int32_t n = entries.size();
    if (n > 0 && args_.size() == 0) {
        // Without a program name there is no place after it; the caller broke the precondition.
        QV_ASSERT(args_.size() > 0);
        return 0;
    }
    for (int32_t i = 1; i <= n; ++i) {
        args_.insert(i, entries[static_cast<unsigned>(i - 1)]);
        hidden_.insert(hidden_.begin() + i, -1);
    }
    return n;
}

ustring arglist::get(int32_t index) const {
    if (index < 0 || index >= args_.size()) return ustring();
    return args_[static_cast<unsigned>(index)];
}

ustring arglist::masked(int32_t index) const {
    if (index < 0 || index >= args_.size()) return ustring();
    const ustring& a = args_[static_cast<unsigned>(index)];
    int32_t from = hidden_[static_cast<size_t>(index)];
    if (from < 0) return a;
    return ustring(a.c_str(), from) + ustring(mask);
}

bool arglist::has_hidden() const {
    for (int32_t h : hidden_)
        if (h >= 0) return true;
    return false;
}

ustring arglist::tostring() const { return tostring(true); }

ustring arglist::tostring(bool mask_hidden) const {
    std::string out;
    for (int32_t i = 0; i < args_.size(); ++i) {
        if (i > 0) out += ' ';
        out += (mask_hidden ? masked(i) : get(i)).c_str();
    }
    return ustring(out);
}

std::vector<std::string> arglist::to_argv() const {
    std::vector<std::string> v;
    v.reserve(static_cast<size_t>(args_.size()));
    for (const ustring& a : args_) v.emplace_back(a.c_str(), static_cast<size_t>(a.bytelength()));
    return v;
}
