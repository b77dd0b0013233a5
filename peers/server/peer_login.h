// Logins of the peer: MSG_CMD_LOGIN (44, an account-manager header whose authorization carries the
// user name and a clear-text password), TICKETLOGIN (208, a session ticket as the data) and
// SECURETICKETLOGIN (452, a secure ticket document as the data), checked against the accounts it
// is given. A login the peer accepts marks the session (session::logged_in, session::account);
// a refused one answers MSG_ERR_AUTH_FAIL (5) for a password and MSG_ERR_SESSION_TICKET (73) for
// a ticket, and the session stays as it was.
//
// Session requests (the services that need a login) are wrapped with logged_in_only: before a
// login they are answered with MSG_ERR_AUTH_FAIL.
#pragma once

#include <string>
#include <vector>

#include "server_peer.h"

namespace serverpeer {

struct account {
    std::string user;
    std::string password;       // clear text; empty: no password login
    std::string ticket;         // TICKETLOGIN text; empty: none
    std::string secure_ticket;  // SECURETICKETLOGIN text; empty: none
};

constexpr uint16_t cmd_login = 44;
constexpr uint16_t cmd_ticketlogin = 208;
constexpr uint16_t cmd_secureticketlogin = 452;
constexpr uint8_t err_auth_fail = 5;
constexpr uint8_t err_session_ticket = 73;

// Registers the three logins on the peer.
void serve_logins(server_peer& peer, const std::vector<account>& accounts);
// The handlers serve_logins registers: MSG_CMD_LOGIN, and a ticket login (secure: 452, else 208).
handler login_handler(const std::vector<account>& accounts);
handler ticket_handler(const std::vector<account>& accounts, bool secure);
// The handler, answering err_auth_fail while the session has no login.
handler logged_in_only(handler h);

// The user name and clear-text password of a MSG_CMD_LOGIN request's data; false when the data
// is too short for the header or the credential is not clear text.
bool login_credentials(const bytes& data, std::string& user, std::string& password);

}  // namespace serverpeer
