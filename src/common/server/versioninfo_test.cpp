#include "server/versioninfo.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <zlib.h>

#include <sstream>
#include <string>

namespace {

TEST(VersionInfo, KindsAndLibraryFields) {
    struct {
        int kind;
        const char* version;
    } cases[] = {{0, "NO_VERSION"}, {1, "7.2.1-32"}, {2, "7.2.101-32"}, {7, "VERSION_NOT_SET"}};
    for (const auto& c : cases) {
        versioninfo v(c.kind);
        EXPECT_STREQ(v.appversion().c_str(), c.version) << c.kind;
        EXPECT_TRUE(v.appname().empty()) << c.kind;
    }
    versioninfo v("qvtar");
    EXPECT_STREQ(v.appname().c_str(), "qvtar");
    EXPECT_STREQ(v.appversion().c_str(), versioninfo::product_version().c_str());
    EXPECT_STREQ(v.msgversion().c_str(), "13-10");
    EXPECT_EQ(std::string(v.sslversion().c_str()), std::string("TLSv1   ") + OpenSSL_version(OPENSSL_VERSION));
    EXPECT_STREQ(v.zlibversion().c_str(), zlibVersion());
    EXPECT_STREQ(v.lzoversion().c_str(), "1.08 Jul 12 2002");
    EXPECT_EQ(std::string(v.builddate().c_str()).size(), 20u);  // "Mmm dd yyyy hh:mm:ss"
}

TEST(VersionInfo, XmlImageAndReport) {
    versioninfo v(1);
    xml_messagep x = v.to_xml();
    EXPECT_STREQ(x->getname().c_str(), "build");
    EXPECT_TRUE(x->children.empty());
    EXPECT_EQ(x->count.load(), 11u);
    EXPECT_TRUE(x->contains(ustring("appname")));
    EXPECT_TRUE(x->getattr("appname").empty());
    EXPECT_STREQ(x->getattr("lzoversion").c_str(), "1.08 Jul 12 2002");
    std::string image = v.image().c_str();
    EXPECT_EQ(image.rfind("version=7.2.1-32 date=", 0), 0u);
    EXPECT_NE(image.find(" msg=13-10 SSL=TLSv1   "), std::string::npos);
    std::string report = v.report().c_str();
    EXPECT_EQ(report.rfind("  version:     7.2.1-32\n  build date:  ", 0), 0u);
    EXPECT_EQ(report.back(), '\n');
    size_t lines = 0;
    for (size_t at = 0; at < report.size(); at = report.find('\n', at) + 1, ++lines)
        EXPECT_EQ(report.compare(at, 2, "  "), 0) << at;
    EXPECT_EQ(lines, 9u);
}

TEST(VersionInfo, StreamFormRoundTripsNewlinesAndEmptyFields) {
    versioninfo v(ustring("two\nlines\n"));
    std::stringstream s;
    v.write(s);
    versioninfo back;
    ASSERT_TRUE(back.read(s));
    EXPECT_TRUE(back == v);
    EXPECT_STREQ(back.appname().c_str(), "two\nlines\n");
    versioninfo empty(0);
    std::stringstream e;
    versioninfo().write(e);
    ASSERT_TRUE(empty.read(e));
    EXPECT_TRUE(empty == versioninfo());
    std::stringstream cut(s.str().substr(0, s.str().size() / 2));
    versioninfo keep(2);
    EXPECT_FALSE(keep.read(cut));
    EXPECT_STREQ(keep.appversion().c_str(), "7.2.101-32");
}

}  // namespace
