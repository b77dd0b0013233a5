#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctl/ctl_message.h"
#include "logs/output.h"
#include "testing/ctl_golden.h"
#include "testing/output_capture.h"

namespace {

using type = ctl_message::type;
using attr = ctl_message::attr;

std::string str(const ustring& s) { return s.to_std_string(); }

std::vector<ctl_message::federate_client_info> three_nodes() {
    std::vector<ctl_message::federate_client_info> v(3);
    for (int i = 0; i < 3; ++i) {
        v[i].ip = ustring::format("10.0.0.%d", i + 1);
        v[i].port = 28002 + i;
        v[i].cids = cidset("0");
    }
    return v;
}

TEST(CtlFederation, ClientStatusesAndMismatchedLists) {
    ctl_message source(type::snapup, "1/2/700");
    source.set_identity(cidset("c1"), pidtype("x", 3032), widtype("W1", -1));
    ctl_message m(type::federate_clients, "1/2/701");
    ASSERT_TRUE(m.set_arg_federate_clients(source, three_nodes()));
    ASSERT_EQ(m.element->children.size(), 3u);

    output_capture out;
    EXPECT_FALSE(m.set_res_federate_clients({cidset("a"), cidset("b")}));
    EXPECT_EQ(out.count(output::ERROR, "CID list size doesn't match the client list size!"), 1);
    EXPECT_TRUE(m.set_res_federate_clients({cidset("timeout"), cidset("CID_QUERY_ERROR"), cidset("node3")}));

    ustring kind;
    std::vector<ctl_message::federate_client_info> nodes;
    ASSERT_TRUE(m.get_res_federate_clients(kind, nodes));
    EXPECT_EQ(str(kind), "request");
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(str(nodes[0].status), "timeout");
    EXPECT_EQ(str(nodes[1].status), "error");
    EXPECT_EQ(str(nodes[2].cids.cid()), "node3");
    EXPECT_EQ(nodes[2].port, 28004);

    // A reply without nodes, or with a node that lacks its port, is refused.
    ctl_message empty("<federate_clients type=\"request\" />");
    EXPECT_FALSE(empty.get_res_federate_clients(kind, nodes));
    ctl_message no_port("<federate_clients><client ip=\"a\" port=\"1\" /><client ip=\"b\" /></federate_clients>");
    std::vector<ctl_message::federate_client_info> none;
    EXPECT_FALSE(no_port.get_res_federate_clients(kind, none));
    EXPECT_TRUE(none.empty());
}

TEST(CtlFederation, RemoteForwardWithoutAChildIsRefused) {
    ctl_message m("<remote_forward remote_agent_ip=\"10.0.0.2\" remote_agent_port=\"28002\" />");
    ctl_messagep fwd;
    ustring ip("kept");
    int32_t port = -1, timeout = -1;
    EXPECT_FALSE(m.get_arg_remote_forward(fwd, ip, port, timeout));
    EXPECT_FALSE(fwd);
    EXPECT_EQ(str(ip), "kept");

    ctl_message answer(type::remote_forward, "1/2/710");
    answer.append_child(xml_messagep(new xml_message(ustring("old"))));
    EXPECT_TRUE(answer.set_res_remote_forward(0, ctl_messagep(new ctl_message(type::cancel, "1/2/711"))));
    ASSERT_EQ(answer.element->children.size(), 1u);
    EXPECT_EQ(str(answer.element->children[0]->getname()), "cancel");

    ctl_message q(type::cid_query, "1/2/712");
    cidset c("unchanged");
    EXPECT_FALSE(q.get_arg_cid_query(c));
    EXPECT_EQ(str(c.cid()), "unchanged");
}

const ctl_golden::registrar federation_cases({
    {"remote_forward",
     [] {
         ctl_messagep inner(new ctl_message(type::cancel, "4242/4243/80"));
         inner->set_arg_cancel(pidtype("Hyper-V VSS", 3032), widtype("W1", -1));
         ctl_messagep m(new ctl_message(type::remote_forward, "4242/4243/81"));
         m->set_arg_remote_forward(inner, "10.0.0.2", 28002, true, "node2");
         return m;
     },
     R"x(<remote_forward browsetimeout="180" ack="true" mid="4242/4243/81" client_id="node2" remote_agent_port="28002" remote_agent_ip="10.0.0.2"><cancel mid="4242/4243/80" targetwid="W1" wid="W1" pid="Hyper-V VSS" pidnum="3032" /></remote_forward>)x",
     [](const ctl_messagep& m) {
         ctl_messagep fwd;
         ustring ip;
         int32_t port = 0, timeout = 0;
         EXPECT_TRUE(m->get_arg_remote_forward(fwd, ip, port, timeout));
         EXPECT_EQ(fwd->gettype(), type::cancel);
         EXPECT_EQ(str(ip), "10.0.0.2");
         EXPECT_EQ(port, 28002);
         EXPECT_EQ(timeout, 180);
     }},
    {"federate_clients",
     [] {
         ctl_message source(type::snapup, "4242/4243/82");
         source.set_identity(cidset("c1"), pidtype("Hyper-V VSS", 3032), widtype("W1", 0));
         ctl_messagep m(new ctl_message(type::federate_clients, "4242/4243/83"));
         auto nodes = three_nodes();
         nodes.resize(2);
         m->set_arg_federate_clients(source, nodes);
         m->set_arg_initiator_agent_ip("10.0.0.9");
         return m;
     },
     R"x(<federate_clients ack="true" mid="4242/4243/83" type="request" wid="W1#0" cid="c1" initiator_agent_ip="10.0.0.9" pid="Hyper-V VSS" pidnum="3032"><client token="" cid="0" port="28002" ip="10.0.0.1" status="" /><client token="" cid="0" port="28003" ip="10.0.0.2" status="" /></federate_clients>)x",
     [](const ctl_messagep& m) {
         ustring kind;
         std::vector<ctl_message::federate_client_info> nodes;
         EXPECT_TRUE(m->get_res_federate_clients(kind, nodes));
         ASSERT_EQ(nodes.size(), 2u);
         EXPECT_EQ(str(nodes[1].ip), "10.0.0.2");
         EXPECT_EQ(str(m->get_initiator_agent_ip()), "10.0.0.9");
     }},
});

}  // namespace
