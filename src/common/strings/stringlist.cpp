#include "strings/stringlist.h"

#include <cstring>
#include <new>

#include "diag/debug.h"

namespace {

// New storage with room for n elements, or null when memory runs out.
stringlistimpl* new_storage(size_t n) {
    stringlistimpl* p = new (std::nothrow) stringlistimpl;
    if (p != nullptr) p->reserve(n > 0 ? n : 1);
    return p;
}

}  // namespace

stringlistimpl* stringlist::storage() {
    if (impl_ == nullptr) impl_ = new_storage(1);
    return impl_;
}

stringlist::stringlist(const stringlist& o) { *this = o; }

stringlist::stringlist(const std::vector<ustring>& v) : impl_(new_storage(v.size())) {
    if (impl_ != nullptr) impl_->insert(impl_->end(), v.begin(), v.end());
}

stringlist& stringlist::operator=(const stringlist& o) {
    if (this == &o) return *this;
    stringlistimpl* fresh = new_storage(o.impl_ != nullptr ? o.impl_->size() : 1);
    if (fresh != nullptr && o.impl_ != nullptr) fresh->insert(fresh->end(), o.impl_->begin(), o.impl_->end());
    delete impl_;
    impl_ = fresh;
    return *this;
}

stringlist& stringlist::operator=(stringlist&& o) noexcept {
    if (this != &o) {
        delete impl_;
        impl_ = o.impl_;
        o.impl_ = nullptr;
    }
    return *this;
}

stringlist::~stringlist() {
    stringlistimpl* p = impl_;
    impl_ = nullptr;
    delete p;
}

void stringlist::append(const ustring& s) {
    if (stringlistimpl* p = storage()) p->push_back(s);
}

void stringlist::append_list(const stringlist& o) {
    if (o.empty()) return;
    if (stringlistimpl* p = storage()) {
        if (p == o.impl_) {  // appending a list to itself: copy first, the vector may move
            stringlistimpl::size_type n = p->size();
            p->reserve(2 * n);
            for (stringlistimpl::size_type i = 0; i < n; ++i) p->push_back((*p)[i]);
        } else {
            p->insert(p->end(), o.impl_->begin(), o.impl_->end());
        }
    }
}

void stringlist::insert(int32_t index, const ustring& s) {
    stringlistimpl* p = storage();
    if (p == nullptr) return;
    if (index < 0 || static_cast<size_t>(index) > p->size()) {
        debug::assert_fail("index <= size()", __FILE__, __LINE__);
        index = static_cast<int32_t>(p->size());
    }
    ustring copy(s);  // s may be an element of this list
    p->insert(p->begin() + index, std::move(copy));
}

void stringlist::reserve(int32_t n) {
    if (stringlistimpl* p = storage(); p != nullptr && n > 0) p->reserve(static_cast<size_t>(n));
}

void stringlist::pop_back() {
    if (impl_ != nullptr && !impl_->empty()) impl_->pop_back();
}

void stringlist::clear() {
    if (impl_ != nullptr) impl_->clear();
}

int32_t stringlist::size() const {
    if (impl_ == nullptr) return 0;
    size_t n = impl_->size();
    if (n > 2147483647u) {
        debug::assert_fail("retval <= 2147483647", __FILE__, __LINE__);
        return 2147483647;
    }
    return static_cast<int32_t>(n);
}

const ustring& stringlist::operator[](unsigned index) const {
    if (impl_ == nullptr) return ustring::empty_string();
    if (index >= impl_->size()) {
        debug::log(debug::current(), "stringlist::[] index %I64d >= this->size() %I64d",
                   static_cast<int64_t>(index), static_cast<int64_t>(impl_->size()));
        debug::assert_fail("index < mysize", __FILE__, __LINE__);
        return ustring::empty_string();
    }
    return (*impl_)[index];
}

ustring& stringlist::operator[](unsigned index) {
    if (impl_ != nullptr && index < impl_->size()) return (*impl_)[index];
    (void)static_cast<const stringlist&>(*this)[index];  // the same report as the reading form
    thread_local ustring scratch;
    scratch.clear();
    return scratch;
}

const ustring& stringlist::front() const {
    return impl_ != nullptr && !impl_->empty() ? impl_->front() : ustring::empty_string();
}

const ustring& stringlist::back() const {
    return impl_ != nullptr && !impl_->empty() ? impl_->back() : ustring::empty_string();
}

bool stringlist::contains(const ustring& s) const {
    for (const ustring& e : *this)
        if (e.equal_nocase(s)) return true;
    return false;
}

ustring stringlist::join(char sep, unsigned max) const {
    int32_t n = size();
    if (n == 0) return ustring();
    uint64_t c = static_cast<uint64_t>(n) < max ? static_cast<uint64_t>(n) : max;
    bool cut = c < static_cast<uint64_t>(n);
    uint64_t total = cut ? 4 : 0;
    for (uint64_t i = 0; i < c; ++i) total += static_cast<uint64_t>((*impl_)[i].bytelength()) + (i + 1 < c ? 1 : 0);
    ustring r;
    if (total > static_cast<uint64_t>(stringbase::max_length)) {
        debug::assert_fail("total < 2147483647", __FILE__, __LINE__);
        return r;
    }
    char* p = r.getbuffer(static_cast<int>(total));
    if (p == nullptr) return r;
    for (uint64_t i = 0; i < c; ++i) {
        const ustring& e = (*impl_)[i];
        std::memcpy(p, e.c_str(), static_cast<size_t>(e.bytelength()));
        p += e.bytelength();
        if (i + 1 < c) *p++ = sep;
    }
    if (cut) std::memcpy(p, " ...", 4);
    return r;
}

void stringlist::dump(const char* name) const {
    debug::log(debug::current(), "-- dumping %s stringlist --", name);
    for (const ustring& e : *this) debug::log(debug::current(), "   '%s'", e.c_str());
}
