#include "paths/direlemimpl.h"

#include "diag/debug.h"

direlemimpl& direlemimpl::operator=(const direlemimpl& o) {
    if (this == &o) return *this;
    records.reset(o.records ? new std::vector<dirrecref>(*o.records) : nullptr);
    unixreg = o.unixreg;
    unixsp = o.unixsp;
    ntattrs = o.ntattrs;
    security = o.security;
    extra = o.extra;
    return *this;
}

direlemimpl::~direlemimpl() {
    security.clear();
    extra.clear();
    records.reset();
}

dirrecref direlemimpl::recat(int32_t index) const {
    const std::vector<dirrecref>* v = records.get();
    QV_ASSERT(v != 0);
    if (v == nullptr) return dirrecref();
    QV_ASSERT(index >= 0 && index < count());
    if (index < 0 || index >= count()) return dirrecref();
    return (*v)[static_cast<size_t>(index)];
}

dirrecref direlemimpl::getrec(int32_t kind) const {
    if (!records) return dirrecref();
    for (size_t i = 0; i < records->size(); ++i) {
        const dirrecref& r = (*records)[i];
        if (r && r->kind == kind) {
            QV_ASSERT(kind != 5 || i == 0);
            return r;
        }
    }
    return dirrecref();
}

bool direlemimpl::addrec(const dirrecref& r) {
    if (!r) return false;
    if (count() >= max_records) return false;
    if (!records) {
        records = std::make_unique<std::vector<dirrecref>>();
        records->reserve(1);
    }
    if (r->kind == 5)
        records->insert(records->begin(), r);
    else
        records->push_back(r);
    return true;
}

bool direlemimpl::addrec_release(dirrecref& r) {
    const bool ok = addrec(r);
    r.release();
    return ok;
}

bool direlemimpl::delrecs(int32_t kind) {
    if (!records) return false;
    std::vector<dirrecref> kept;
    bool found = false;
    for (const dirrecref& r : *records) {
        if (r && r->kind == kind)
            found = true;
        else
            kept.push_back(r);
    }
    if (!found) return false;
    records.reset();
    for (const dirrecref& r : kept) addrec(r);
    return true;
}

int32_t direlemimpl::adddephash(const hashcode& h) {
    dirrecref r = getrec(5);
    if (!r) {
        r = dirrecref::make(5);
        if (!addrec(r)) return -1;
    }
    auto* list = dynamic_cast<dephash_dirrec*>(r.get());
    return list != nullptr ? list->add(h) : -1;
}
