#include "server/sessionticket.h"

#include <string>

#include "diag/debug.h"
#include "platform/uclock.h"
#include "server/privileges.h"
#include "util/sha1.h"

sessionticket::sessionticket(uint64_t sessionid, const cidset& cids, int64_t serverid, bool overtime, const ustring& path,
                             const ustring& permissions, int64_t valid_start, int64_t valid_end)
    : sessionid_(sessionid), cids_(cids), serverid_(serverid), overtime_(overtime), path_(path), valid_start_(valid_start),
      valid_end_(valid_end) {
    if (!parse_privilege_text(permissions, permissions_)) permissions_ = 0;
}

sessionticket::sessionticket(const ustring& text) {
    // The text is a credential: the line names its size, never its content.
    debug::log(debug::current(), "sessionticket::sessionticket Badly formed xml\n  %s",
               ustring::format("(%d bytes withheld)", text.bytelength()).c_str());
}

bool sessionticket::readattributes(xml_message&, ustring& reason) {
    reason = "missing attribute 'id'";
    return false;
}

ustring sessionticket::image() const { return ustring(); }

int64_t sessionticket::now() { return uclock::wall() / uclock::ns_per_sec; }

bool sessionticket::iscurrent() const { return valid_end_ > now() || overtime_; }

bool sessionticket::istrue(const ustring& text) {
    return text.equal_nocase("true") || text.equal_nocase("1") || text.equal_nocase("yes");
}

bool sessionticket::validpath(const ustring& path) {
    for (int i = 0; i < path.bytelength(); ++i) {
        unsigned char c = path.data()[i];
        if (c < 0x2D || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x5E) || c == '`' || (c >= 0x7B && c <= 0x7F)) return false;
    }
    return path.is_utf8();
}

bool sessionticket::isvalid(const tkmoid& server, ustring& reason) const {
    int64_t t = now();
    if (sessionid_ == 0) return reason = "bad sessionid", false;
    if (cids_.cid().empty()) return reason = "bad clientid", false;
    if (path_.empty() || !validpath(path_)) return reason = "bad path", false;
    if (permissions_ == 0) return reason = "bad permissions", false;
    if (valid_start_ > t) return reason = "bad start time", false;
    if (valid_end_ < t) return reason = "bad end time", false;
    if (serverid_ != static_cast<int64_t>(server.createtime)) {
        reason = ustring::format("bad kmoid %I64d != %s", serverid_, server.image().c_str());
        return false;
    }
    return true;
}

hashcode hash_name_and_hashcode(const ustring& text, const hashcode& h) {
    std::string buf(text.c_str(), static_cast<size_t>(text.bytelength()));
    buf.append(reinterpret_cast<const char*>(h.data()), hashcode::size);
    hashcode out;
    lowhash::hash_buffer(out, buf.data(), buf.size());
    return out;
}
