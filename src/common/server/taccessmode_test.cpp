#include "server/taccessmode.h"

#include <gtest/gtest.h>

#include <string>

#include "diag/uexception.h"
#include "testing/log_capture.h"

namespace {

std::string img(const taccessmode& m) { return m.image().c_str(); }

TEST(AccessMode, NamedModesAndTheirImages) {
    EXPECT_EQ(img(taccessmode::readonly()), "0000+0000+0000");
    EXPECT_EQ(img(taccessmode::readmigrate()), "m000+0000+0000");
    EXPECT_EQ(img(taccessmode::sync()), "mhpu+0000+0000");
    EXPECT_EQ(img(taccessmode::admin()), "mhpu+0hpu+0000");
    EXPECT_EQ(img(taccessmode::normal()), "mhpu+0hpu+0hpu");
    EXPECT_EQ(std::string(taccessmask(6).image().c_str()), "0hp0");
}

TEST(AccessMode, ParsesNamesAndImagesInAnyCase) {
    EXPECT_EQ(taccessmode::parse("ADMIN"), taccessmode::admin());
    EXPECT_EQ(taccessmode::parse("ReadMigrate"), taccessmode::readmigrate());
    EXPECT_EQ(taccessmode::parse("MHPU+0HPU+0000"), taccessmode::admin());
    EXPECT_EQ(taccessmode::parse("0h0u+00p0+0000"), taccessmode(5, 2, 0));
}

TEST(AccessMode, MalformedTextsThrowInvalidParameters) {
    for (const char* bad : {"mhpu+mhpu+0000", "mhpu+0000+m000", "mhpu+0hpu", "mhp+0hpu+0000", "mhpx+0000+0000",
                            "hmpu+0000+0000", "mhpu+0hpu+0000+0000", "+mhpu+0000", "", "normalx"}) {
        SCOPED_TRACE(bad);
        try {
            taccessmode::parse(bad);
            ADD_FAILURE() << "no exception";
        } catch (const server_exception& e) {
            EXPECT_EQ(e.code(), 3u);
        }
    }
}

TEST(AccessMode, MaskClassifiesSafeStripeKinds) {
    const taccessmask m(6);
    EXPECT_FALSE(m.denies(tstripekind::hashindexstripe));
    EXPECT_FALSE(m.denies(tstripekind::readwriteindexstripe));
    EXPECT_TRUE(m.denies(tstripekind::userindexstripe));
    EXPECT_FALSE(m.denies(tstripekind::deletestripe));
    EXPECT_EQ(taccessmask::forkind(tstripekind::userdatastripe).value, 1);
    log_capture log;
    // A kind without a class is blocked, never allowed.
    EXPECT_TRUE(taccessmask(15).denies(tstripekind::localparitystripe));
    EXPECT_EQ(taccessmask::forkind(tstripekind::managestripe).value, 0);
    EXPECT_GE(log.count("false"), 2);
}

TEST(ActivityAccessModes, NewTableIsReadOnlyUntilRunlevelIsSet) {
    activityaccessmodes t;
    EXPECT_EQ(img(t.effective()), "0000+0000+0000");
    const std::string image = t.image().c_str();
    EXPECT_EQ(image.rfind("effective=0000+0000+0000 adminuser=mhpu+0hpu+0hpu checkpoint=mhpu+0hpu+0hpu", 0), 0u);
    EXPECT_NE(image.find(" runlevel=0000+0000+0000 "), std::string::npos);
    EXPECT_NE(image.find(" hashrefcheck=mhpu+0hpu+0hpu"), std::string::npos);
    EXPECT_TRUE(t.setbyname("runlevel", "normal"));
    EXPECT_EQ(img(t.effective()), "mhpu+0hpu+0hpu");
}

TEST(ActivityAccessModes, SetByNameCombinesAndReportsTheOldEntry) {
    activityaccessmodes t;
    t.set(tactivity::runlevel, taccessmode::normal());
    EXPECT_TRUE(t.setbyname("DiskFull", "ADMIN"));
    EXPECT_EQ(std::string(t.activityimage(tactivity::diskfull).c_str()), "diskfull=mhpu+0hpu+0000");
    EXPECT_EQ(img(t.effective()), "mhpu+0hpu+0000");
    EXPECT_EQ(t.set(tactivity::diskfull, taccessmode::sync()), taccessmode::admin());
    EXPECT_EQ(img(t.effective()), "mhpu+0000+0000");

    // effectiveif leaves the table as it is.
    EXPECT_EQ(t.effectiveif(tactivity::diskfull, taccessmode::normal()), taccessmode::normal());
    EXPECT_EQ(t.get(tactivity::diskfull), taccessmode::sync());
    EXPECT_EQ(t.effective(), taccessmode::sync());

    // An unknown name changes nothing; a bad text throws before anything is stored.
    EXPECT_FALSE(t.setbyname("nosuchactivity", "readonly"));
    EXPECT_THROW(t.setbyname("checkpoint", "mhpu+mhpu+0000"), server_exception);
    EXPECT_EQ(t.get(tactivity::checkpoint), taccessmode::normal());
    EXPECT_EQ(t.effective(), taccessmode::sync());
}

TEST(ActivityAccessModes, ActivityOutsideTheTableIsNeitherReadNorWritten) {
    activityaccessmodes t;
    const std::string before = t.image().c_str();
    log_capture log;
    EXPECT_EQ(t.set(tactivity::lastactivity, taccessmode::normal()), taccessmode::readonly());
    EXPECT_EQ(t.set(1000, taccessmode::normal()), taccessmode::readonly());
    EXPECT_EQ(t.get(tactivity::lastactivity), taccessmode::readonly());
    EXPECT_EQ(std::string(t.activityimage(99).c_str()), "");
    EXPECT_EQ(std::string(t.image().c_str()), before);
    EXPECT_EQ(log.count("act < lastactivity"), 4);
    EXPECT_STREQ(tactivity::name(15), "UNKNOWN_ACTIVITY");
    EXPECT_STREQ(tactivity::name(14), "hashrefcheck");
}

}  // namespace
