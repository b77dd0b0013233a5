#include "flags/flagclasses.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "flags/enumflag.h"
#include "testing/flag_table.h"
#include "testing/log_capture.h"

namespace {

// A flag bound to a variable, owned by a table so that errors have somewhere to go.
struct FlagClasses : ::testing::Test {
    test_flag_table t;
    template <class F, class... A>
    F* make(A&&... a) {
        F* f = new F(std::forward<A>(a)...);
        t.addflag(f);
        return f;
    }
    // Sets the flag and answers the one message it printed (empty when none).
    std::string set(baseflag* f, const char* text, bool expect_ok) {
        t.lines.clear();
        bool ok = f->setvalue(text, &t);
        EXPECT_EQ(ok, expect_ok) << text;
        std::vector<std::string> errs = t.errors();
        EXPECT_LE(errs.size(), 1u) << "one message per refused value";
        EXPECT_EQ(errs.size(), expect_ok ? 0u : 1u) << text;
        return errs.empty() ? std::string() : errs[0];
    }
};

TEST_F(FlagClasses, BooleanSpellingsAndRefusalKeepTheValue) {
    bool b = false;
    boolflag* f = make<boolflag>(&b, "verbose", "Be verbose.", 2, false);
    for (const char* yes : {"TRUE", "On", ""}) {
        b = false;
        set(f, yes, true);
        EXPECT_TRUE(b) << yes;
    }
    set(f, "OFF", true);
    EXPECT_FALSE(b);
    b = true;
    EXPECT_EQ(set(f, "yes", false), "Error: Invalid boolean value 'yes' for 'verbose' flag");
    EXPECT_TRUE(b);
    EXPECT_EQ(f->helpvalue().to_std_string(), "[True]");
    EXPECT_EQ(f->getvalue().to_std_string(), "true");
    EXPECT_FALSE(f->needsvalue());

    bool s = true;
    showboolflag* sf = make<showboolflag>(&s, "show", "Show.");
    EXPECT_EQ(sf->helpvalue().to_std_string(), "[True]");
    s = false;
    EXPECT_EQ(sf->helpvalue().to_std_string(), "[False]");
    b = false;
    EXPECT_EQ(f->helpvalue().to_std_string(), "");
}

TEST_F(FlagClasses, IntegerConversionRangeAndOverflow) {
    int32_t v = 0;
    intflag* ranged = make<intflag>(&v, "port", "Port.", 2, 3, 1, 10);
    EXPECT_EQ(v, 3);
    struct {
        const char* text;
        bool ok;
        int32_t value;  // after the call
        const char* message;
    } cases[] = {
        {"10", true, 10, ""},
        {"0x0A", true, 10, ""},
        {"010", true, 8, ""},
        {"5 words", true, 5, ""},
        {"0", false, 5, "Error: Value 0 is out of range (1..10) for 'port' flag."},
        {"11", false, 5, "Error: Value 11 is out of range (1..10) for 'port' flag."},
        {"word", false, 5, "Error: Value 'word' is not a valid number for 'port' flag."},
        {"99999999999", false, 5, "Error: Value 99999999999 is out of range (1..10) for 'port' flag."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(set(ranged, c.text, c.ok), c.message);
        EXPECT_EQ(v, c.value) << c.text;
    }

    int32_t w = 7;
    intflag* open = make<intflag>(&w, "count", "Count.", 2, 7, 0, 0);
    set(open, "-5", true);
    EXPECT_EQ(w, -5);
    EXPECT_EQ(set(open, "99999999999", false),
              "Error: Value 99999999999 for 'count' flag can't be represented on this computer "
              "(-2147483648..2147483647).");
    EXPECT_EQ(w, -5);
    EXPECT_EQ(open->helpvalue().to_std_string(), "[-5]");
    EXPECT_EQ(open->placeholder.to_std_string(), "N");
}

TEST_F(FlagClasses, SixtyFourBitAndDouble) {
    uint64_t u = 9;
    longlongflag* l = make<longlongflag>(&u, "size", "Size.", 2, 9);
    EXPECT_EQ(set(l, "", false), "Error: Value required for 'size' flag.");
    EXPECT_EQ(set(l, "12x", false), "Error: Value '12x' is not a valid number for 'size' flag.");
    EXPECT_EQ(u, 9u);
    set(l, "0x1F", true);
    EXPECT_EQ(u, 31u);
    set(l, "017", true);
    EXPECT_EQ(u, 15u);
    set(l, "ff", true);  // passes the number test, converts to nothing
    EXPECT_EQ(u, 0u);
    set(l, "18446744073709551615", true);
    EXPECT_EQ(l->getvalue().to_std_string(), "18446744073709551615");

    double d = 0;
    doubleflag* df = make<doubleflag>(&d, "ratio", "Ratio.", 2, 0);
    set(df, "1.5", true);
    EXPECT_EQ(df->getvalue().to_std_string(), "1.500");
    for (const char* bad : {"1.5x", "1.5 ", ""}) {
        EXPECT_EQ(set(df, bad, false), std::string("Error: Invalid floating point value '") + bad + "' for 'ratio' flag");
        EXPECT_EQ(d, 1.5);
    }
    set(df, "1e3", true);
    EXPECT_EQ(df->getvalue().to_std_string(), "1000");
    d = 1e12;
    EXPECT_EQ(df->getvalue().to_std_string(), "1000000000000");
    EXPECT_EQ(df->helpvalue().to_std_string(), "[1000000000000.000]");
}

TEST_F(FlagClasses, TextFlags) {
    ustring s;
    stringflag* sf = make<stringflag>(&s, "server", "Server.", 2, stringflag::no_default);
    EXPECT_EQ(sf->helpvalue().to_std_string(), "");
    set(sf, "host1", true);
    EXPECT_EQ(sf->helpvalue().to_std_string(), "[host1]");
    set(sf, "", true);
    EXPECT_TRUE(s.empty());

    ustring label;
    stringnflag* nf = make<stringnflag>(&label, "label", "Label.", "");
    std::string fifty(50, 'x');
    set(nf, fifty.c_str(), true);
    EXPECT_EQ(label.to_std_string(), std::string(48, 'x'));

    ustring pw;
    hiddenstringflag* hf = make<hiddenstringflag>(&pw, "password", "Password.", 2, "");
    EXPECT_EQ(hf->getvalue().to_std_string(), "");
    set(hf, "abcde", true);
    // The help shows one fixed mask: a short secret's length is not given away.
    EXPECT_EQ(hf->helpvalue().to_std_string(), "[****************]");
    EXPECT_EQ(hf->getvalue().to_std_string(), "****************");
    EXPECT_EQ(hf->getsecret().to_std_string(), "abcde");
    set(hf, "abcdefghijklmnopqrst", true);
    EXPECT_EQ(hf->helpvalue().to_std_string(), "[****************]");
    EXPECT_TRUE(hf->issecret());
    EXPECT_FALSE(sf->issecret());
    EXPECT_EQ(hf->gettype().to_std_string(), "password");

    ustring p;
    pathflag* pf = make<pathflag>(&p, "dir", "Dir.", 2, "c:/keep");
    EXPECT_EQ(p.to_std_string(), "c:/keep");
    set(pf, "c:/a//b", true);
    EXPECT_EQ(p.to_std_string(), "c:\\a\\b");
}

TEST_F(FlagClasses, ListsAndLevels) {
    stringlist split_list, whole_list;
    listflag* a = make<listflag>(&split_list, "inc", "Include.", true, 2, "");
    listflag* b = make<listflag>(&whole_list, "exc", "Exclude.", false, 2, "");
    EXPECT_EQ(a->helpvalue().to_std_string(), "");
    set(a, "a, \"b c\" ,'d'", true);
    ASSERT_EQ(split_list.size(), 3);
    EXPECT_EQ(split_list[0].to_std_string(), "a");
    EXPECT_EQ(split_list[1].to_std_string(), "b c");
    EXPECT_EQ(split_list[2].to_std_string(), "d");
    set(b, "a, \"b c\" ,'d'", true);
    EXPECT_EQ(whole_list.size(), 1);

    stringlist x1, x2;
    listflag* s1 = make<listflag>(&x1, "l1", "", true, 2, "");
    listflag* s2 = make<listflag>(&x2, "l2", "", false, 2, "");
    for (listflag* f : {s1, s2}) {
        set(f, "x", true);
        set(f, "y,z", true);
        EXPECT_EQ(f->getvalue().to_std_string(), "x,y,z");
        EXPECT_EQ(f->helpvalue().to_std_string(), "[x,y,z]");
    }
    EXPECT_EQ(x1.size(), 3);
    EXPECT_EQ(x2.size(), 2);

    stringlist sl;
    singlelistflag* single = make<singlelistflag>(&sl, "single", "", 2, "p,q");
    set(single, "r", true);
    set(single, "s", true);
    EXPECT_EQ(single->getvalue().to_std_string(), "p,q,s");

    int32_t lv = 0;
    levelflag* level = make<levelflag>(&lv, "debuglevel", "", 2);
    set(level, "", true);
    set(level, "", true);
    EXPECT_EQ(lv, 2);
    set(level, "5", true);
    EXPECT_EQ(lv, 5);
    EXPECT_EQ(set(level, "x", false), "Error: Value 'x' is not a valid number for 'debuglevel' flag.");
    EXPECT_EQ(lv, 5);
    EXPECT_FALSE(level->needsvalue());
    EXPECT_TRUE(level->placeholder.empty());
}

TEST_F(FlagClasses, SpecialPurpose) {
    obsoleteflag* o = make<obsoleteflag>("oldflag");
    set(o, "anything", true);
    set(o, "", true);
    EXPECT_EQ(o->level, 31);

    int32_t word = 1;
    debugflag* x = make<debugflag>(&word, "x05", "Internal Debug flag.", 1);
    set(x, "+4096", true);
    EXPECT_EQ(word, 4097);
    set(x, "4096", true);
    EXPECT_EQ(word, 4096);
    set(x, "2+8", true);
    EXPECT_EQ(word, 10);
    set(x, "0x10+0x20", true);
    EXPECT_EQ(word, 48);
    set(x, "+0x100", true);
    EXPECT_EQ(word, 304);

    int32_t format = 0;
    boolstreamformatflag* tar = make<boolstreamformatflag>(&format, "tarfile", "", 1);
    boolstreamformatflag* pax = make<boolstreamformatflag>(&format, "paxformat", "", 5);
    set(tar, "true", true);
    EXPECT_EQ(format, 1);
    set(pax, "false", true);
    EXPECT_EQ(format, 0);
    format = 1;
    EXPECT_EQ(set(tar, "yes", false), "Error: Invalid boolean value 'yes' for 'tarfile' flag");
    EXPECT_EQ(format, 1);

    int32_t state = -1;
    backstateflag* bs = make<backstateflag>(&state, "backstate", "");
    EXPECT_EQ(state, 2);
    EXPECT_EQ(bs->getvalue().to_std_string(), "onetime");
    EXPECT_EQ(bs->helpvalue().to_std_string(), "[onetime]");
    EXPECT_EQ(set(bs, "Final", false),
              "Error: \"Final\" is not a valid snapup state option.  Choices are \"begin\", \"partial\", \"final\", "
              "\"onetime\" (default).");
    EXPECT_EQ(state, 2);

    int32_t sf = 0;
    streamformatflag* st = make<streamformatflag>(&sf, "streamformat", "");
    set(st, "ZFS", true);
    EXPECT_EQ(sf, 13);
    EXPECT_EQ(st->getvalue().to_std_string(), "ndmp-zfs");
    EXPECT_EQ(set(st, "Bogus", false),
              "Error: \"bogus\" is not a valid streamformat option.  Choices are \"tar\", \"ndmp-kvz\", \"pax\", "
              "\"qvpax\", \"savestream\", \"ndmp-netapp\", \"ndmp-ferrant\", \"zadi\", \"raw\", \"ndmp-zfs\".");
    EXPECT_EQ(sf, 13) << "a refused format keeps the one in force";

    int32_t kind = 0;
    primarybackupdirflag* pb = make<primarybackupdirflag>(&kind, "primarybackupdir", "");
    set(pb, "by-week", true);
    EXPECT_EQ(kind, 4);
    set(pb, "2", true);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(set(pb, "9", false),
              "Error: \"9\" is not a valid schedule kind.  Choices are \"by-date\", \"by-hextime\", \"by-label\", "
              "\"by-number\", \"by-week\", \"by-month\".");
    EXPECT_EQ(kind, 2) << "a refused kind keeps the one in force";

    int32_t keep = 0;
    deprecatedkeepoldfilesflag* k = make<deprecatedkeepoldfilesflag>(&keep, "keep-old-files", "");
    set(k, "false", true);
    EXPECT_EQ(keep, 1);
    set(k, "", true);
    EXPECT_EQ(keep, 0);

    ustring fd;
    streamfdbackcompatflag* sfd = make<streamfdbackcompatflag>(&fd, "streamfd", "", "");
    EXPECT_EQ(set(sfd, "xyz", false), "Error: The value of --streamfd must be numeric (\"xyz\").");
    set(sfd, "12", true);
    set(sfd, "14", true);
    EXPECT_EQ(fd.to_std_string(), "12");

    int32_t fm = 0, cm = 9, bt = 9;
    make<freezemethodflag>(&fm, "freezemethod", "");
    make<compflag>(&cm, "compress", "");
    make<bkuptypeflag>(&bt, "backup-type", "");
    EXPECT_EQ(fm, 1);
    EXPECT_EQ(cm, 0);
    EXPECT_EQ(bt, 0);
}

TEST_F(FlagClasses, MessagesReachTheOperatorChannelWithTheirTexts) {
    log_capture log;
    obsoleteflag* o = make<obsoleteflag>("oldflag");
    set(o, "x", true);
    EXPECT_EQ(log.count("The flag --oldflag is no longer supported and will be ignored."), 1);

    ustring label;
    stringnflag* nf = make<stringnflag>(&label, "label", "", "");
    set(nf, std::string(50, 'y').c_str(), true);
    EXPECT_EQ(log.count("(50 characters) exceeds maximum length of 48, truncated."), 1);

    // A refused value reaches the channel once, under the flag-error code, '%' and all.
    int32_t v = 0;
    intflag* i = make<intflag>(&v, "port", "", 2, 0, 0, 0);
    log.clear();
    EXPECT_EQ(set(i, "%s%n", false), "Error: Value '%s%n' is not a valid number for 'port' flag.");
    EXPECT_EQ(log.count("5062"), 1);
    EXPECT_EQ(log.count("Value '%s%n' is not a valid number for 'port' flag."), 1);
}

TEST_F(FlagClasses, EnumeratedFlags) {
    int zone = -1;
    auto* z = make<enumflag<utar_flags_enums::logzone_type>>(&zone, "logtimezone", "");
    EXPECT_EQ(zone, 0);
    set(z, "UTC", true);
    EXPECT_EQ(zone, 2);
    EXPECT_EQ(z->getvalue().to_std_string(), "gmt");
    EXPECT_EQ(z->helpvalue().to_std_string(), "gmt");
    EXPECT_EQ(set(z, "mars", false),
              "Error: \"mars\" is not a valid logtimezone value, legal values are \"default\", \"gmt\", \"local\", "
              "\"utc\"");
    EXPECT_EQ(zone, 2);

    int format = 0;
    auto* f = make<enumflag<utar_flags_enums::logformat_type>>(&format, "logtimeformat", "");
    for (const char* iso : {"ISO", "Iso", "iso"}) {
        format = 0;
        set(f, iso, true);
        EXPECT_EQ(format, 1);
    }

    int storage = 0;
    auto* s = make<enumflag<cbfs_storage_types::storage_types>>(&storage, "storage-type", "");
    EXPECT_EQ(s->getvalue().to_std_string(), "stDiskPnP");
    storage = 4;
    EXPECT_EQ(s->getvalue().to_std_string(), "");
    EXPECT_EQ(s->helpvalue().to_std_string(), "");
    EXPECT_EQ(s->gettype().to_std_string(), "enum");
}

}  // namespace
