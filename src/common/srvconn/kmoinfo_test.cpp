#include "srvconn/kmoinfo.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/output_capture.h"

namespace {

std::string answer(const std::string& version, const std::string& extra = "",
                   const std::string& sizes = "maxmessagedatasize=\"1048576\" maxatomchunksize=\"65536\" maxcompchunksize=\"32768\"") {
    return "<kmoinfo servertime=\"1000.5\" iscatserver=\"false\" compressed=\"true\" maxmessage=\"477\" "
           "systemcreatetime=\"1234567\" fullserverversion=\"" + version + "\" " + sizes + " " + extra + "/>";
}

bool said(const output_capture& out, const std::string& text) {
    for (const auto& l : out.lines()) {
        if (l.text.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(KmoInfo, ClientDocumentDescribesTheClient) {
    const ustring doc = clientinfo_document("qv<tar>&", "4.1.2-3_B17");
    xml_messagep root(new xml_message());
    ASSERT_TRUE(root->parse(doc.c_str(), true));
    EXPECT_EQ(std::string(root->getname().c_str()), "clientinfo");
    EXPECT_EQ(std::string(root->getattr("clientname").c_str()), "qv<tar>&");
    EXPECT_NE(std::string(doc.c_str()).find("clientname=\"qv&lt;tar&gt;&amp;\""), std::string::npos) << doc.c_str();
    EXPECT_EQ(std::string(root->getattr("clientversion").c_str()), "4.1.2-3");
    EXPECT_EQ(std::string(root->getattr("fullclientversion").c_str()), "4.1.2-3_B17");
    EXPECT_EQ(std::string(root->getattr("maxmessagedatasize").c_str()), "2147483647");
    EXPECT_EQ(std::string(root->getattr("maxatomchunksize").c_str()), "16777215");
    EXPECT_EQ(std::string(root->getattr("maxcompchunksize").c_str()), "8388607");
}

TEST(KmoInfo, ServerVersionsAreCheckedAgainstTheOldestSupported) {
    struct tcase {
        const char* version;
        kmoinfo_result want;
    };
    for (const tcase& c : {tcase{"3.9.0-5", kmoinfo_result::unsupported}, tcase{"4.0.0-1", kmoinfo_result::ok},
                           tcase{"4.1.0-5", kmoinfo_result::ok}, tcase{"0.0.0-7", kmoinfo_result::badversion},
                           tcase{"4.0.0-0", kmoinfo_result::badversion}, tcase{"garbage", kmoinfo_result::badversion}}) {
        SCOPED_TRACE(c.version);
        output_capture out;
        kmoinfo info;
        EXPECT_EQ(read_kmoinfo(answer(c.version).c_str(), 1000.0, info), c.want);
        if (c.want == kmoinfo_result::ok) {
            EXPECT_EQ(std::string(info.serverversion.base_image().c_str()), c.version);
            EXPECT_TRUE(info.compressed);
            EXPECT_FALSE(info.iscatserver);
            EXPECT_EQ(info.maxmessage, 477);
            EXPECT_EQ(info.hfscreatetime, 1234567);
            EXPECT_EQ(info.maxmessagedatasize, 1048576u);
            EXPECT_EQ(info.maxatomchunksize, 65536u);
            EXPECT_EQ(info.maxcompchunksize, 32768u);
        }
    }
    // serverversion serves when fullserverversion is empty.
    kmoinfo info;
    std::string a = answer("");
    a.replace(a.find("fullserverversion=\"\""), 20, "serverversion=\"4.2.0-1\"");
    EXPECT_EQ(read_kmoinfo(a.c_str(), 1000.0, info), kmoinfo_result::ok);
}

TEST(KmoInfo, SizesFromTheServerAreRefusedUnlessSound) {
    for (const char* sizes : {"maxmessagedatasize=\"1048576\" maxatomchunksize=\"0\" maxcompchunksize=\"32768\"",
                              "maxmessagedatasize=\"1048576\" maxcompchunksize=\"32768\"",
                              "maxmessagedatasize=\"2147483648\" maxatomchunksize=\"1\" maxcompchunksize=\"1\"",
                              "maxmessagedatasize=\"4294967295\" maxatomchunksize=\"1\" maxcompchunksize=\"1\"",
                              "maxmessagedatasize=\"18446744073709551617\" maxatomchunksize=\"1\" maxcompchunksize=\"1\"",
                              "maxmessagedatasize=\"-1\" maxatomchunksize=\"1\" maxcompchunksize=\"1\""}) {
        SCOPED_TRACE(sizes);
        output_capture out;
        kmoinfo info;
        EXPECT_EQ(read_kmoinfo(answer("4.1.0-5", "", sizes).c_str(), 1000.0, info), kmoinfo_result::badsizes);
        EXPECT_TRUE(said(out, "Bad GETKMOINFO message/chunk sizes from Server"));
        EXPECT_LE(info.maxmessagedatasize, client_maxmessagedatasize);
    }
    kmoinfo info;
    EXPECT_EQ(read_kmoinfo(answer("4.1.0-5", "", "maxmessagedatasize=\"2147483647\" maxatomchunksize=\"1\" maxcompchunksize=\"1\"").c_str(),
                           1000.0, info),
              kmoinfo_result::ok);
    EXPECT_EQ(info.maxmessagedatasize, 2147483647u);

    std::string zero = answer("4.1.0-5");
    zero.replace(zero.find("1234567"), 7, "0");
    EXPECT_EQ(read_kmoinfo(zero.c_str(), 1000.0, info), kmoinfo_result::badsizes);
}

TEST(KmoInfo, MissingDataClockAndCreateTime) {
    output_capture out;
    kmoinfo info;
    EXPECT_EQ(read_kmoinfo("not xml <", 0, info), kmoinfo_result::baddata);
    EXPECT_EQ(read_kmoinfo("", 0, info), kmoinfo_result::baddata);
    EXPECT_EQ(read_kmoinfo("<kmoinfo servertime=\"1\" iscatserver=\"false\" compressed=\"false\"/>", 0, info),
              kmoinfo_result::missing);
    EXPECT_TRUE(said(out, "Missing GETKMOINFO data from Server"));

    // A server clock 601 s ahead only warns.
    EXPECT_EQ(read_kmoinfo(answer("4.1.0-5").c_str(), 1000.5 - 601, info), kmoinfo_result::ok);
    EXPECT_TRUE(said(out, "Local client time and Server time are significantly different (delta=-601.0000 secs)"));

    // Without systemcreatetime nothing further is read: the version of the earlier answer stays.
    std::string a = answer("5.0.0-1");
    a.replace(a.find("systemcreatetime"), 16, "othercreatetime");
    EXPECT_EQ(read_kmoinfo(a.c_str(), 1000.0, info), kmoinfo_result::needcreatetime);
    EXPECT_EQ(std::string(info.serverversion.base_image().c_str()), "4.1.0-5");
}

TEST(KmoInfo, ActivitiesThatMakeTheServerReadOnlyRefuseIt) {
    struct tcase {
        const char* modes;
        bool usable;
        const char* message;
    };
    for (const tcase& c :
         {tcase{"", true, nullptr}, tcase{"<activityaccessmodes runlevel=\"normal\" diskfull=\"normal\"/>", true, nullptr},
          tcase{"<activityaccessmodes diskfull=\"admin\"/>", false, "Server is in read-only mode due to Diskfull"},
          tcase{"<activityaccessmodes diskbeat=\"mhpu+0hpu+0pu\"/>", true, nullptr},  // not a mode: ignored
          tcase{"<activityaccessmodes garbagecollect=\"mhpu+0hpu+00pu\"/>", false, "Server is in read-only mode due to GC"},
          tcase{"<activityaccessmodes checkpoint=\"readonly\"/>", true, nullptr}}) {
        SCOPED_TRACE(c.modes);
        output_capture out;
        const std::string text = std::string("<kmoinfo servertime=\"1\">") + c.modes + "</kmoinfo>";
        xml_messagep root(new xml_message());
        ASSERT_TRUE(root->parse(text.c_str(), true));
        EXPECT_EQ(checkserveractivities(*root), c.usable);
        if (c.message != nullptr) {
            EXPECT_TRUE(said(out, c.message));
        }
    }
}

}  // namespace
