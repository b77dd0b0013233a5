// sslnames: the name look-ups of the certificate code, behind one seam that tests script.
//
// reverse() gives the names of an address (PTR), forward() the addresses of a name, hostname()
// this computer's host name and fqdn() its canonical name, in lower case. By default they ask the
// system resolver (getnameinfo, getaddrinfo, gethostname); set_resolver installs other answers.
// Any thread may call them; set_resolver is for start-up and tests.
#pragma once

#include <functional>
#include <vector>

#include "net/ipaddr.h"
#include "strings/ustring.h"

namespace sslnames {

struct resolver {
    std::function<std::vector<ustring>(const ipaddr&)> reverse;
    std::function<std::vector<ipaddr>(const ustring&)> forward;
    std::function<ustring()> hostname;
};

// Installs the functions that are set; an empty resolver puts the system resolver back.
void set_resolver(const resolver& r);

std::vector<ustring> reverse(const ipaddr& a);
std::vector<ipaddr> forward(const ustring& name);
ustring hostname();
// The canonical name of hostname() in lower case; empty when it has none.
ustring fqdn();

// Whether two addresses are the same, ports aside.
bool same_address(const ipaddr& a, const ipaddr& b);

}  // namespace sslnames
