#include "flags/flags_account.h"

#include "diag/debug.h"
#include "flags/clientflags.h"

// ---- the account rows ----

namespace {

using F = flags_account;

enum class K { str, secret, period, list, i, btype };

// One declaration: groups 0 registers the flag without a help record (tool list [1] otherwise).
struct row {
    K kind;
    const char* name;
    void* (*var)(F&);
    int level;
    const char* placeholder;
    int groups;
    const char* alias1;
    const char* alias2;
    const char* help;
};

#define V(member) [](F& f) -> void* { return &f.member; }

const row account_rows[] = {
    {K::str, "id", V(id), 2, "USER@DOMAIN/HOMEACNT", 2, nullptr, nullptr, "Specify the authentication user ID."},
    {K::secret, "password", V(password), 2, "PSWD", 2, "ap", "pswd",
     "Specify the authentication password for the Quendel users."},
    {K::str, "account", V(account), 2, "PATH", 2, "path", "acnt", "Specify the Quendel server account path."},
    {K::str, "catalog-user", V(catalog_user), 30, "NAME", 2, nullptr, nullptr, "Specify the catalog authentication user ID."},
    {K::secret, "catalog-password", V(catalog_password), 30, "PSWD", 2, nullptr, nullptr,
     "Specify the catalog authentication password."},
    {K::str, "catalog-path", V(catalog_path), 30, "PATH", 2, nullptr, nullptr, "Specify the catalog server account path."},
    {K::period, "expires", V(expires), 2, "DAYS or TIMESTAMP or STRING", 72, nullptr, nullptr,
     "Backup expiration date as a number of days (N or DAYS=N), weeks (WEEKS=N), months (MONTHS=N), years "
     "(YEARS=N), or an absolute timestamp from the date the backup finishes."},
    {K::list, "retention-type", V(retention_type), 2, "TYPE", 72, "retentiontype", nullptr,
     "Specify a retention type: none, daily, weekly, monthly, or yearly."},
    {K::list, "pluginid-list", V(pluginid_list), 2, "STRING", 1, "pluginids", nullptr,
     "Specify the Quendel plug-in ID list."},
    {K::list, "exclude-pluginid-list", V(exclude_pluginid_list), 2, "STRING", 1, "excludepluginids", nullptr,
     "Excludes backups originally taken with one or more plug-ins listed in STRING."},
    {K::i, "acntver", V(acntver), 24, "N", 0, nullptr, nullptr, "Accounting system version."},
    {K::btype, "backup-type", V(backup_type), 2, "TYPE", 1, nullptr, nullptr,
     "Specify the backup type. Values for TYPE are incremental, differential, level0_full, incremental_full, "
     "differential_full, synthetic_full, or metadata."},
};
#undef V

baseflag* make_flag(const row& r, void* v) {
    switch (r.kind) {
    case K::str: return new stringflag(static_cast<ustring*>(v), r.name, r.help, r.level, ustring());
    case K::secret: return new hiddenstringflag(static_cast<ustring*>(v), r.name, r.help, r.level, ustring());
    case K::period: {
        baseflag* f = new periodflag(static_cast<uint64_t*>(v), r.name, r.help);
        f->level = static_cast<uint8_t>(r.level);
        return f;
    }
    case K::list: return new listflag(static_cast<stringlist*>(v), r.name, r.help, true, r.level, ustring());
    case K::i: return new intflag(static_cast<int32_t*>(v), r.name, r.help, r.level, 0, 0, 0);
    case K::btype: {
        baseflag* f = new bkuptypeflag(static_cast<int32_t*>(v), r.name, r.help);
        f->level = static_cast<uint8_t>(r.level);
        return f;
    }
    }
    return nullptr;
}

}  // namespace

flags_account::flags_account() {
    for (const row& r : account_rows) {
        baseflag* f = make_flag(r, r.var(*this));
        if (r.groups != 0)
            addflag(f, ustring(), r.groups, 1);
        else
            uflags::addflag(f);
        f->placeholder = r.placeholder;
        if (r.alias1 != nullptr) addalias(f, r.alias1);
        if (r.alias2 != nullptr) addalias(f, r.alias2);
    }
}

flags_account::~flags_account() = default;

void split_userid(const ustring& id, ustring& user, ustring& domain, ustring& homeacnt) {
    const ustring text = id.replace_char('\\', '/').replace_repeated("//", "/");
    const int32_t at = text.findchar(0, '@');
    if (at < 0) {
        user = text;
        domain = "default";
        homeacnt = "/";
        return;
    }
    user = at == 0 ? ustring() : text.substr(0, static_cast<unsigned>(at));
    const ustring rest = text.substr(static_cast<unsigned>(at + 1));
    const int32_t slash = rest.findchar(0, '/');
    if (slash < 0) {
        domain = rest;
        homeacnt = "/";
        return;
    }
    domain = slash == 0 ? ustring("default") : rest.substr(0, static_cast<unsigned>(slash));
    homeacnt = rest.substr(static_cast<unsigned>(slash));
}

bool flags_account::verify_required_acnt_flags() {
    debug* d = debug::current();
    if (id.empty() || password.empty()) {
        debug::log(d, "flags_account::verify_required_acnt_flags - missing id or ap flag");
        return false;
    }
    if (!account.empty()) return true;
    ustring user, domain, home;
    split_userid(id, user, domain, home);
    if (domain == "default") domain.clear();
    if (home == "/") home.clear();
    debug::log(d, "flags_account::verify_required_acnt_flags - extracted id=\"%s\", domain=\"%s\", account=\"%s\"",
               user.c_str(), domain.c_str(), home.c_str());
    if (domain.empty() && home.empty()) {
        debug::log(d, "flags_account::verify_required_acnt_flags - missing account flag");
        return false;
    }
    account = domain + home;
    mark_given("acnt");
    debug::log(d, "flags_account::verify_required_acnt_flags - new ID and Account flag values: --id=%s, --acnt=%s",
               id.c_str(), account.c_str());
    return true;
}
