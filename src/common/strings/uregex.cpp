#include "strings/uregex.h"

#include <pcreposix.h>

#include <vector>

// The PCRE entry points are called by their own names, so that the C library's POSIX regcomp /
// regexec (a different engine, with a different regex_t) can never be linked in their place.
static_assert(sizeof(regex_t) <= RegExpr::compiled_size && alignof(regex_t) <= 8,
              "the compiled-pattern storage of RegExpr is too small for PCRE's regex_t");

namespace {

regex_t* as_regex(unsigned char* p) { return reinterpret_cast<regex_t*>(p); }

}  // namespace

RegExpr::RegExpr() noexcept = default;

RegExpr::RegExpr(const ustring& pattern, int32_t flags, const ustring& comment)
    : pattern_(pattern), flags_(flags), comment_(comment) {
    compile_current();
}

RegExpr::RegExpr(const RegExpr& o) : pattern_(o.pattern_), flags_(o.flags_), comment_(o.comment_) {
    compile_current();
}

RegExpr& RegExpr::operator=(const RegExpr& o) {
    if (this == &o) return *this;
    free_compiled();
    pattern_ = o.pattern_;
    flags_ = o.flags_;
    comment_ = o.comment_;
    count_ = o.count_;
    errmsg_.clear();
    compile_current();
    return *this;
}

RegExpr::~RegExpr() { free_compiled(); }

void RegExpr::free_compiled() noexcept {
    if (valid_) pcreposix_regfree(as_regex(compiled_));
    valid_ = false;
}

bool RegExpr::compile(const ustring& pattern, int32_t flags) {
    free_compiled();
    pattern_ = pattern;
    flags_ = flags;
    errmsg_.clear();
    return compile_current();
}

bool RegExpr::compile_current() {
    submatches_.clear();
    valid_ = false;
    try {
        int rc = pcreposix_regcomp(as_regex(compiled_), pattern_.c_str(), flags_ | reg_utf8 | reg_ucp);
        if (rc != 0) {
            char buf[1024];
            pcreposix_regerror(rc, as_regex(compiled_), buf, sizeof buf);
            errmsg_ = ustring(buf);
            return false;
        }
    } catch (...) {
        errmsg_ = ustring("unknown exception caught");
        return false;
    }
    valid_ = true;
    return true;
}

bool RegExpr::match(const ustring& text) {
    if (!valid_) return false;
    submatches_.clear();
    const regex_t* re = as_regex(compiled_);
    size_t n = (flags_ & reg_nosub) != 0 ? 0 : re->re_nsub + 1;
    // Slots on the stack for the usual handful of groups; only large patterns use the heap.
    regmatch_t local[16];
    std::vector<regmatch_t> many;
    regmatch_t* slots = local;
    if (n > 16) {
        many.resize(n);
        slots = many.data();
    }
    if (pcreposix_regexec(re, text.c_str(), n, n > 0 ? slots : nullptr, 0) != 0) return false;
    ++count_;
    for (size_t i = 0; i < n; ++i) {
        const regmatch_t& m = slots[i];
        if (m.rm_so < 0 || m.rm_eo < m.rm_so) {
            submatches_.append(ustring());
        } else {
            submatches_.append(ustring(text.c_str() + m.rm_so, static_cast<int>(m.rm_eo - m.rm_so)));
        }
    }
    return true;
}

ustring RegExpr::matched_text() const { return submatches_.empty() ? ustring() : submatches_[0]; }

int32_t RegExpr::submatch_count() const { return valid_ ? submatches_.size() : 0; }

void RegExpr::dump(ustring& out) const {
    out = ustring::format("[pattern=[%s] valid=%d flags=%d errmsg=\"%s\" count=%d comment=\"%s\"]",
                          pattern_.c_str(), valid_ ? 1 : 0, flags_, errmsg_.c_str(), count_,
                          comment_.c_str());
}
