// Test helper: a resolver source with scripted answers (this computer's name, names to address
// lists, legacy entries, reverse names), installed for the life of the object; names it does not
// know fail as unknown hosts. No DNS is asked.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/netresolve.h"

class scripted_resolver : public netresolve::source {
public:
    scripted_resolver() { old_ = netresolve::set_source(this); }
    ~scripted_resolver() override { netresolve::set_source(old_); }
    scripted_resolver(const scripted_resolver&) = delete;
    scripted_resolver& operator=(const scripted_resolver&) = delete;

    // A numeric address text ("10.0.0.1", "fe80::1") as a look-up result.
    static netresolve::address addr(const char* text, uint16_t port = 0) {
        netresolve::address a;
        if (inet_pton(AF_INET, text, a.bytes) == 1) {
            a.family = AF_INET;
            a.length = sizeof(sockaddr_in);
        } else if (inet_pton(AF_INET6, text, a.bytes) == 1) {
            a.family = AF_INET6;
            a.length = sizeof(sockaddr_in6);
        }
        a.port = port;
        return a;
    }

    std::string hostname_ = "HV1";
    int hostname_rc = 0;
    std::map<std::string, netresolve::lookup> names;
    std::map<std::string, netresolve::hostent_copy> legacy;
    std::map<std::string, std::string> reverse;  // numeric text -> name
    std::vector<int> families_asked;              // the family of every getaddrinfo

    int hostname(std::string& out) override {
        out = hostname_;
        return hostname_rc;
    }
    int getaddrinfo(const char* host, int flags, int family, int, int, netresolve::lookup& out, int& sys_errno) override {
        families_asked.push_back(family);
        sys_errno = 0;
        auto it = names.find(host != nullptr ? host : "");
        if (it == names.end()) {
            // Numeric texts resolve to themselves, as the system resolver does.
            netresolve::address a = addr(host != nullptr ? host : "");
            if (a.family == 0) return EAI_NONAME;
            out = netresolve::lookup();
            out.addresses.push_back(a);
            return 0;
        }
        out = netresolve::lookup();
        if ((flags & AI_CANONNAME) != 0) out.canonical = it->second.canonical;
        for (const netresolve::address& a : it->second.addresses)
            if (family == 0 || a.family == family || (a.family != AF_INET && a.family != AF_INET6)) out.addresses.push_back(a);
        return 0;
    }
    bool gethostbyname(const char* name, netresolve::hostent_copy& out) override {
        auto it = legacy.find(name);
        if (it == legacy.end()) return false;
        out = it->second;
        return true;
    }
    int getnameinfo(const netresolve::address& a, bool numeric, std::string& out) override {
        // The numeric text never asks DNS; a name comes from the script only.
        if (netresolve::host_source().getnameinfo(a, true, out) != 0) return EAI_NONAME;
        return numeric ? 0 : lookup_reverse(out);
    }
    bool getprotobyname(const char* name, netresolve::protocol& out) override {
        return netresolve::host_source().getprotobyname(name, out);
    }

private:
    int lookup_reverse(std::string& out) {
        auto it = reverse.find(out);
        if (it == reverse.end()) return EAI_NONAME;
        out = it->second;
        return 0;
    }

    netresolve::source* old_;
};
