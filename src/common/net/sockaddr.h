// sockaddr_type: an operating-system socket address of the process-wide address family, and that
// family itself.
//
// The process works either in IPv6 dual-stack mode (AF_INET6 sockets with IPV6_V6ONLY off, IPv4
// peers seen as IPv4-mapped addresses) or in IPv4 mode (AF_INET, when the system cannot make an
// IPv6 socket). The family is probed once per process (std::call_once), on first use; every
// socket, resolver call and address conversion follows it. Family numbers are Linux's.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <cstring>

class sockaddr_type {
public:
    static constexpr size_t buffer_size = 128;

    // A zeroed buffer whose family field holds the process-wide family (probed first when needed).
    sockaddr_type();

    // The process-wide family, probing first when it is not known yet.
    static int family();
    // Socket-address length of the process-wide family (28 for IPv6, 16 for IPv4).
    static socklen_t length();
    // Whether IPv4 traffic travels over the IPv6 sockets (false in IPv4 mode, and in pure IPv6 mode,
    // where clearing IPV6_V6ONLY was refused).
    static bool dual_stack();
    // Sets IPV6_V6ONLY to 0 on an IPv6 socket; the option call's result (traced when it fails).
    static int unsetipv6_v6only(int fd);
    // Tests: run as if the probe had given this family (AF_INET or AF_INET6) and dual-stack state.
    static void override_family(int family, bool dual_stack = true);

    sockaddr* get() { return reinterpret_cast<sockaddr*>(buf_); }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(buf_); }

private:
    alignas(8) uint8_t buf_[buffer_size];
};
