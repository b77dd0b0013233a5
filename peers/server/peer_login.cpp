#include "peer_login.h"

#include <cstring>

namespace serverpeer {

namespace {

constexpr size_t msgx_header_size = 140;  // the account-manager header
constexpr size_t off_auth = 8;
constexpr size_t off_user = off_auth + 0;
constexpr size_t off_cred_kind = off_auth + 40;
constexpr size_t off_cred_value = off_auth + 44;
constexpr size_t field_size = 32;
constexpr uint32_t cred_cleartext = 1;

// The text of a fixed field up to its NUL, never past the field.
std::string field_text(const uint8_t* p) {
    size_t n = 0;
    while (n < field_size && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

outgoing answer(const frame& req, uint8_t error) { return outgoing(reply_to(req, error, {})); }

}  // namespace

bool login_credentials(const bytes& data, std::string& user, std::string& password) {
    if (data.size() < msgx_header_size) return false;
    if (get32(&data[off_cred_kind]) != cred_cleartext) return false;
    user = field_text(&data[off_user]);
    password = field_text(&data[off_cred_value]);
    return true;
}

handler login_handler(const std::vector<account>& accounts) {
    return [accounts](const frame& req, session& s) -> std::optional<outgoing> {
        std::string user, password;
        if (!login_credentials(req.data, user, password)) return answer(req, err_auth_fail);
        for (const account& a : accounts) {
            if (!a.password.empty() && a.user == user && a.password == password) {
                s.logged_in = true;
                s.account = a.user;
                return answer(req, 1);
            }
        }
        return answer(req, err_auth_fail);
    };
}

handler ticket_handler(const std::vector<account>& accounts, bool secure) {
    return [accounts, secure](const frame& req, session& s) -> std::optional<outgoing> {
        const std::string text(req.data.begin(), req.data.end());
        for (const account& a : accounts) {
            const std::string& want = secure ? a.secure_ticket : a.ticket;
            if (!want.empty() && want == text) {
                s.logged_in = true;
                s.account = a.user;
                return answer(req, 1);
            }
        }
        return answer(req, err_session_ticket);
    };
}

void serve_logins(server_peer& peer, const std::vector<account>& accounts) {
    peer.on_command(cmd_login, login_handler(accounts));
    peer.on_command(cmd_ticketlogin, ticket_handler(accounts, false));
    peer.on_command(cmd_secureticketlogin, ticket_handler(accounts, true));
}

handler logged_in_only(handler h) {
    return [h](const frame& req, session& s) -> std::optional<outgoing> {
        if (!s.logged_in) return answer(req, err_auth_fail);
        return h(req, s);
    };
}

}  // namespace serverpeer
