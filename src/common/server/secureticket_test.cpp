#include "server/secureticket.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "flags/identity.h"
#include "platform/uclock.h"
#include "server/privileges.h"
#include "server/xml_message.h"
#include "testing/log_capture.h"

namespace {

// A ticket text from attribute values; a value of "-" leaves the attribute out.
struct ticket_parts {
    std::map<std::string, std::string> v = {
        {"version", "2"},          {"serial_number", "17"},       {"client_id", "c-1"},
        {"client_ip", "10.0.0.1"}, {"server_ip", "10.0.0.2"},     {"valid_time_start", "1000"},
        {"valid_time_end", "4600"}, {"pversion", "1"},            {"id", "123456789012"},
        {"kmo_id", "4294967295"},  {"path", "\\acct\\client"},     {"permissions", "enabled,read,backup"},
        {"overtime", "true"},      {"signer_id", "ms"},           {"signature", "SIGNATUREBYTES"},
        {"auth_key_id", "k"},      {"auth_algorithm", "rsa"},     {"auth_key_size", "2048"},
        {"hash_algorithm", "sha256"}};
    bool signature_metadata = true;

    std::string attr(const char* xmlname, const char* key) const {
        const std::string& x = v.at(key);
        return x == "-" ? "" : std::string(" ") + xmlname + "=\"" + x + "\"";
    }
    std::string text() const {
        std::string t = "<secure_st_connection" + attr("version", "version") + ">";
        t += "<session_ticket" + attr("serial_number", "serial_number") + attr("client_id", "client_id") +
             attr("client_ip", "client_ip") + attr("server_ip", "server_ip") +
             attr("valid_time_start", "valid_time_start") + attr("valid_time_end", "valid_time_end") + " extra=\"x\"/>";
        t += "<payload><quendel_payload" + attr("version", "pversion") + attr("id", "id") + attr("kmo_id", "kmo_id") +
             attr("path", "path") + attr("permissions", "permissions") + attr("overtime", "overtime") + "/></payload>";
        t += "<signatures>";
        if (signature_metadata)
            t += "<signature_metadata" + attr("signer_id", "signer_id") + attr("signature", "signature") +
                 attr("auth_key_id", "auth_key_id") + attr("auth_algorithm", "auth_algorithm") +
                 attr("auth_key_size", "auth_key_size") + attr("hash_algorithm", "hash_algorithm") + "/>";
        t += "</signatures><unknown/></secure_st_connection>";
        return t;
    }
};

class SecureTicket : public ::testing::Test {
protected:
    void SetUp() override {
        uclock::use_stepped();
        uclock::set_wall(int64_t(5000) * uclock::ns_per_sec);
    }
    void TearDown() override { uclock::reset(); }
    log_capture log;
};

TEST_F(SecureTicket, ReadsEveryFieldOfAGoodTicket) {
    ticket_parts p;
    securesessionticket t{ustring(p.text().c_str())};
    EXPECT_TRUE(t.wellformed());
    EXPECT_TRUE(t.valid());
    EXPECT_EQ(t.version(), 2u);
    EXPECT_EQ(t.serial(), 17u);
    EXPECT_STREQ(t.cids().cid().c_str(), "c-1");
    EXPECT_STREQ(t.server_ip().c_str(), "10.0.0.2");
    EXPECT_EQ(t.valid_from(), 1000);
    EXPECT_EQ(t.valid_until(), 4600);
    EXPECT_EQ(t.sessionid(), 123456789012ull);
    EXPECT_EQ(t.kmoid(), 4294967295ll);
    EXPECT_STREQ(t.path().c_str(), "/acct/client");
    EXPECT_EQ(t.permissions(), privflags::enabled | privflags::read | privflags::backup);
    EXPECT_TRUE(t.overtime());
    EXPECT_STREQ(t.signature().c_str(), "SIGNATUREBYTES");
    // kmo_id 4294967295 is the server numbered 0xFFFFFFFF, not one whose number reads -1.
    EXPECT_TRUE(t.isvalid(tkmoid(0xFFFFFFFFu, tmacaddr::zero())));
    EXPECT_FALSE(t.isvalid(tkmoid(5, tmacaddr::zero())));
    for (const std::string& l : log.lines()) EXPECT_EQ(l.find("SIGNATUREBYTES"), std::string::npos) << l;
}

TEST_F(SecureTicket, MissingPartsAreNotWellFormed) {
    struct {
        const char* key;
        const char* value;
        const char* line;
    } cases[] = {
        {"client_ip", "-", "securesessionticket::element_complete client_ip attribute is missing"},
        {"version", "-", "securesessionticket::securesessionticket version attribute is missing"},
        {"hash_algorithm", "-", "securesessionticket::element_complete hash_algorithm attribute is missing"},
    };
    for (const auto& c : cases) {
        ticket_parts p;
        p.v[c.key] = c.value;
        log.clear();
        securesessionticket t{ustring(p.text().c_str())};
        EXPECT_FALSE(t.wellformed()) << c.key;
        EXPECT_FALSE(t.valid()) << c.key;
        EXPECT_EQ(log.count(c.line), 1) << c.key;
    }
    ticket_parts p;
    p.signature_metadata = false;
    securesessionticket t{ustring(p.text().c_str())};
    EXPECT_FALSE(t.wellformed());
    EXPECT_EQ(log.count("securesessionticket::securesessionticket signature_metadata element is missing"), 1);
    securesessionticket other{ustring("<other/>")};
    EXPECT_FALSE(other.wellformed());
    EXPECT_EQ(log.count("root element is other not secure_st_connection"), 1);
    EXPECT_FALSE(securesessionticket(ustring("<secure_st_connection")).wellformed());
}

TEST_F(SecureTicket, ValidityRules) {
    struct {
        const char* key;
        const char* value;
        const char* failure;  // null: valid
    } cases[] = {
        {"version", "3", "bad session ticket version"},
        {"version", "abc", "bad session ticket version"},
        {"pversion", "2", "bad quendel payload version"},
        {"id", "0", "bad sessionid"},
        {"id", "18446744073709551616", "bad sessionid"},  // overflows 64 bits: not a number
        {"client_id", "", "bad clientid"},
        {"path", "/a b", "bad path"},
        {"path", "/a[b", "bad path"},
        {"path", "/a{b", "bad path"},
        {"valid_time_start", "5001", "bad start time"},
        {"valid_time_end", "999", "bad end time"},
        {"valid_time_end", "1000", nullptr},
        {"valid_time_end", "1500", nullptr},  // a window in the past is still valid here
    };
    for (const auto& c : cases) {
        ticket_parts p;
        p.v[c.key] = c.value;
        log.clear();
        securesessionticket t{ustring(p.text().c_str())};
        EXPECT_TRUE(t.wellformed()) << c.key << "=" << c.value;
        EXPECT_EQ(t.valid(), c.failure == nullptr) << c.key << "=" << c.value;
        if (c.failure != nullptr) {
            EXPECT_EQ(log.count(std::string("securesessionticket::isvalid ") + c.failure), 1) << c.key << "=" << c.value;
        }
    }
}

TEST_F(SecureTicket, StartTimeRuleUsesSixtyFourBitNow) {
    uclock::set_wall(int64_t(4102444800) * uclock::ns_per_sec);  // 2100: now32 would be -1
    ticket_parts p;
    p.v["valid_time_start"] = "4000000000";
    p.v["valid_time_end"] = "4000003600";
    EXPECT_TRUE(securesessionticket(ustring(p.text().c_str())).valid());
}

TEST_F(SecureTicket, InstalledForTheXmlReaderAndTheFlags) {
    ASSERT_NE(xml_message::ticket_reader, nullptr);
    ASSERT_NE(client_identity::secure_ticket, nullptr);
    ticket_parts p;
    uint64_t id = 0;
    EXPECT_TRUE(client_identity::secure_ticket(ustring(p.text().c_str()), id));
    EXPECT_EQ(id, 123456789012ull);
    p.v["client_ip"] = "-";
    EXPECT_FALSE(xml_message::ticket_reader(ustring(p.text().c_str())));
}

TEST(Privileges, TextBothWays) {
    EXPECT_STREQ(privilege_text(0x1 | 0x4 | 0x10 | 0x2).c_str(), "enabled,read,superuser");
    uint32_t w = 0;
    EXPECT_TRUE(parse_privilege_text(ustring(" Read ,enabled,,opt2"), w));
    EXPECT_EQ(w, privflags::read | privflags::enabled | privflags::opt2);
    EXPECT_FALSE(parse_privilege_text(ustring("read,bogus"), w));
    EXPECT_EQ(w, privflags::read);
}

}  // namespace
