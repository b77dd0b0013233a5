#include "server/widtype.h"

#include "flags/subwid.h"

widtype::widtype(const ustring& text) {
    const subwid parsed(text);
    id_ = parsed.wid;
    seqnum_ = parsed.seqnum;
}

const widtype& widtype::browse() {
    static const widtype* b = new widtype(ustring("Browse"));
    return *b;
}

const widtype& widtype::zero() {
    static const widtype* z = new widtype(ustring("0"));
    return *z;
}

ustring widtype::image(bool with_seqnum) const {
    if (!with_seqnum || seqnum_ < 0) return id_;
    return ustring::format("%s%s%d", id_.c_str(), "#", seqnum_);
}
