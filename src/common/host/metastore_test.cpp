#include "host/metastore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace {

host::meta_key key_of(const std::string& path) {
    int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    host::meta_key k;
    EXPECT_EQ(host::metastore::key_of(fd, k), ERROR_SUCCESS) << path;
    ::close(fd);
    return k;
}

host::meta_record full_record() {
    host::meta_record r;
    r.attributes = 0x27;
    r.creation = 0x01D0000012345678ULL;
    r.security = std::string("\x01\x00\x04\x80", 4) + std::string(16, '\0');
    r.reparse = std::string("\x0c\x00\x00\xa0\x00\x00\x00\x00", 8);
    r.short_name = u"PROGRA~1";
    r.streams.push_back({u"Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\n"});
    r.streams.push_back({u"empty", ""});
    return r;
}

TEST(MetaStore, RecordBytesRoundTripAndDamageIsRefused) {
    const host::meta_record r = full_record();
    const std::string bytes = host::metastore::encode(r);
    host::meta_record back;
    ASSERT_EQ(host::metastore::decode(bytes, back), ERROR_SUCCESS);
    EXPECT_EQ(back.attributes, r.attributes);
    EXPECT_EQ(back.creation, r.creation);
    EXPECT_EQ(back.security, r.security);
    EXPECT_EQ(back.reparse, r.reparse);
    EXPECT_EQ(back.short_name, r.short_name);
    ASSERT_EQ(back.streams.size(), 2u);
    EXPECT_EQ(back.streams[0].name, u"Zone.Identifier");
    EXPECT_EQ(back.streams[0].data, r.streams[0].data);
    EXPECT_NE(back.find_stream(u"zone.identifier"), nullptr);

    // A cut anywhere but between items is refused, never read as a shorter record.
    std::vector<size_t> bounds{8};
    while (bounds.back() < bytes.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + bounds.back() + 4;
        uint64_t len = 0;
        for (int i = 7; i >= 0; --i) len = len << 8 | p[i];
        bounds.push_back(bounds.back() + 12 + len);
    }
    for (size_t n = 0; n < bytes.size(); ++n) {
        host::meta_record cut;
        const bool boundary = std::find(bounds.begin(), bounds.end(), n) != bounds.end();
        EXPECT_EQ(host::metastore::decode(bytes.substr(0, n), cut), boundary ? ERROR_SUCCESS : ERROR_INVALID_DATA) << n;
    }
    host::meta_record bad;
    std::string huge = bytes.substr(0, 8) + std::string("\x03\x00\x00\x00", 4) + std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8) + "x";
    EXPECT_EQ(host::metastore::decode(huge, bad), ERROR_INVALID_DATA);
    std::string odd_name = bytes.substr(0, 8) + std::string("\x05\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00", 12) + "abc";
    EXPECT_EQ(host::metastore::decode(odd_name, bad), ERROR_INVALID_DATA);
    std::string stream_name_past = bytes.substr(0, 8) + std::string("\x06\x00\x00\x00\x06\x00\x00\x00\x00\x00\x00\x00", 12) +
                                   std::string("\x10\x00\x00\x00", 4) + "ab";
    EXPECT_EQ(host::metastore::decode(stream_name_past, bad), ERROR_INVALID_DATA);
    EXPECT_EQ(host::metastore::decode("QVMETA2\n", bad), ERROR_INVALID_DATA);
    // An item of a later form is skipped by its length.
    std::string later = bytes + std::string("\x63\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00", 12) + "zz";
    EXPECT_EQ(host::metastore::decode(later, bad), ERROR_SUCCESS);
    EXPECT_EQ(bad.short_name, u"PROGRA~1");
}

TEST(MetaStore, RecordsFollowTheInodeAcrossLinksAndRenames) {
    temp_dir t;
    const std::string vol = t.file("vol");
    std::filesystem::create_directories(vol);
    std::ofstream(vol + "/a") << "data";
    const host::meta_key k = key_of(vol + "/a");
    ASSERT_EQ(host::metastore::update(vol, k, [](host::meta_record& r) {
                  r.attributes = 2;
                  r.short_name = u"A~1";
                  return true;
              }),
              ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(vol + ".qvmeta"));  // beside the tree, not inside it

    ASSERT_EQ(::link((vol + "/a").c_str(), (vol + "/hard").c_str()), 0);
    std::filesystem::rename(vol + "/a", vol + "/renamed");
    for (const char* name : {"/renamed", "/hard"}) {
        host::meta_record r;
        ASSERT_EQ(host::metastore::load(vol, key_of(vol + name), r), ERROR_SUCCESS);
        EXPECT_EQ(r.attributes, 2u) << name;
        EXPECT_EQ(r.short_name, u"A~1") << name;
    }
    // Another birth time is another file, even on the same inode.
    host::meta_key reborn = k;
    reborn.birth += 1;
    host::meta_record none;
    ASSERT_EQ(host::metastore::load(vol, reborn, none), ERROR_SUCCESS);
    EXPECT_TRUE(none.empty());

    // Emptying a record removes its file; a damaged one is an error, not an empty record.
    ASSERT_EQ(host::metastore::update(vol, k, [](host::meta_record& r) {
                  r = host::meta_record();
                  return true;
              }),
              ERROR_SUCCESS);
    size_t records = 0;
    for (const auto& e : std::filesystem::directory_iterator(vol + ".qvmeta"))
        if (e.path().filename().string()[0] != '.') ++records;
    EXPECT_EQ(records, 0u);
    char name[40];
    std::snprintf(name, sizeof name, "%016llx-%016llx", static_cast<unsigned long long>(k.ino),
                  static_cast<unsigned long long>(k.birth));
    std::ofstream(vol + ".qvmeta/" + name) << "not a record";
    host::meta_record damaged;
    EXPECT_EQ(host::metastore::load(vol, k, damaged), ERROR_INVALID_DATA);
}

TEST(MetaStore, UpdatesAreSerialisedAcrossThreadsAndProcesses) {
    temp_dir t;
    const std::string vol = t.file("vol");
    std::filesystem::create_directories(vol);
    const host::meta_key k{42, 7};
    auto bump = [&]() {
        return host::metastore::update(vol, k, [](host::meta_record& r) {
                   ++r.creation;
                   r.streams.push_back({u"s" + std::u16string(1, static_cast<char16_t>(u'a' + r.streams.size() % 26)),
                                        std::string(100, 'x')});
                   return true;
               }) == ERROR_SUCCESS;
    };
    constexpr int per_worker = 15;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < per_worker; ++i) ok = bump() && ok;
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    std::vector<std::thread> threads;
    for (int th = 0; th < 2; ++th)
        threads.emplace_back([&] {
            for (int i = 0; i < per_worker; ++i) EXPECT_TRUE(bump());
        });
    // A reader without the lock sees whole records only.
    for (int i = 0; i < 200; ++i) {
        host::meta_record r;
        ASSERT_EQ(host::metastore::load(vol, k, r), ERROR_SUCCESS);
        EXPECT_EQ(r.creation, r.streams.size());
    }
    for (auto& th : threads) th.join();
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    host::meta_record r;
    ASSERT_EQ(host::metastore::load(vol, k, r), ERROR_SUCCESS);
    EXPECT_EQ(r.creation, 4u * per_worker);
}

}  // namespace
