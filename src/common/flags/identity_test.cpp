#include "flags/identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "flags/uapp.h"
#include "host/winpath.h"
#include "testing/log_capture.h"

namespace {

namespace fs = std::filesystem;

// A temporary C: drive; paths in the tests are in Windows form below it.
class Identity : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qvidXXXXXX";
        root_ = mkdtemp(tmpl);
        winpath::set_drive_c(root_);
        fs::create_directories(root_ + "/var");
        channel_modes::set_class_level(3, 9);
    }
    void TearDown() override {
        winpath::set_drive_c("");
        channel_modes::reset();
        fs::remove_all(root_);
    }
    void put(const std::string& rel, const std::string& text) {
        std::ofstream(root_ + "/" + rel, std::ios::binary) << text;
    }
    std::string get(const std::string& rel) {
        std::ifstream in(root_ + "/" + rel, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    unsigned mode(const std::string& rel) {
        struct stat st{};
        EXPECT_EQ(stat((root_ + "/" + rel).c_str(), &st), 0);
        return st.st_mode & 0777;
    }
    bool logged(const std::string& text) { return log_.count(text) > 0; }

    std::string root_;
    log_capture log_;
};

TEST_F(Identity, CidFileRoundTripIsPrivate) {
    put("var/cid.bin", "old");
    chmod((root_ + "/var/cid.bin").c_str(), 0644);
    ASSERT_TRUE(client_identity::write_cid("srv1", "0a1b2c", "C:\\var", "ff01"));
    EXPECT_EQ(get("var/cid.bin"), "srv1\r\n0a1b2c\r\nff01\r\n");
    EXPECT_EQ(mode("var/cid.bin"), 0600u);

    ustring server, cid, sid;
    ASSERT_TRUE(client_identity::read_cid("C:\\var", server, cid, sid));
    EXPECT_STREQ(server.c_str(), "srv1");
    EXPECT_STREQ(cid.c_str(), "0a1b2c");
    EXPECT_STREQ(sid.c_str(), "ff01");

    ustring given = "explicit";
    ASSERT_TRUE(client_identity::read_cid("C:\\var", given, cid, sid));
    EXPECT_STREQ(given.c_str(), "explicit");
}

TEST_F(Identity, CidFileForms) {
    struct {
        const char* text;
        bool ok;
        const char* server;
        const char* cid;
        const char* sid;
    } cases[] = {
        {"0a1b2c\n", true, "", "0a1b2c", ""},
        {"# comment\n\n  srv1  \r\n0a1b2c # trailing\n\nff01\n", true, "srv1", "0a1b2c", "ff01"},
        {"srv1\n0a1g2c\nff01\n", false, "srv1", "0a1g2c", "ff01"},
        {"srv 1\n0a1b2c\n", false, "srv 1", "0a1b2c", ""},
        {"srv1\n0a1b2c\nxyz\n", false, "srv1", "0a1b2c", "xyz"},
        {"", false, "", "", ""},
    };
    for (const auto& c : cases) {
        put("var/cid.bin", c.text);
        ustring server, cid = "old", sid = "old";
        log_.clear();
        EXPECT_EQ(client_identity::read_cid("C:\\var", server, cid, sid), c.ok) << c.text;
        EXPECT_STREQ(server.c_str(), c.server) << c.text;
        EXPECT_STREQ(cid.c_str(), c.cid) << c.text;
        EXPECT_STREQ(sid.c_str(), c.sid) << c.text;
        EXPECT_EQ(logged("Corrupted local CID"), !c.ok) << c.text;
    }
    fs::remove(root_ + "/var/cid.bin");
    ustring server, cid, sid;
    EXPECT_FALSE(client_identity::read_cid("C:\\var", server, cid, sid));
    EXPECT_TRUE(logged("Unable to open CID file C:\\var\\cid.bin"));
}

const char* const hash40 = "0123456789abcdef0123456789abcdef01234567";

TEST_F(Identity, TicketFileIsPrivateAndNeverLogged) {
    const char* ticket = "<session-ticket id=\"42\" secret=\"s3cr3t-value\"/>";
    ASSERT_TRUE(client_identity::write_ticket("C:\\var\\t.tkt", ticket, hash40));
    EXPECT_EQ(get("var/t.tkt"), std::string(ticket) + "\r\n" + hash40);
    EXPECT_EQ(mode("var/t.tkt"), 0600u);

    ustring t, h;
    uint64_t id = 7;
    ASSERT_TRUE(client_identity::read_ticket("C:\\var\\t.tkt", t, h, id, false));
    EXPECT_STREQ(t.c_str(), ticket);
    EXPECT_STREQ(h.c_str(), hash40);
    EXPECT_EQ(id, 42u);

    id = 7;
    ASSERT_TRUE(client_identity::read_ticket("C:\\var\\t.tkt", t, h, id, true));
    EXPECT_EQ(id, 7u);
    for (const std::string& line : log_.lines()) {
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
        EXPECT_EQ(line.find(hash40), std::string::npos) << line;
    }
    EXPECT_FALSE(client_identity::write_ticket("C:\\missing\\dir\\t.tkt", ticket, hash40));
    EXPECT_TRUE(logged("Cannot write ticket to disk file 'C:\\missing\\dir\\t.tkt'"));
}

TEST_F(Identity, TicketSources) {
    ustring t, h;
    uint64_t id = 0;
    // Base64 of <session-ticket id="42"/>
    ASSERT_TRUE(client_identity::read_ticket("@PHNlc3Npb24tdGlja2V0IGlkPSI0MiIvPg==", t, h, id, false));
    EXPECT_STREQ(t.c_str(), "<session-ticket id=\"42\"/>");
    EXPECT_EQ(id, 42u);

    EXPECT_FALSE(client_identity::read_ticket("@!!!!", t, h, id, false));
    EXPECT_TRUE(logged("Session ticket is not in a valed base64 format."));

    h = hash40;
    id = 0;
    ASSERT_TRUE(client_identity::read_ticket("<session-ticket id=\"9\"/>", t, h, id, false));
    EXPECT_EQ(id, 9u);
    EXPECT_STREQ(h.c_str(), hash40);

    // "<" followed by another word is a file path (which does not exist here).
    h.clear();
    EXPECT_FALSE(client_identity::read_ticket("<other>", t, h, id, false));
    EXPECT_TRUE(logged("Cannot read ticket from disk file '<other>'"));

    put("var/short.tkt", std::string("<session-ticket id=\"1\"/>\n") + std::string(39, 'a'));
    EXPECT_FALSE(client_identity::read_ticket("C:\\var\\short.tkt", t, h, id, false));
    EXPECT_TRUE(logged("Wrong hash size=39"));

    put("var/only.tkt", "<session-ticket id=\"x1\"/>\n");
    id = 5;
    EXPECT_TRUE(client_identity::read_ticket("C:\\var\\only.tkt", t, h, id, false));
    EXPECT_EQ(id, 0u);
    EXPECT_TRUE(h.empty());

    put("var/bad.tkt", "<session-ticket id=\"1\" <<< secret-part\n");
    EXPECT_FALSE(client_identity::read_ticket("C:\\var\\bad.tkt", t, h, id, false));
    EXPECT_TRUE(logged("malformed (read from 'C:\\var\\bad.tkt')"));
    EXPECT_FALSE(logged("secret-part"));
}

TEST_F(Identity, SecureTicketsNeedTheServerLayersParser) {
    const std::string secure = "<secure_st_connection session=\"77\"/>";
    put("var/secure.tkt", secure + "\n");
    ustring t, h;
    uint64_t id = 5;
    // Well-formed, yet nothing here can check it: refused from every source, the id untouched.
    const client_identity::secure_ticket_parser installed = client_identity::secure_ticket;
    client_identity::secure_ticket = nullptr;
    for (const char* source : {secure.c_str(), "C:\\var\\secure.tkt"}) {
        EXPECT_FALSE(client_identity::read_ticket(source, t, h, id, false)) << source;
        EXPECT_EQ(id, 5u);
    }
    EXPECT_TRUE(logged("A secure session ticket cannot be checked by this program"));

    // Once installed, the parser decides and gives the session identifier.
    client_identity::secure_ticket = [](const ustring& ticket, uint64_t& session) {
        if (ticket.find("session=\"77\"") < 0) return false;
        session = 77;
        return true;
    };
    EXPECT_TRUE(client_identity::read_ticket(secure.c_str(), t, h, id, false));
    EXPECT_EQ(id, 77u);
    EXPECT_FALSE(client_identity::read_ticket("<secure_st_connection session=\"1\"/>", t, h, id, false));
    client_identity::secure_ticket = installed;
}

}  // namespace
