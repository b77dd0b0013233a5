// securesessionticket: a secure session ticket, the signed XML document ("secure_st_connection")
// that the management server issues for one client session.
//
// Reading a ticket text checks that every element and attribute is present (well-formed), converts
// the values and applies the validity rules (valid). The signature is kept as text, not verified.
// Nothing throws; failures are trace lines, and neither the ticket text nor its signature is ever
// written to a log. Times are 64-bit seconds; "now" is the process clock's wall time in 64 bits.
//
// install() makes this the reader of secure tickets for the XML reader and the client flags; the
// programs do it at start-up (ticket_linkall.cpp).
#pragma once

#include <cstdint>

#include "flags/pluginid.h"
#include "strings/ustring.h"
#include "util/nodeid.h"

class xml_message;

class securesessionticket {
public:
    securesessionticket() = default;
    explicit securesessionticket(const ustring& text);
    securesessionticket(uint32_t version, uint32_t serial, const cidset& cids, const ustring& client_ip,
                        const ustring& server_ip, int64_t valid_from, int64_t valid_until, uint32_t payload_version,
                        uint64_t sessionid, int64_t kmoid, const ustring& path, const ustring& permissions,
                        bool overtime, const ustring& signer_id, const ustring& signature, const ustring& key_id,
                        const ustring& algorithm, const ustring& key_size, const ustring& hash_algorithm);

    bool valid() const { return valid_; }
    bool wellformed() const { return wellformed_; }
    uint32_t version() const { return version_; }
    uint32_t serial() const { return serial_; }
    const cidset& cids() const { return cids_; }
    const ustring& client_ip() const { return client_ip_; }
    const ustring& server_ip() const { return server_ip_; }
    int64_t valid_from() const { return from_; }
    int64_t valid_until() const { return until_; }
    uint32_t payload_version() const { return payload_version_; }
    uint64_t sessionid() const { return sessionid_; }
    int64_t kmoid() const { return kmoid_; }
    const ustring& path() const { return path_; }
    uint32_t permissions() const { return permissions_; }
    bool overtime() const { return overtime_; }
    const ustring& signer_id() const { return signer_id_; }
    const ustring& signature() const { return signature_; }

    // The validity rules; one trace line names the first that fails.
    bool isvalid() const;
    // Valid and issued for this server (its number, unsigned, is the ticket's node).
    bool isvalid(const tkmoid& server) const;
    // The element has all six attributes (checked in order); the first missing one is traced.
    static bool element_complete(xml_message& e, const char* const (&names)[6]);

    // Installs the readers of secure tickets of the XML reader and of the client flags.
    static void install();

private:
    bool valid_ = false;
    bool wellformed_ = false;
    uint32_t version_ = 0;
    uint32_t serial_ = 0;
    cidset cids_;
    ustring client_ip_, server_ip_;
    int64_t from_ = 0, until_ = 0;
    uint32_t payload_version_ = 0;
    uint64_t sessionid_ = 0;
    int64_t kmoid_ = 0;
    ustring path_;
    uint32_t permissions_ = 0;
    bool overtime_ = false;
    ustring signer_id_, signature_, key_id_, algorithm_, key_size_, hash_algorithm_;
};
