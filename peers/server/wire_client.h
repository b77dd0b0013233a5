// The client end of the server wire, built on the peer's own codec: for tests of the system's
// accepting side (its server half of the version handshake, its frame reader) and for the
// peer's own tests. Connects to a loopback port; sends version words, frames or any bytes;
// reads the reply word and frames back.
//
// Reads wait at most the guard (real time): it only keeps a broken test from hanging, and a read
// that gets its bytes returns at once. One thread uses a client at a time.
#pragma once

#include "peer_codec.h"
#include "server_peer.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace serverpeer {

class wire_client {
public:
    wire_client(family fam, uint16_t port);
    ~wire_client();
    wire_client(const wire_client&) = delete;
    wire_client& operator=(const wire_client&) = delete;

    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    void set_guard(std::chrono::milliseconds g) { guard_ = g; }

    bool send(const bytes& b);
    bool send_word(uint32_t w);
    // The frame with its length word.
    bool send_frame(const frame& f, const encode_options& o = {});
    // Sends the version word and reads the reply word; nullopt when the other side closed first.
    std::optional<uint32_t> handshake(uint32_t word = 0x00800000);

    // Up to n bytes; fewer when the other side closed (err gets a failed read's errno).
    bytes read(size_t n, int* err = nullptr);
    // One message after its length word; empty when the connection ended first.
    bytes read_message();
    // One message taken apart with the client's receive state (its scramble detection), or
    // with a state the caller keeps.
    decoded read_decoded();
    decoded read_decoded(receive_state& st);
    receive_state& state() { return rs_; }

    bool readable_now();
    // True when the other side closed (or reset) the connection, read as end of data.
    bool closed_by_peer() { return read(1).empty(); }
    // Closes with SO_LINGER 0, so the other side sees a reset.
    void reset();

private:
    int fd_ = -1;
    bool connected_ = false;
    std::chrono::milliseconds guard_{20000};
    receive_state rs_;
};

}  // namespace serverpeer
