#include "testing/ctl_trace_on.h"
#include "ctl/workorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctl/ctl_mask.h"
#include "diag/xflag.h"
#include "flags/client_config_flags.h"
#include "flags/flagclasses.h"
#include "logs/output.h"
#include "testing/ctl_golden.h"
#include "testing/log_capture.h"
#include "testing/output_capture.h"

namespace {

using type = ctl_message::type;
using attr = ctl_message::attr;

std::string str(const ustring& s) { return s.to_std_string(); }

ctl_messagep parse(const char* text) { return ctl_messagep(new ctl_message(ustring(text))); }

TEST(WorkorderSections, NameTable) {
    struct {
        int t;
        const char* name;
    } rows[] = {{0, "none"},        {1, "directives"},       {3, "browse-from-catalog"}, {5, "cmd"},
                {7, "targetlist"},  {8, "proxyDirectives"},  {12, "storage-plugin"},     {13, "end_of_enum"}};
    for (const auto& r : rows) {
        EXPECT_STREQ(workorder::section_type_image(r.t), r.name);
        EXPECT_EQ(workorder::section_type_of(r.name), r.t);
    }
    EXPECT_EQ(workorder::section_type_of("PROXYDIRECTIVES"), workorder::proxyDirectives);
    EXPECT_EQ(workorder::section_type_of("targets"), workorder::none);
    log_capture log;
    ctl_trace_on on;
    EXPECT_STREQ(workorder::section_type_image(14), "unassigned");
    EXPECT_EQ(log.count("workorder::section_type_image() value 14 out of range"), 1);
}

TEST(WorkorderSections, DeprecatedSectionsAreConvertedAndTheNewFormWins) {
    output_capture out;
    workorder both(parse("<snapup cid=\"c\"><targets>C:\\old</targets><targetlist><path name=\"C:\\new\" /></targetlist></snapup>"));
    stringlist targets;
    ASSERT_TRUE(both.get_list(workorder::targetlist, targets));
    ASSERT_EQ(targets.size(), 1);
    EXPECT_EQ(str(targets[0]), "C:\\new");
    EXPECT_FALSE(both.message->element->find_child("targets"));

    // One path line, an empty line and a line of blanks; the path in the hexadecimal form.
    workorder old(parse("<snapup><targets>@433a5c766d31@\n\n   \n</targets><foo /></snapup>"));
    stringlist t2;
    ASSERT_TRUE(old.get_list(workorder::targetlist, t2));
    ASSERT_EQ(t2.size(), 1);
    EXPECT_EQ(str(t2[0]), "C:\\vm1");
    EXPECT_EQ(str(old.get_section(workorder::targetlist)->children[0]->getname()), "path");
    EXPECT_EQ(out.count(output::WARNING, "<6788>Found unknown section 'foo' in workorder, ignoring"), 1);

    // A view becomes a target list with the same children; get_list refuses it.
    log_capture log;
    ctl_trace_on on;
    workorder view(parse("<snapup><targets kind=\"v\"><view id=\"7\" /></targets></snapup>"));
    const xml_messagep tl = view.get_section(workorder::targetlist);
    ASSERT_TRUE(tl);
    EXPECT_EQ(str(tl->getattr("kind")), "v");
    stringlist t3;
    EXPECT_FALSE(view.get_list(workorder::targetlist, t3));
    EXPECT_EQ(log.count("workorder::get_list requested targetlist but workorder contains snapview!"), 1);
}

TEST(WorkorderSections, ListEntriesKeepTheirAttributes) {
    workorder w(parse("<restore><targetlist><path name=\"C:\\a\" saveas=\"D:\\b\" size=\"12\" /><path name=\"C:\\c\" /></targetlist></restore>"));
    stringlist names;
    tassoc<ustring, ustring> saveas;
    ASSERT_TRUE(w.get_list(workorder::targetlist, names, &saveas));
    EXPECT_EQ(names.size(), 2);
    EXPECT_EQ(str(saveas.get("C:\\a")), "D:\\b");
    EXPECT_FALSE(saveas.contains("C:\\c"));
    const auto entries = w.list_entries(workorder::targetlist);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(str(entries[0]->getattr("size")), "12");
}

TEST(WorkorderSections, TargetsFromAViewAndTheVendorSectionWhole) {
    workorder w(parse("<snapup><targetlist><path name=\"C:\\a\" /></targetlist></snapup>"));
    xml_messagep view(new xml_message(ustring("view")));
    view->set("id", "7");
    EXPECT_TRUE(w.set_targets_from_view(view));  // replaced the list of paths
    const xml_messagep tl = w.get_section(workorder::targetlist);
    ASSERT_EQ(tl->children.size(), 1u);
    EXPECT_EQ(tl->children[0].get(), view.get());
    stringlist names;
    EXPECT_FALSE(w.get_list(workorder::targetlist, names));  // a view is no list of names
    workorder none(parse("<snapup />"));
    none.set_targets_from_view(xml_messagep());
    ASSERT_TRUE(none.get_section(workorder::targetlist));
    EXPECT_TRUE(none.get_section(workorder::targetlist)->children.empty());

    workorder v(parse("<snapup><halvorn vendor=\"x\"><vm id=\"1\" /></halvorn></snapup>"));
    const xml_messagep copy = v.copy_halvorn();
    ASSERT_TRUE(copy);
    copy->children[0]->set("id", "2");  // deep: the order keeps its own
    EXPECT_EQ(str(v.get_section(workorder::halvorn)->children[0]->getattr("id")), "1");
    EXPECT_FALSE(none.copy_halvorn());
    EXPECT_FALSE(none.set_halvorn(xml_messagep(new xml_message(ustring("directives")))));
    none.set_halvorn(copy);
    EXPECT_EQ(none.get_section(workorder::halvorn).get(), copy.get());
}

TEST(WorkorderSections, SetAddRemoveGetFlags) {
    workorder w(type::snapup, pidtype("Hyper-V VSS", 3032), widtype("W1", -1));
    EXPECT_EQ(str(w.message->getattr(attr::key)), "3032-W1");
    EXPECT_FALSE(w.set_section(workorder::directives, xml_messagep(new xml_message(ustring("directives")))));
    EXPECT_TRUE(w.set_section(workorder::directives, xml_messagep(new xml_message(ustring("directives")))));
    EXPECT_FALSE(w.set_section(workorder::directives, xml_messagep(new xml_message(ustring("catalog")))));
    EXPECT_FALSE(w.set_section(99, xml_messagep(new xml_message(ustring("directives")))));

    EXPECT_TRUE(w.addflag(workorder::directives, "level", "1", 0, ""));
    EXPECT_TRUE(w.addflag(workorder::directives, "level", "2", 3032, "int"));
    const auto& kids = w.get_section(workorder::directives)->children;
    EXPECT_EQ(str(kids[0]->getattr("type")), "string");
    EXPECT_FALSE(kids[0]->contains("pidnum"));
    EXPECT_EQ(str(kids[1]->getattr("pidnum")), "3032");
    EXPECT_EQ(str(w.getflag("level")), "2");  // the later one wins
    EXPECT_TRUE(w.addflag("agentflag", "x"));
    EXPECT_TRUE(w.get_section(workorder::agent_directives));
    EXPECT_TRUE(w.removeflag("level"));
    EXPECT_FALSE(w.removeflag("level"));
    EXPECT_TRUE(w.getflag("level").empty());
}

class wo_flags : public client_config_flags {
public:
    wo_flags() {
        exit_on_error = false;
        addflag(new stringflag(&mode, "wo-mode", "", 2, ""));
        addflag(new stringflag(&proxy, "wo-proxy", "", 2, ""));
        addflag(new hiddenstringflag(&secret, "wo-secret", "", 2, ""));
        addflag(new stringflag(&fromcmd, "wo-cmd", "", 2, ""));
    }
    ustring mode, proxy, secret, fromcmd;
};

TEST(WorkorderParse, AppliesSectionsByPluginKindAndMasksSecretsInTraces) {
    const char* text =
        "<snapup cid=\"c\" sessionid=\"77\"><directives><flag name=\"wo-mode\" value=\"full\" /><flag name=\"wo-secret\" value=\"s3cr3t\" /></directives>"
        "<proxyDirectives><flag name=\"wo-proxy\" value=\"on\" /></proxyDirectives><cmd>--wo-cmd=yes\n</cmd></snapup>";
    for (int pidnum : {1016, 1001}) {
        SCOPED_TRACE(pidnum);
        wo_flags flags;
        const uflags* before = ctl_mask::set_flag_table(&flags);
        log_capture log;
        ctl_trace_on on;
        workorder w(parse(text));
        EXPECT_EQ(w.parse(pidnum, flags), 0);
        EXPECT_EQ(str(flags.mode), "full");
        EXPECT_EQ(str(flags.proxy), pidnum == 1016 ? "on" : "");
        EXPECT_EQ(str(flags.fromcmd), "yes");
        EXPECT_EQ(flags.sessionid, 77u);
        EXPECT_EQ(str(w.getflag("wo-secret")), "s3cr3t");
        EXPECT_EQ(log.count("workorder::getflag found --wo-secret=****"), 1);
        for (const std::string& l : log.lines()) EXPECT_EQ(l.find("s3cr3t"), std::string::npos) << l;
        ctl_mask::set_flag_table(before);
    }
    wo_flags flags;
    flags.ignore_workorder_section.append("directives");
    output_capture out(9);
    workorder w(parse(text));
    EXPECT_EQ(w.parse(1001, flags), 0);
    EXPECT_TRUE(flags.mode.empty());
    EXPECT_EQ(out.count(output::INFO, "<7263>Ignoring section 'directives' in workorder"), 1);

    workorder broken{ctl_messagep()};
    EXPECT_TRUE(broken.failed);
    EXPECT_EQ(broken.parse(1001, flags), 0x20000007);
}

TEST(WorkorderCheck, IdentityErrors) {
    output_capture out;
    struct {
        const char* text;
        int32_t errnum;
        const char* errtext;
    } cases[] = {
        {"<snapup cid=\"0\" />", 6207, "Missing/Invalid CID"},
        {"<snapup cid=\"c1\" pid=\"x\" pidnum=\"3032\" />", 3, "Missing/Invalid WID"},
        {"<snapup cid=\"c1\" wid=\"W1\" />", 4, "Missing PID"},
        {"<snapup cid=\"c1\" wid=\"W1\" pid=\" NODATA \" pidnum=\"3032\" />", 4, "Invalid PID"},
        {"<snapup cid=\"c1\" wid=\"W1\" pid=\"x\" pidnum=\"3032\" />", 0, "Success"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        workorder w(parse(c.text));
        ustring errtext;
        EXPECT_EQ(w.check(errtext), c.errnum);
        EXPECT_EQ(str(errtext), c.errtext);
    }
}

TEST(WorkorderTicket, VersionsAndAttributes) {
    workorder none(parse("<snapup />"));
    EXPECT_EQ(none.get_session_ticket_version(), 0xFFFFFFFFu);
    workorder plain(parse("<snapup ticket=\"&lt;st id=&quot;42&quot; /&gt;\" />"));
    EXPECT_EQ(plain.get_session_ticket_version(), 1u);
    EXPECT_EQ(str(plain.get_sessionticket_attr(attr::id)), "42");
    EXPECT_TRUE(plain.get_sessionticket_attr(attr::path).empty());
    workorder bad(parse("<snapup ticket=\"&lt;secure_st_connection garbage\" />"));
    EXPECT_EQ(bad.get_session_ticket_version(), 0xFFFFFFFFu);
    EXPECT_TRUE(bad.get_sessionticket_attr(attr::id).empty());
}

TEST(WorkorderScrub, PasswordFlagsAnyCaseAndTicketsLeaveEveryShape) {
    const char* text =
        "<snapup cid=\"c\" ticket=\"T1\" vexasid=\"v9\"><directives><flag name=\"pw\" value=\"p1\" type=\"PassWord\" />"
        "<flag name=\"id\" value=\"x\" /><flag name=\"keep\" value=\"k\" /></directives>"
        "<free-form><flag name=\"pw2\" value=\"p2\" type=\"password\" /></free-form>"
        "<echo><restore ticket=\"T2\"><catalog><flag name=\"pw3\" value=\"p3\" type=\"PASSWORD\" /></catalog></restore>"
        "<other ticket=\"T3\"><directives><flag name=\"pw4\" value=\"p4\" type=\"password\" /></directives></other></echo></snapup>";
    ctl_messagep m = parse(text);
    ctl_message::scrub_adhoc_workorder(m);
    const std::string after = str(m->print_text());
    for (const char* secret : {"p1", "p2", "p3", "p4", "T1", "T2", "T3"})
        EXPECT_EQ(after.find(std::string("\"") + secret + "\""), std::string::npos) << secret << " in " << after;
    EXPECT_NE(after.find("name=\"keep\""), std::string::npos);
    EXPECT_EQ(after.find("name=\"id\""), std::string::npos);
    EXPECT_EQ(str(m->getattr(attr::vexasid)), "v9");

    // The console's own ad-hoc requests are left alone; the management service's are scrubbed.
    for (int pidnum : {101, 102}) {
        ctl_messagep req = parse("<adhoc_request pid=\"scc\" ticket=\"T\"><directives><flag name=\"pw\" value=\"p\" type=\"password\" /></directives></adhoc_request>");
        req->set_int(attr::pidnum, pidnum);
        ctl_message::scrub_adhoc_workorder(req);
        EXPECT_EQ(str(req->getattr(attr::ticket)), pidnum == 101 ? "T" : "") << pidnum;
    }
}

TEST(WorkorderAdhoc, RequestWrapsBackupAndRestoreOrdersOnly) {
    ctl_messagep order = parse("<snapup mid=\"1/2/300\" cid=\"c\" wid=\"W1\" pid=\"x\" pidnum=\"3032\"><directives /><targetlist /></snapup>");
    ctl_message req(type::adhoc_request, "1/2/301");
    req.set_arg_adhoc_request(order);
    EXPECT_EQ(str(req.getmid()), "1/2/300");
    EXPECT_EQ(str(req.getattr(attr::type)), "request");
    EXPECT_EQ(str(req.getattr(attr::msgver)), "1");
    EXPECT_EQ(str(req.getattr(attr::inherit_dataset)), "false");
    EXPECT_TRUE(req.getack());
    ASSERT_EQ(req.element->children.size(), 2u);
    EXPECT_EQ(req.element->children[0].get(), order->element->children[0].get());

    ctl_message untouched(type::adhoc_request, "1/2/302");
    untouched.set_arg_adhoc_request(parse("<validate mid=\"9/9/99\" />"));
    EXPECT_EQ(str(untouched.getmid()), "1/2/302");
    EXPECT_FALSE(untouched.hasattr(attr::type));
}

TEST(WorkorderMerge, AttributesAndSectionsGoIntoTheMessage) {
    workorder w(parse("<restore cid=\"c\" wid=\"W\"><directives><flag name=\"a\" value=\"1\" /></directives></restore>"));
    w.addflag(workorder::directives, "b", "2", 0, "");
    ctl_messagep m = parse("<restore wid=\"mine\"><directives><flag name=\"old\" /></directives></restore>");
    w.merge_into_message(m);
    EXPECT_EQ(str(m->getattr(attr::wid)), "mine");
    EXPECT_EQ(str(m->getattr(attr::cid)), "c");
    const xml_messagep d = m->element->find_child("directives");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->children.size(), 2u);
    EXPECT_EQ(m->element->find_children("directives").size(), 1u);
    EXPECT_TRUE(w.merge_into_message(ctl_messagep()));
}

const ctl_golden::registrar workorder_cases({
    {"workorder",
     [] {
         workorder w(type::snapup, pidtype("Hyper-V VSS", 3032), widtype("W1", 0));
         w.message->setmid("4242/4243/40");
         w.message->set_cids(cidset("c1"));
         w.addflag(workorder::directives, "level", "full", 0, "");
         w.addflag_proxy("pw", "secret", 3032);
         w.set_empty_section(workorder::targetlist);
         xml_messagep entry(new xml_message(ustring("path")));
         entry->set("name", "C:\\VMs\\vm 1");
         w.get_section(workorder::targetlist)->children.push_back(entry);
         return w.merge_into_message(w.message);
     },
     R"x(<snapup mid="4242/4243/40" wid="W1#0" cid="c1" pid="Hyper-V VSS" last_ctl_man_key="3032-W1#0" pidnum="3032" key="3032-W1#0"><directives><flag type="string" value="full" name="level" /></directives><targetlist><path name="C:\VMs\vm 1" /></targetlist><proxyDirectives><flag type="string" value="secret" pidnum="3032" name="pw" /></proxyDirectives></snapup>)x",
     [](const ctl_messagep& m) {
         workorder w(m);
         EXPECT_FALSE(w.failed);
         EXPECT_EQ(str(w.getflag("level")), "full");
         stringlist t;
         ASSERT_TRUE(w.get_list(workorder::targetlist, t));
         EXPECT_EQ(str(t[0]), "C:\\VMs\\vm 1");
     }},
});

}  // namespace
