#include "server/secureticket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "diag/debug.h"
#include "flags/identity.h"
#include "server/privileges.h"
#include "server/timeutil.h"
#include "server/xml_message.h"

namespace {

const char* const root_name = "secure_st_connection";
const char* const ticket_attrs[6] = {"serial_number", "client_id", "client_ip", "server_ip", "valid_time_start",
                                     "valid_time_end"};
const char* const payload_attrs[6] = {"version", "id", "kmo_id", "path", "permissions", "overtime"};
const char* const signature_attrs[6] = {"signer_id", "signature", "auth_key_id", "auth_algorithm", "auth_key_size",
                                        "hash_algorithm"};

// An unsigned decimal of at most max: digits only; anything else (overflow included) gives 0.
uint64_t decimal(const ustring& text, uint64_t max) {
    const char* s = text.c_str();
    if (*s < '0' || *s > '9') return 0;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s, &end, 10);
    if (errno == ERANGE || *end != '\0' || v > max) return 0;
    return v;
}

ustring raw_attr(xml_message& e, const char* name) {
    ustring v;
    e.tassoc<ustring, ustring>::lookup(ustring(name), v);
    return v;
}

bool is_true(const ustring& t) { return t.equal_nocase(ustring("true")); }

xml_messagep child(xml_message& parent, const char* name) {
    xml_messagep c = parent.find_child(ustring(name));
    if (!c) debug::log(debug::current(), "securesessionticket::securesessionticket %s element is missing", name);
    return c;
}

}  // namespace

bool securesessionticket::element_complete(xml_message& e, const char* const (&names)[6]) {
    for (const char* n : names)
        if (!e.contains(ustring(n))) {
            debug::log(debug::current(), "securesessionticket::element_complete %s attribute is missing", n);
            return false;
        }
    return true;
}

securesessionticket::securesessionticket(const ustring& text) {
    xml_messagep doc(new xml_message());
    doc->check_ticket = false;
    if (text.empty() || !doc->parse(text.c_str(), true) || doc->getname().empty()) {
        debug::log(debug::current(), "securesessionticket::securesessionticket the ticket is not valid XML");
        return;
    }
    xml_message& root = *doc;
    if (!root.getname().equal_nocase(ustring(root_name))) {
        debug::log(debug::current(), "securesessionticket::securesessionticket root element is %s not %s",
                   root.getname().c_str(), root_name);
        return;
    }
    if (!root.contains(ustring("version"))) {
        debug::log(debug::current(), "securesessionticket::securesessionticket %s attribute is missing", "version");
        return;
    }
    xml_messagep st = child(root, "session_ticket");
    if (!st || !element_complete(*st, ticket_attrs)) return;
    xml_messagep payload = child(root, "payload");
    if (!payload) return;
    xml_messagep qp = child(*payload, "quendel_payload");
    if (!qp || !element_complete(*qp, payload_attrs)) return;
    xml_messagep sigs = child(root, "signatures");
    if (!sigs) return;
    xml_messagep meta = child(*sigs, "signature_metadata");
    if (!meta || !element_complete(*meta, signature_attrs)) return;

    wellformed_ = true;
    version_ = static_cast<uint32_t>(decimal(raw_attr(root, "version"), UINT32_MAX));
    serial_ = st->getuint(ustring("serial_number"));
    cids_ = cidset(st->getattr("client_id"));
    client_ip_ = st->getattr("client_ip");
    server_ip_ = st->getattr("server_ip");
    from_ = static_cast<int64_t>(decimal(st->getattr("valid_time_start"), UINT32_MAX));
    until_ = static_cast<int64_t>(decimal(st->getattr("valid_time_end"), UINT32_MAX));
    payload_version_ = qp->getuint(ustring("version"));
    sessionid_ = decimal(qp->getattr("id"), UINT64_MAX);
    kmoid_ = static_cast<int64_t>(decimal(qp->getattr("kmo_id"), UINT32_MAX));
    path_ = ustring::from_server_path(qp->getattr("path"));
    parse_privilege_text(qp->getattr("permissions"), permissions_);
    overtime_ = is_true(qp->getattr("overtime"));
    signer_id_ = meta->getattr("signer_id");
    signature_ = meta->getattr("signature");
    key_id_ = meta->getattr("auth_key_id");
    algorithm_ = meta->getattr("auth_algorithm");
    key_size_ = meta->getattr("auth_key_size");
    hash_algorithm_ = meta->getattr("hash_algorithm");
    valid_ = isvalid();
}

securesessionticket::securesessionticket(uint32_t version, uint32_t serial, const cidset& cids, const ustring& client_ip,
                                         const ustring& server_ip, int64_t valid_from, int64_t valid_until,
                                         uint32_t payload_version, uint64_t sessionid, int64_t kmoid, const ustring& path,
                                         const ustring& permissions, bool overtime, const ustring& signer_id,
                                         const ustring& signature, const ustring& key_id, const ustring& algorithm,
                                         const ustring& key_size, const ustring& hash_algorithm)
    : version_(version), serial_(serial), cids_(cids), client_ip_(client_ip), server_ip_(server_ip), from_(valid_from),
      until_(valid_until), payload_version_(payload_version), sessionid_(sessionid), kmoid_(kmoid), path_(path),
      overtime_(overtime), signer_id_(signer_id), signature_(signature), key_id_(key_id), algorithm_(algorithm),
      key_size_(key_size), hash_algorithm_(hash_algorithm) {
    parse_privilege_text(permissions, permissions_);
    valid_ = wellformed_ = isvalid();
}

bool securesessionticket::isvalid() const {
    const char* bad = nullptr;
    if (version_ != 2)
        bad = "bad session ticket version";
    else if (payload_version_ != 1)
        bad = "bad quendel payload version";
    else if (sessionid_ == 0)
        bad = "bad sessionid";
    else if (cids_.cid().empty())
        bad = "bad clientid";
    else if (path_.empty() || !path_.is_valid_account_path())
        bad = "bad path";
    else if (from_ > timeutil::now64())
        bad = "bad start time";
    else if (until_ < from_)
        bad = "bad end time";
    if (bad == nullptr) return true;
    debug::log(debug::current(), "securesessionticket::isvalid %s", bad);
    return false;
}

bool securesessionticket::isvalid(const tkmoid& server) const {
    int64_t number = static_cast<int64_t>(server.createtime);  // unsigned: creation times pass 2^31 in 2038
    if (number != kmoid_) {
        debug::log(debug::current(), "securesessionticket::isvalid bad kmoid %s does not match %lld", server.image().c_str(),
                   static_cast<long long>(kmoid_));
        return false;
    }
    return valid_;
}

void securesessionticket::install() {
    xml_message::ticket_reader = [](const ustring& text) { return securesessionticket(text).wellformed(); };
    client_identity::secure_ticket = [](const ustring& text, uint64_t& session_id) {
        securesessionticket t(text);
        if (!t.wellformed()) return false;
        session_id = t.sessionid();
        return true;
    };
}
