#include "net/sslsock.h"

#include "diag/debug.h"
#include "net/sslsockimpl.h"

sslsock::sslsock(const ipaddr& addr, bool handshake, uint64_t bufsize, uint64_t serverbufsize)
    : tcpsock(tsocktype::ssl, addr, handshake, bufsize, serverbufsize) {}

sslsock::sslsock(uint32_t port, bool handshake, uint64_t bufsize) : tcpsock(tsocktype::ssl, port, handshake, bufsize) {}

sslsock::sslsock(sockimpl* impl) : tcpsock(impl, true) {}

bool sslsock::open(const ustring& netbind) {
    if (type() != tsocktype::ssl) debug::assert_check(debug::current(), false, "type() == tsocktype::ssl", "sslsock", __LINE__);
    // A new implementation on every open: a failed one stays closed and the socket can open again.
    sslsockimpl* i = client_ ? new sslsockimpl(addr_, bufsize_) : new sslsockimpl(addr_.port(), bufsize_);
    impl_.reset(i);
    if (client_) i->setconnecttimeout(conntimeout_);
    i->setcertoptions(loadchain_, loadcert_, verify_);
    i->setencryption(encryption_, strength_);
    if (altcertdirset_) i->setaltcertdir(altcertdir_);
    if (!peername_.empty()) i->setpeername(peername_);
    if (!i->open(netbind)) return false;
    if (addr_.port() == 0 || !netbind.empty()) {
        ipaddr local;
        if (!i->getlocalipaddr(local)) return false;
        addr_ = local;
    }
    return handshake_ ? chkver() : true;
}
