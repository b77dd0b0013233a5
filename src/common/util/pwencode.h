// The stored form of a password kept in the client's configuration.
//
// A stored password is bound to a machine, not encrypted: the text is transformed with a keystream
// (HMAC-SHA-256) keyed by the SHA-1 of the machine's identity, so it reads back only where that
// identity is the same (in the cluster-aware mode, on every node of one failover cluster). Anyone
// who can read the machine's identity (its cluster name, first adapter's address or host name,
// none of them secret) can read the password back. Keep the configuration file private (0600).
//
// The form: 40 bytes as 80 lower-case hexadecimal digits (upper case read too): a length byte,
// the password (at most 38 bytes) padded with zeros, and a check byte, all under the keystream.
// A text made with another key fails one of the checks (statuses 10-17) instead of giving a wrong
// password. A key that cannot be derived fails the attempt (status 3 in decoding, 3 in encoding).
//
// Any thread may call these. The identity's sources (the cluster name, the adapter list, the host
// name) come from the platform seam; set_cluster_name_source installs the cluster's answer.
#pragma once

#include <cstddef>
#include <functional>

#include "strings/ustring.h"
#include "util/hashcode.h"

namespace pwencode {
constexpr size_t plain_max = 38;
constexpr size_t block_size = 40;
constexpr size_t text_size = 80;
constexpr size_t decode_buffer = 256;

// The cluster name of this computer, "" when it is no cluster node (the default answer).
void set_cluster_name_source(std::function<ustring()> source);

// The key: SHA-1 of the cluster name (cluster-aware and a cluster node), else of the first
// adapter's 8-byte address record, else of the lower-case host name. False when it cannot be had.
bool machineid(bool cluster_aware, hashcode& key);
}  // namespace pwencode

// 0 and the 80 digits with a terminating zero in out; 1 no buffer or room for 80 characters or
// fewer; 2 a password longer than 38 bytes; 3 the key cannot be derived; 4 the block cannot be built.
int encodepassword(const char* password, char* out, size_t outsize, bool cluster_aware);
// 0 and the password, zero-terminated, in out (256 bytes); 1 a text of other than 80 characters
// or no buffer; 2 a character that is no hexadecimal digit; 3 the keystream cannot be made;
// 10-17 a block that fails its checks (another key or a damaged text).
int _decodepassword(const char* text, char* out, const hashcode& key);
// The cluster-aware key first (when asked), then the key without the cluster name.
int decodepassword(const char* text, char* out, bool cluster_aware);
