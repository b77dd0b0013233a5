// The node information exchange against a node played by a python3 script written from the wire
// format (golden/kmo_node.py): handshake, one GETKMOINFO answered from python.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "flags/client_config_flags.h"
#include "net/sock.h"
#include "server/message.h"
#include "srvconn/kmoconnect.h"

namespace {

struct python_node {
    explicit python_node(bool v6, const char* maxsize) {
        std::string dir(__FILE__);
        dir = dir.substr(0, dir.rfind('/') + 1);
        const std::string cmd = "/usr/bin/python3 '" + dir + "golden/kmo_node.py' " + (v6 ? "--v6 " : "") + maxsize;
        out = popen(cmd.c_str(), "r");
        const std::string first = line();
        if (first.rfind("port ", 0) == 0) port = std::atoi(first.c_str() + 5);
    }
    ~python_node() {
        if (out != nullptr) pclose(out);
    }
    std::string line() {
        char buf[512] = {};
        if (out == nullptr || std::fgets(buf, sizeof buf, out) == nullptr) return "";
        std::string s(buf);
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    FILE* out = nullptr;
    int port = 0;
};

TEST(KmoInfoPython, ExchangeWithANodeWrittenFromTheFormat) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3";
    const uint32_t saved = message::maxmessagedatasize();
    for (const bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "v6" : "v4");
        python_node node(v6, "1048576");
        ASSERT_GT(node.port, 0);
        client_config_flags flags;
        flags.conntimeout = 5;
        flags.program_name = "qvtar";
        kmoconnect k(&flags);
        const ipaddr addr(ipaddr::from_numeric(v6 ? "::1" : "127.0.0.1"), static_cast<uint32_t>(node.port));
        tcpsockp s(new tcpsock(tsocktype::tcp, addr, true, 0, 0));
        ASSERT_TRUE(s->open(ustring()));
        const ipaddr key(ipaddr::from_numeric(v6 ? "::1" : "127.0.0.1"), 27000);
        ASSERT_TRUE(k.getkmoinfo(s, key));
        EXPECT_EQ(k.gethfscreatetime(), 7654321);
        EXPECT_EQ(k.maxmessagedatasize(), 1048576u);
        EXPECT_EQ(k.maxatomchunksize(), 65536u);
        EXPECT_EQ(k.maxcompchunksize(), 32768u);
        EXPECT_TRUE(k.compressed());
        EXPECT_EQ(k.serverversion().image(), ustring("4.2.0-9"));
        EXPECT_EQ(message::maxmessagedatasize(), 1048576u);
        s->close();
        EXPECT_EQ(node.line(), std::string("request command=") + (v6 ? "427 key=[::1]:27000" : "299 key=127.0.0.1:27000") +
                                   " clientname=qvtar maxmessagedatasize=2147483647");
    }
    message::setmaxmessagedatasize(saved);
}

}  // namespace
