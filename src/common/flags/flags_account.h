// flags_account: the account layer of the flag tables, between the client table and the tables of
// the engine and the plug-ins. It adds the credentials of a run (user id, password, account path,
// the catalog service's account), the expiry and retention of a new backup, the plug-in id
// filters and the backup type, and the check that the credentials of an operation are complete.
//
// Built once per program on the start-up thread like the client table; afterwards only read.
#pragma once

#include <cstdint>

#include "flags/client_config_flags.h"
#include "flags/flagclasses.h"

class flags_account : public client_config_flags {
public:
    QV_TAGGED_NEW("flags_account")

    flags_account();
    ~flags_account() override;

    // True when id, password and an account are available. Without an account, one is derived
    // from an id of the form USER@DOMAIN/HOMEACNT (domain and home account joined) and the
    // account flag is marked given; the id itself is never changed.
    bool verify_required_acnt_flags();

    ustring id;
    ustring password;
    ustring account;
    ustring catalog_user;
    ustring catalog_password;
    ustring catalog_path;
    uint64_t expires = 0;
    int32_t acntver = 0;
    stringlist retention_type;
    stringlist pluginid_list;
    stringlist exclude_pluginid_list;
    int32_t backup_type = 0;
};

// The parts of a user id: "USER@DOMAIN/HOMEACNT" (backslashes count as slashes, doubled slashes
// collapse). Without '@' the whole id is the user, domain "default", home account "/"; without
// a '/' after the '@' the rest is the domain and the home account "/"; an empty domain is
// "default"; the home account keeps its leading slash.
void split_userid(const ustring& id, ustring& user, ustring& domain, ustring& homeacnt);
