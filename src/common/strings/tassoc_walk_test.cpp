#include "strings/tassoc_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "files/filemem.h"
#include "files/fileref.h"
#include "server/xml_message.h"
#include "strings/tassoc_instances.h"

namespace {

TEST(GenerationWalk, EachPassHandsOutEveryElementOnce) {
    tassoc<scalar<int>, int> t;
    for (int k = 0; k < 10; ++k) t.set(k, k);
    generation_walker<scalar<int>, int> w(t);

    std::multiset<int> seen;
    bool added = false;
    unsigned n = w.pass([&](const scalar<int>& k, int v) {
        seen.insert(k);
        if (!added) {
            added = true;
            t.set(100, 100);  // added during the pass: handed out in it
            t.set(k, v + 1);  // replaced after being handed out: not again
        }
    });
    EXPECT_EQ(n, 11u);
    EXPECT_EQ(seen.size(), 11u);
    EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), 11u);
    EXPECT_EQ(w.generation(), 1);

    // Elements removed before the walk reaches them are not handed out.
    t.remove(100);
    EXPECT_EQ(w.pass([](const scalar<int>&, int) {}), 10u);
    EXPECT_EQ(w.generation(), 2);
}

TEST(Drain, EmptiesTheTableHandingEveryElementOut) {
    tassoc<ustring, ustring> t(3);
    for (const char* k : {"a", "b", "c", "d", "e"}) t.set(k, ustring(k) + "!");
    std::set<std::string> got;
    EXPECT_EQ(drain(t, [&](const ustring& k, const ustring& v) {
                  EXPECT_EQ(v.to_std_string(), k.to_std_string() + "!");
                  got.insert(k.to_std_string());
              }),
              5u);
    EXPECT_EQ(got.size(), 5u);
    EXPECT_EQ(t.count, 0u);
    EXPECT_EQ(drain(t, [](const ustring&, const ustring&) { FAIL(); }), 0u);
}

TEST(Drain, WhileAnotherThreadAddsEveryElementIsDrainedOnce) {
    tassoc<scalar<int>, int> t(64);
    constexpr int n = 20000;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int k = 0; k < n; ++k) t.set(k, k);
        done = true;
    });
    std::vector<char> seen(n, 0);
    unsigned total = 0;
    auto take = [&](const scalar<int>& k, int v) {
        EXPECT_EQ(static_cast<int>(k), v);
        ++seen[static_cast<size_t>(static_cast<int>(k))];
    };
    while (!done) total += drain(t, take);
    producer.join();
    total += drain(t, take);  // whatever came after the last empty call
    EXPECT_EQ(total, static_cast<unsigned>(n));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), n);
    EXPECT_EQ(t.count, 0u);
}

// A file handle as dumpcallback uses it: appends go to a shared text.
struct text_file {
    std::string* out;
    void append_string(const ustring& s) const { out->append(s.c_str(), static_cast<size_t>(s.bytelength())); }
};

TEST(Dumpcallback, WritesOneLinePerAccount) {
    struct row {
        int id;
        const char* name;
        const char* line;
    } rows[] = {{1001, "backup", "1001:backup\n"}, {1001, "", "1001:\n"}, {-2, "nobody", "-2:nobody\n"}};
    for (const row& r : rows) {
        tassoc<scalar<int>, ustring> accounts;
        accounts.set(r.id, r.name);
        std::string text;
        dumpcallback<text_file> cb(text_file{&text});
        EXPECT_EQ(accounts.foreach(cb), 1u);
        EXPECT_EQ(text, r.line);
    }

    // Several accounts: lines in the visitor walk's order (32 buckets: ids 2, 1, 0 in that order).
    tassoc<scalar<int>, ustring> accounts;
    for (int id : {0, 1, 2}) accounts.set(id, ustring::from_int(id * 10));
    std::string text;
    dumpcallback<text_file> cb(text_file{&text});
    accounts.foreach(cb);
    EXPECT_EQ(text, "2:20\n1:10\n0:0\n");
}

TEST(Dumpcallback, IntoAMemoryFile) {
    tassoc<scalar<int>, ustring> accounts;
    accounts.set(1001, "backup");
    accounts.set(0, "root");
    fileref out;
    {
        fileref list;
        list.attach(new filelist(0));
        dumpcallback<fileref> cb(list);
        EXPECT_EQ(accounts.foreach(cb), 2u);
        out = cb.file;  // the copy keeps the file when the visitor goes
    }
    EXPECT_EQ(ustring(out).to_std_string(), "1001:backup\n0:root\n");
}

TEST(Associter, OnXmlElements) {
    xml_messagep disk = new xml_message(ustring("item"));
    disk->set("type", "disk");
    disk->set("label", "A&B");  // stored as an entity, compared decoded
    tassoc<ustring, ustring> wanted;
    wanted.set("TYPE", "Disk");
    wanted.set("label", "a&b");
    associter<xml_messagep> yes(disk);
    wanted.foreach(yes);
    EXPECT_TRUE(yes.matching);

    wanted.set("size", "1");
    associter<xml_messagep> no(disk);
    wanted.foreach(no);
    EXPECT_FALSE(no.matching);

    xml_messagep none;
    associter<xml_messagep> empty(none);
    wanted.foreach(empty);
    EXPECT_FALSE(empty.matching);
}

// An element as associter reads it: its attribute table and the decoded value of one attribute.
struct fake_element {
    tassoc<ustring, ustring> attrs;
    bool contains(const ustring& name) { return attrs.contains(name); }
    ustring getattr(const ustring& name) { return attrs.get(name); }
};

bool matches(fake_element* candidate, std::initializer_list<std::pair<const char*, const char*>> wanted) {
    tassoc<ustring, ustring> w;
    for (const auto& [name, value] : wanted) w.set(name, value);
    associter<fake_element*> it(candidate);
    w.foreach(it);
    return it.matching;
}

TEST(Associter, MatchesWantedAttributesIgnoringCase) {
    fake_element disk;
    disk.attrs.set("type", "disk");
    disk.attrs.set("name", "C:");
    EXPECT_TRUE(matches(&disk, {{"Type", "Disk"}}));
    EXPECT_TRUE(matches(&disk, {{"type", "disk"}, {"name", "c:"}}));
    EXPECT_FALSE(matches(&disk, {{"type", "volume"}}));
    EXPECT_FALSE(matches(&disk, {{"type", "disk"}, {"size", "1"}}));  // lacks one
    EXPECT_TRUE(matches(&disk, {}));                                   // nothing wanted
    EXPECT_FALSE(matches(nullptr, {{"type", "disk"}}));               // empty holder
    EXPECT_TRUE(matches(nullptr, {}));

    // Once false, a later matching attribute does not make it true again (one bucket: the
    // newest wanted attribute is visited first).
    tassoc<ustring, ustring> w(1);
    w.set("name", "C:");
    w.set("type", "volume");
    fake_element* candidate = &disk;
    associter<fake_element*> it(candidate);
    EXPECT_EQ(w.foreach(it), 2u);
    EXPECT_FALSE(it.matching);
}

}  // namespace
