#include "flags/flags_account.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/log_capture.h"
#include "util/backuptype.h"

namespace {

struct table : flags_account {
    table() {
        exit_on_error = false;
        exit_after_help = false;
    }
    void print_line(const ustring& text) override { lines.push_back(text.to_std_string()); }
    void parse(std::vector<const char*> args) {
        args.insert(args.begin(), "prog");
        parse_command_line(static_cast<int>(args.size()), args.data(), ustring());
    }
    std::vector<std::string> lines;
};

TEST(FlagsAccount, AccountDerivedFromTheUserId) {
    log_capture log;
    struct account_case {
        const char* id;
        const char* password;
        const char* account;  // given
        bool ok;
        const char* result;   // the account afterwards
        const char* line;
    } cases[] = {
        {"user", "pw", "", false, "", "missing account flag"},
        {"user@DOM", "pw", "", true, "DOM", "new ID and Account flag values"},
        {"user@DOM/HOME", "pw", "", true, "DOM/HOME", "--acnt=DOM/HOME"},
        {"user@/HOME", "pw", "", true, "/HOME", "domain=\"\", account=\"/HOME\""},
        {"user@default/HOME", "pw", "", true, "/HOME", nullptr},
        {"user@DOM\\\\HOME\\SUB", "pw", "", true, "DOM/HOME/SUB", nullptr},
        {"user@DOM/", "pw", "", true, "DOM", nullptr},
        {"anything", "pw", "GIVEN", true, "GIVEN", nullptr},
        {"user@DOM", "", "", false, "", "missing id or ap flag"},
    };
    for (const account_case& c : cases) {
        table t;
        log.clear();
        t.id = c.id;
        t.password = c.password;
        t.account = c.account;
        EXPECT_EQ(t.verify_required_acnt_flags(), c.ok) << c.id;
        EXPECT_EQ(t.account.to_std_string(), c.result) << c.id;
        EXPECT_EQ(t.id.to_std_string(), c.id) << "the id is never rewritten";
        if (c.line != nullptr) {
            EXPECT_EQ(log.count(c.line), 1) << c.id;
        }
        EXPECT_EQ(t.is_given("acnt"), c.ok && *c.account == 0) << c.id;
    }
}

TEST(FlagsAccount, AliasesListsAndBackupType) {
    log_capture quiet;
    table t;
    t.parse({"--ap=s3cret", "--acnt=A/B", "--retentiontype=daily,weekly", "--backup-type=Level0_Full",
             "--expires=WEEKS=2"});
    EXPECT_EQ(t.password.to_std_string(), "s3cret");
    EXPECT_EQ(t.account.to_std_string(), "A/B");
    EXPECT_EQ(t.retention_type.size(), 2);
    EXPECT_EQ(t.backup_type, backuptype::level0_full);
    EXPECT_EQ(t.expires, 14u);
    EXPECT_EQ(t.error_count, 0);
    EXPECT_TRUE(t.may_be_secret("pswd"));
    EXPECT_TRUE(t.may_be_secret("catalog-password"));
    t.parse({"--backup-type=sometimes"});
    EXPECT_EQ(t.error_count, 1);
    EXPECT_EQ(t.backup_type, backuptype::level0_full) << "a refused type keeps the value";
}

}  // namespace
