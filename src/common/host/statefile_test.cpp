#include "host/statefile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "host/shadowcopies.h"
#include "platform/wintypes.h"
#include "testing/temp_dir.h"
#include "testing/test_host.h"

namespace {

// Adds one to the number held in the file.
bool increment(const std::string& folder) {
    return host::update_state(folder, "counters/n", [](std::string& text) {
        text = std::to_string((text.empty() ? 0 : std::stoi(text)) + 1);
        return true;
    });
}

TEST(StateFile, ChangesAreSerialisedAcrossThreadsAndProcesses) {
    temp_dir t;
    constexpr int per_worker = 20;
    std::vector<pid_t> children;
    for (int p = 0; p < 3; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < per_worker; ++i) ok = increment(t.path()) && ok;
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    std::vector<std::thread> threads;
    for (int th = 0; th < 3; ++th)
        threads.emplace_back([&] {
            for (int i = 0; i < per_worker; ++i) EXPECT_TRUE(increment(t.path()));
        });
    for (std::thread& th : threads) th.join();
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string text;
    ASSERT_TRUE(host::read_state(t.path(), "counters/n", text));
    EXPECT_EQ(text, std::to_string(6 * per_worker));
    // Nothing but the file and its lock file is left behind.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(t.file("state/counters"))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"n", "n.lock"}));
}

TEST(StateFile, DeclinedChangesAndRefusedNames) {
    temp_dir t;
    ASSERT_TRUE(host::update_state(t.path(), "a.xml", [](std::string& s) {
        s = "<a/>";
        return true;
    }));
    ASSERT_TRUE(host::update_state(t.path(), "a.xml", [](std::string& s) {
        s = "half-written";
        return false;
    }));
    std::string text;
    ASSERT_TRUE(host::read_state(t.path(), "a.xml", text));
    EXPECT_EQ(text, "<a/>");

    EXPECT_FALSE(host::read_state(t.path(), "missing.xml", text));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a//b", "."}) {
        EXPECT_FALSE(host::update_state(t.path(), bad, [](std::string&) { return true; })) << bad;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(t.path() + "/x"));
}

TEST(ShadowCopyTable, EntriesAreAddedReplacedAndRemoved) {
    test_host h;
    ASSERT_TRUE(h.ok()) << h.error();
    auto d = host::current();
    EXPECT_TRUE(host::shadow_copies(*d).empty());
    ASSERT_TRUE(host::add_shadow_copy(*d, {1, test_host::guid_c, "snap/set1/c"}));
    ASSERT_TRUE(host::add_shadow_copy(*d, {2, test_host::guid_d, "/abs/snap & \"d\""}));
    ASSERT_TRUE(host::add_shadow_copy(*d, {1, test_host::guid_c, "snap/set2/c"}));
    std::vector<host::shadow_copy> all = host::shadow_copies(*d);
    ASSERT_EQ(all.size(), 2u);
    host::shadow_copy sc;
    ASSERT_TRUE(host::find_shadow_copy(*d, 1, sc));
    EXPECT_EQ(sc.dir, h.path("snap/set2/c"));
    ASSERT_TRUE(host::find_shadow_copy(*d, 2, sc));
    EXPECT_EQ(sc.dir, "/abs/snap & \"d\"");
    EXPECT_EQ(sc.volume_guid, test_host::guid_d);
    EXPECT_TRUE(host::remove_shadow_copy(*d, 1));
    EXPECT_FALSE(host::remove_shadow_copy(*d, 1));
    EXPECT_FALSE(host::find_shadow_copy(*d, 1, sc));
    EXPECT_EQ(h.path("state/shadowcopies.xml").empty(), false);

    // The built-in host has no folder to keep state in.
    EXPECT_FALSE(host::add_shadow_copy(*host::builtin("/tmp"), {1, test_host::guid_c, "x"}));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

}  // namespace
