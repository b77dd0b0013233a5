// Help and usage output of flag tables, and the operation help of tables with help groups.
#include <utility>
#include <vector>

#include "diag/debug.h"
#include "flags/uflags.h"
#include "server/xml_message.h"
#include "util/exitcodes.h"

// ---- uflags ----

void uflags::help_listing() {
    print_line(!usage_text.empty() ? usage_text : ustring::format("Usage: %s [OPTION...]", program_name.c_str()));
    print_line(ustring());
    before_help_list();
    print_line(ustring());
    for (baseflag* f : flag_list())
        if (listed(f))
            print_line(ustring::format("%-25s %-40s %s", f->synopsis().c_str(), f->help.c_str(), f->helpvalue().c_str()));
    print_line(ustring());
    after_help_list();
}

void uflags::help(bool as_xml) {
    if (as_xml)
        print_line(directives()->flatten("\n", true));
    else
        help_listing();
    if (exit_after_help) end_process(EXIT_BAD_FLAGS);
}

void uflags::usage_line() {
    ustring line = ustring::format("Usage: %s", program_name.c_str());
    for (baseflag* f : flag_list()) {
        if (!listed(f)) continue;
        ustring s = f->synopsis();
        if (line.bytelength() + s.bytelength() > 75) {
            print_line(line);
            line = "  ";
        }
        line += ustring::format(" [%s]", s.c_str());
    }
    print_line(line);
    if (exit_after_help) end_process(EXIT_OK);
}

xml_messagep uflags::to_xml(const ustring& root_name, bool help_values) {
    xml_messagep root(new xml_message(root_name));
    int order = 1;
    for (baseflag* f : flag_list()) {
        xml_messagep child(new xml_message(ustring("flag")));
        child->set("name", f->name);
        child->set("id", f->name);
        child->set("type", f->gettype());
        ustring hv = f->helpvalue();
        if (!hv.empty()) child->set("value", help_values ? hv : f->getvalue());
        child->set("desc", f->help);
        child->set("order", ustring::format("%d", order++));
        root->children.push_back(child);
    }
    return root;
}

xml_messagep uflags::directives() { return to_xml("directives", true); }

// ---- uflags_ext ----

namespace {

struct help_group {
    int bit;
    const char* heading;
    const char* operation;  // the operation that shows the group; null: always shown
};

const help_group help_groups[] = {
    {uflags_ext::group_common, "\nCommon options:", nullptr},
    {uflags_ext::group_account, "\nAccount options:", nullptr},
    {uflags_ext::group_logging, "\nLogging options:", nullptr},
    {uflags_ext::group_browse, "\nBrowse options [for --operation=browse]:", "browse"},
    {uflags_ext::group_backup, "\nBackup options [for --operation=backup]:", "backup"},
    {uflags_ext::group_restore, "\nRestore options [for --operation=restore]:", "restore"},
};

struct operation_usage {
    const char* operation;
    const char* usage;
};

const operation_usage operation_usages[] = {
    {"browse", "\nUsage: %s --operation=browse [Options] [Browse path]"},
    {"backup",
     "\nUsage: %s --operation=backup --id=<username> --password=<password> --server=<address> --acnt=<machine> "
     "[Options] [Backup targets]"},
    {"restore",
     "\nUsage: %s --operation=restore --id=<username> --password=<password> --server=<address> --acnt=<machine> "
     "--labelnum=<Backup label number> [Options] [Restore targets]"},
};

}  // namespace

uflags_ext::~uflags_ext() {
    delete info_;
    info_ = nullptr;
    tool_supported_flags.clear();
}

flaginfop uflags_ext::record_of(const baseflag* flag) {
    flaginfop r;
    if (info_ != nullptr) info_->lookup(flag->name, r);
    return r;
}

void uflags_ext::addflag(baseflag* flag, const ustring& env_name, int groups, int tool) {
    if (info_ == nullptr) info_ = new flaginfomap(32, true);
    info_->set(flag->name, flaginfop(new flaginfo(groups, tool)));
    addflag(flag, env_name);
}

void uflags_ext::add_common(const ustring& name) {
    int32_t count;
    baseflag* f = lookup(name, count);
    if (count == 0) return;
    if (info_ == nullptr) info_ = new flaginfomap(32, true);
    info_->set(f->name, flaginfop(new flaginfo(group_common, 1)));
}

bool uflags_ext::add_tool(baseflag* flag, int tool) {
    flaginfop r = record_of(flag);
    if (!r) return false;
    r->tools.push_back(tool);
    return true;
}

int uflags_ext::sections_of(const baseflag* flag) {
    flaginfop r = record_of(flag);
    return r ? r->groups : 0;
}

bool uflags_ext::is_common(const baseflag* flag) {
    flaginfop r = record_of(flag);
    if (!r) return false;
    for (int t : r->tools)
        if (t == 1) return true;
    return false;
}

bool uflags_ext::remove_flag(const ustring& name) {
    if (info_ != nullptr) info_->remove(name);
    // The index removes the entries of the name in any letter case that it finds; each held one
    // reference, dropped here for exactly the entries that went.
    auto matching = [&] {
        std::vector<std::pair<ustring, baseflag*>> v;
        fmap.for_each([&](const ustring& entry, baseflag* f, bool) {
            if (entry.equal_nocase(name)) v.emplace_back(entry, f);
        });
        return v;
    };
    std::vector<std::pair<ustring, baseflag*>> before = matching();
    fmap.remove(name);
    std::vector<std::pair<ustring, baseflag*>> after = matching();
    std::vector<baseflag*> gone;
    for (const auto& b : before) {
        bool kept = false;
        for (const auto& a : after) kept = kept || a.first == b.first;
        if (!kept) gone.push_back(b.second);
    }
    for (baseflag* f : gone) f->delref();
    return !gone.empty();
}

void uflags_ext::select_tool_flags(int tool) {
    for (baseflag* f : flag_list()) {
        flaginfop r = record_of(f);
        if (!r) continue;
        for (int t : r->tools)
            if (t == 1 || t == tool) {
                tool_supported_flags.push_back(f);
                break;
            }
    }
}

std::vector<baseflag*>& uflags_ext::tool_flags(int tool) {
    select_tool_flags(tool);
    return tool_supported_flags;
}

bool uflags_ext::print(int group_mask, bool common_pass) {
    bool printed = false;
    for (size_t i = 0; i < tool_supported_flags.size(); ++i) {
        baseflag* f = tool_supported_flags[i];
        bool belongs = is_common(f) == common_pass;
        debug::log(debug::current(), "uflags_ext::print() tool_supported_flags[%u] = %s, is_up = %s",
                   static_cast<unsigned>(i), f->name.c_str(), belongs ? "true" : "false");
        if ((sections_of(f) & group_mask) == 0 || !belongs) continue;
        if (help_level != 0 && help_level < f->level) continue;
        print_line(ustring::format("   \t%-25s %-40s %s", f->synopsis().c_str(), f->help.c_str(),
                                   f->helpvalue().c_str()));
        printed = true;
    }
    return printed;
}

void uflags_ext::print_help(bool with_operation) {
    const char* prog = app_name.c_str();
    if (tool_supported_flags.empty()) select_tool_flags(app_tool);
    debug::log(debug::current(), "uflags_ext::print_help() tool_supported_flags.size()=%u",
               static_cast<unsigned>(tool_supported_flags.size()));
    ustring operation;
    if (with_operation)
        if (baseflag* f = find("operation")) operation = f->getvalue();

    if (!operation.empty()) {
        const operation_usage* u = nullptr;
        for (const operation_usage& o : operation_usages)
            if (operation.equal_nocase(o.operation)) u = &o;
        if (u == nullptr) {
            print_line("\nUnknown operation type.");
            print_help(false);
            return;
        }
        print_line(ustring::format(u->usage, prog));
    } else {
        print_line(ustring::format("\nUsage: %s --operation=<browse|backup|restore> [Options]", prog));
        print_line("\nOperation Types:\n");
        print_line("\tbrowse   \tShow content for backup");
        print_line("\tbackup   \tCreate a new backup");
        print_line("\trestore  \tExtract files from a backup");
    }

    for (const help_group& g : help_groups) {
        if (g.operation != nullptr && !operation.empty() && !operation.equal_nocase(g.operation)) continue;
        print_line(g.heading);
        bool a = print(g.bit, true);
        if (a) print_line(ustring());
        bool b = print(g.bit, false);
        if (!a && !b) print_line("None");
    }
    print_line("\nUse --help --operation=<browse|backup|restore> for operation specific help.\n");
    if (exit_after_help) end_process(EXIT_BAD_FLAGS);
}
