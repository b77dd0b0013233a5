#include "server/widtype.h"

ustring widtype::image(bool with_seqnum) const {
    if (!with_seqnum || seqnum_ < 0) return id_;
    return ustring::format("%s%s%d", id_.c_str(), "#", seqnum_);
}
