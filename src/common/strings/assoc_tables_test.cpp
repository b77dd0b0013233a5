#include "strings/assoc_tables.h"

#include <gtest/gtest.h>

#include <string>

#include "files/filemem.h"
#include "files/fileref.h"
#include "testing/log_capture.h"

namespace {

TEST(assoc_tables, construction_parameters) {
    terrormap t;
    EXPECT_EQ(t.bucket_count(), 4001u);
    EXPECT_FALSE(t.locked());
    errorcountmaptype e;
    EXPECT_EQ(e.bucket_count(), 32u);
    EXPECT_TRUE(e.locked());
    dumpdirtable d(7);
    EXPECT_EQ(d.bucket_count(), 7u);
    EXPECT_FALSE(d.locked());
    seentab s;
    int old = 0;
    baseflag* f = reinterpret_cast<baseflag*>(&old);
    EXPECT_TRUE(s.insert(f, 1, old));
    EXPECT_FALSE(s.insert(f, 1, old));  // a flag reachable under two names is listed once
}

TEST(assoc_tables, dumpdirtable_keys_respect_letter_case) {
    dumpdirtable d(1);  // one bucket: both keys share it
    d.set("Readme", 1);
    d.set("README", 2);
    EXPECT_EQ(d.count, 2u);
    EXPECT_EQ(d.get("Readme"), 1);
    EXPECT_EQ(d.get("README"), 2);
    EXPECT_FALSE(d.contains("readme"));
    EXPECT_TRUE(d.remove("README"));
    EXPECT_EQ(d.get("Readme"), 1);

    casekeyed_assoc<void*> views(32);  // pointer values: clearing frees only the keys
    int a = 0, b = 0;
    views.set("Dir", &a);
    views.set("dir", &b);
    EXPECT_EQ(views.get("Dir"), &a);
    EXPECT_EQ(views.get("dir"), &b);
    views.clear();
}

// An element as the dedup engine's table sees it.
struct fake_elem {
    int msgkind;
};
using fakeassoc = nsKroLib::asyncassoc_t<fake_elem*>;

struct counts_of {
    int32_t k[5];
};
counts_of counts(fakeassoc& a) {
    counts_of c{};
    for (int i = 0; i < 5; ++i) c.k[i] = a.count_of(i);
    return c;
}

TEST(asyncassoc, counts_follow_every_change_of_the_table) {
    fake_elem one1{1}, two1{1}, three1{1}, four1{1}, k3{3};
    fakeassoc a;
    a.set(10, &one1);
    a.set(11, &two1);
    a.set(12, &three1);
    EXPECT_EQ(a.count_of(1), 3);
    EXPECT_TRUE(a.remove(11));
    EXPECT_EQ(a.count_of(1), 2);
    EXPECT_FALSE(a.remove(11));
    EXPECT_EQ(a.count_of(1), 2);

    // Replacing an element moves the count from the old kind to the new one.
    a.set(10, &four1);
    EXPECT_EQ(a.count_of(1), 2);
    a.set(10, &k3);
    EXPECT_EQ(a.count_of(1), 1);
    EXPECT_EQ(a.count_of(3), 1);

    fake_elem* existing = nullptr;
    EXPECT_TRUE(a.insert(20, &one1, existing));
    EXPECT_FALSE(a.insert(20, &k3, existing));
    EXPECT_EQ(existing, &one1);
    EXPECT_EQ(a.count_of(1), 2);
    EXPECT_EQ(a.count_of(3), 1);

    scalar<unsigned int> id;
    fake_elem* v = nullptr;
    ASSERT_TRUE(a.pop(id, v));
    EXPECT_EQ(a.count_of(v->msgkind), v->msgkind == 1 ? 1 : 0);
    EXPECT_EQ(a.count_of(1) + a.count_of(3), static_cast<int32_t>(a.count.load()));

    a.clear();
    for (int k = 0; k < 5; ++k) EXPECT_EQ(a.count_of(k), 0);
}

struct purge_kind3 : fakeassoc {
    bool purgeable(void*, const scalar<unsigned int>&, fake_elem* const& v) override { return v->msgkind == 3; }
};

TEST(asyncassoc, purge_lowers_the_counts_of_what_it_removed) {
    fake_elem a1{1}, b3{3}, c3{3};
    purge_kind3 t;
    t.set(1, &a1);
    t.set(2, &b3);
    t.set(3, &c3);
    EXPECT_EQ(t.purge(nullptr), 2u);
    EXPECT_EQ(t.count_of(3), 0);
    EXPECT_EQ(t.count_of(1), 1);
    t.set(4, &b3);
    unsigned removed = 0;
    for (uint32_t i = 0; i < t.bucket_count(); ++i) removed += t.purge_bucket(nullptr, -1);
    EXPECT_EQ(removed, 1u);
    EXPECT_EQ(t.count_of(3), 0);
}

TEST(asyncassoc, kinds_out_of_range_are_reported_and_counted_nowhere) {
    log_capture log;
    fake_elem bad{7}, neg{-1}, ok{0};
    fakeassoc a;
    a.set(1, &bad);
    a.set(2, &neg);
    a.set(3, nullptr);
    a.set(4, &ok);
    EXPECT_EQ(log.count("val->msgkind >= 0 && val->msgkind < asyncelem::numkinds"), 3);
    EXPECT_EQ(a.count, 4u);
    EXPECT_EQ(counts(a).k[0], 1);
    for (int k = 1; k < 5; ++k) EXPECT_EQ(a.count_of(k), 0);
    EXPECT_TRUE(a.remove(1));
    EXPECT_EQ(log.count("oldtype->msgkind >= 0"), 1);
    EXPECT_EQ(a.count_of(0), 1);
}

struct test_ids : associd {
    ustring resolve(int32_t id) override { return ustring::format("acct%d", id); }
};

TEST(associd, remember_enter_and_names) {
    test_ids t;
    t.enter(5, "five");
    t.enter(5, "other");  // a known id keeps its name
    t.remember(5);
    t.remember(6);
    EXPECT_EQ(t.getname(5), "five");
    EXPECT_EQ(t.getname(6), "acct6");
    EXPECT_TRUE(t.getname(7).empty());
    log_capture log;
    t.clear();
    EXPECT_EQ(t.ids.count, 0u);
    EXPECT_EQ(log.count("associd::clear: clearing all entries"), 1);
}

TEST(associd, file_form_round_trips_and_keeps_known_ids) {
    fileref f;
    f.attach(new filelist(0));
    f.append_string("100:alpha\n\n200\nx:beta\n100:gamma\n");
    test_ids t;
    EXPECT_TRUE(t.from_file(f));
    EXPECT_EQ(t.ids.count, 3u);
    EXPECT_EQ(t.getname(100), "alpha");
    EXPECT_TRUE(t.ids.contains(200));
    EXPECT_TRUE(t.getname(200).empty());
    EXPECT_EQ(t.getname(0), "beta");

    fileref out = t.to_file();
    std::string text(ustring(out).c_str());
    EXPECT_NE(text.find("100:alpha\n"), std::string::npos);
    EXPECT_NE(text.find("200:\n"), std::string::npos);
    EXPECT_NE(text.find("0:beta\n"), std::string::npos);
    test_ids back;
    back.from_file(out);
    EXPECT_EQ(back.ids.count, 3u);
    EXPECT_EQ(back.getname(100), "alpha");
}

TEST(associd, shared_objects_cannot_resolve) {
    userid* u = userid::shared();
    EXPECT_EQ(u, userid::shared());
    EXPECT_NE(static_cast<associd*>(u), static_cast<associd*>(groupid::shared()));
    log_capture log;
    u->remember(4242);
    EXPECT_TRUE(u->ids.contains(4242));
    EXPECT_TRUE(u->getname(4242).empty());
    EXPECT_EQ(log.count("false"), 1);
    u->ids.remove(4242);
}

}  // namespace
