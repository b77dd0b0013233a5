// msgpack_c: the client's packers of server requests and readers of their replies.
//
// Each packer knows, for one request or reply, which argument goes into which place of the
// message; the places are those of the frame (offsets of the message as laid out on the wire):
//
//   kind  27, the kind byte             H    28-47, a 20-byte hash code
//   A     28-45, an ipaddr (16-byte address, u16 port)
//   W16   16, header word 0             W28, W32, W36   28, 32, 36 (u32)
//   W48   48, header word 8             W52  52, header word 9       Q48  48-55 (u64)
//   Q28, Q36, Q40, Q44   28, 36, 40, 44 (u64)
//   X56   the extension (flag 0x200 set) and its first 8 bytes, the stripe id field
//   data: T a text (no terminator), D the caller's file itself (shared), V(n) a u32 count and
//         count records of n bytes, persistent items (server/persistent.h)
//
// Every packer takes a direction: pack (0) writes the caller's values into a request; unpack (1)
// reads the same places back out of a reply. Packers of a fixed command set it when packing and,
// when unpacking, refuse a reply of another command (error line, server_exception(3)) before
// reading anything. Readers of data from the server check counts, offsets and lengths against the
// bytes there: malformed data leaves the outputs empty or unchanged, marks the reply with error 19
// (MSG_ERR_CORRUPT_DATA) and answers false, with nothing read past the data.
//
// A packer works on one message on one thread.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "files/fileref.h"
#include "net/ipaddr.h"
#include "server/message.h"
#include "server/msgpack.h"
#include "server/persistent.h"
#include "util/chunktype.h"
#include "util/hashcode.h"
#include "util/nodeid.h"

class syslogentry;  // logs/syslogentry.h
struct nodeentry;   // net/indexmap.h

namespace msgpack_c {

using msgpack_base::pack;
using msgpack_base::unpack;

// ---- records carried in the data

// Where a hash lies: 46 bytes packed (hash, u64 offset, u32 hint node, u32 size, chunktype byte,
// 9 reserved zero bytes).
struct hashinfo {
    static constexpr uint32_t size = 46;
    hashcode hash;
    uint64_t offset = ~uint64_t(0);  // unknown
    tnodeid hint = tnodeid::none();
    uint32_t datasize = 0;
    chunktype type = chunktype(chunktype::atomic);

    hashinfo() = default;
    hashinfo(const hashcode& h, uint64_t off) : hash(h), offset(off) {}
    hashinfo(const hashcode& h, uint64_t off, tnodeid hintnode, uint32_t n, chunktype t)
        : hash(h), offset(off), hint(hintnode), datasize(n), type(t) {}

    void store(uint8_t* out) const noexcept;
    static hashinfo load(const uint8_t* in) noexcept;
    // "[hash=%s offset=%s hint=%s size=%u type=%s]".
    ustring image() const;
};

// A connection record: address and port, node id and two words carried unchanged. The full form
// (ipaddr) is 30 bytes: 16-byte address, u16 port, u32 node, u32, u32; the IPv4 form (ipaddr4) is
// 18: u32 address (a number), u16 port, u32 node, u32, u32.
template <class A>
struct tconnectionreftemplate {
    static constexpr uint32_t size = A::stored_size + 12;
    A addr;
    tnodeid node = tnodeid::none();
    uint32_t word1 = 0, word2 = 0;

    void store(uint8_t* out) const noexcept;
    static tconnectionreftemplate load(const uint8_t* in) noexcept;
};
using tconnectionref = tconnectionreftemplate<ipaddr>;
using tconnectionref4 = tconnectionreftemplate<ipaddr4>;
// The full form of an IPv4 record (its address made IPv4-mapped) and back (the mapped address's
// IPv4 address and port).
tconnectionref widen(const tconnectionref4& r);
tconnectionref4 narrow(const tconnectionref& r);

// ---- request packers with a fixed command (both directions; unpacking checks the command)

void hash_is_present(int dir, message& m, hashcode& h);                                    // 1
void add_hash_data(int dir, message& m, hashcode& h, uint8_t& kind, fileref& data);       // 2
void get_hash_data(int dir, message& m, hashcode& h, uint32_t& w16, uint32_t& w48);      // 3
void gethfscreatetime(int dir, message& m);                                                // 4
void stats_data(int dir, message& m, ustring& text, uint8_t& kind, uint8_t& w48);         // 13
void lookup_path(int dir, message& m, ustring& path, hashcode& h);                        // 42
void index_datacenter_map(int dir, message& m, int8_t& w48);                               // 108
void setsessionprogressinfo(int dir, message& m, ustring& text);                           // 156
void createpersistentatomic(int dir, message& m, hashcode& h);                             // 159
void createpersistentatomic(int dir, message& m);                                          // 159
void readpersistentatomic(int dir, message& m, hashcode& h, uint64_t& q48, uint32_t& w16); // 160
void writepersistentatomic(int dir, message& m, hashcode& h, fileref& data, uint64_t& q48); // 161
void appendpersistentatomic(int dir, message& m, hashcode& h, fileref& data);              // 162
void truncatepersistentatomic(int dir, message& m, hashcode& h, uint64_t& q48);            // 163
void createpersistentmap(int dir, message& m, hashcode& h);                                // 164
void createpersistentmap(int dir, message& m);                                             // 164
// Unpacking the persistent data answers false (error 19 on the message) when it is malformed.
bool lookuppersistentmap(int dir, message& m, hashcode& h, tpersistentkey& key);           // 165
bool insertpersistentmap(int dir, message& m, hashcode& h, uint16_t& w48, tpersistentpair& entry);  // 166
bool erasepersistentmap(int dir, message& m, hashcode& h, tpersistentkey& key);            // 167
void clearpersistentmap(int dir, message& m, hashcode& h);                                 // 168
bool fillpersistentmap(int dir, message& m, hashcode& h, std::vector<tpersistentpair>& entries);  // 169
bool readpersistentmap(int dir, message& m, hashcode& h, uint32_t& w52, uint32_t& w48,
                       std::vector<tpersistentkey>& keys);                                 // 170
void getpersistentroot(int dir, message& m);                                               // 171
void getpersistentinfo(int dir, message& m, hashcode& h);                                  // 172
void notifypersistentchange(int dir, message& m, hashcode& h, uint16_t& w52);              // 173
void setsessioninfo2(int dir, message& m, uint8_t& kind, ustring& text);                   // 188
void ticketlogin(int dir, message& m, hashcode& h, ustring& ticket);                       // 208
void kmoping(int dir, message& m, fileref& data, uint32_t& w52);                           // 216
void clientonly_computehash(int dir, message& m, uint8_t& kind, fileref& data, uint32_t& w52, uint32_t& w28,
                            uint32_t& w32, uint32_t& w36, uint64_t& q44);                  // 280
// The client's description as text, the address as a number in W48 and the port in W52.
void getkmoinfo(int dir, message& m, ustring& text, uint32_t& addr, uint32_t& port);      // 299
void gethashdatahints(int dir, message& m, hashcode& h);                                   // 315
void clientonly_addostranddata(int dir, message& m, uint32_t& w52, uint32_t& w28, uint32_t& w48,
                               fileref& data);                                             // 346
void clientonly_getndmphistlist(int dir, message& m, ustring& text, uint32_t& w48, uint64_t& q28,
                                uint64_t& q36, uint64_t& x56);                             // 357
void add_comp_data(int dir, message& m, hashcode& h, uint32_t& w52, uint32_t& w48, fileref& data);  // 368
void clientonly_ndmphistlistline(int dir, message& m, ustring& text);                      // 373
void getcompdata(int dir, message& m, uint8_t& kind, fileref& data);                       // 396
bool hashlist_is_present(int dir, message& m, hashcode& h, std::vector<hashcode>& hashes); // 406
void clientonly_getndmphistlist2(int dir, message& m, uint32_t& w48);                      // 407
void get_hash_info(int dir, message& m, uint32_t& w52, hashcode& h);                       // 409
void clientonly_krocomputehash(int dir, message& m, uint8_t& kind, fileref& data, uint32_t& w52, uint32_t& w28,
                               uint32_t& w32, uint32_t& w36);                              // 410
void clientonly_getndmphistlist64(int dir, message& m, uint64_t& q28);                     // 412
void replacepersistentatomic(int dir, message& m, hashcode& h, fileref& data);             // 419
void getkmoinfo6(int dir, message& m, ustring& text, ipaddr& addr);                        // 427
void secureticketlogin(int dir, message& m, ustring& ticket);                              // 452
// kind 0 or kind 1 (the two lock requests).
void requestlock(int dir, message& m, uint8_t kind, hashcode& h);                          // 454
// The data: the entry in its XML form (packing only).
void syslog(message& m, const syslogentry& entry);                                         // 238

// The client description of GETKMOINFO (IPv4) and GETKMOINFO6 as the text of the request and of
// the reply. The one virtual operation gives the message a body, runs start, then moves the text.
class getkmoinfo_packer : public msgpack_base::packbase {
public:
    getkmoinfo_packer(message& m, uint32_t command) : packbase(m, command) {}
    virtual void packtext(int dir, ustring& text);
};

// ---- server addresses and connection records

// GETSERVERCONNECTION (294, an IPv4-mapped address: address in W48, port in W52) or
// GETSERVERCONNECTION6 (426, the address in A).
void getserverconnection(message& m, const ipaddr& node);
// The reply's primary and secondary address. 294: W48/W52 and W28/W32 as IPv4 addresses made
// IPv4-mapped; a port word of 0x10000 or more is refused (error line, error 19, false, both
// unchanged). 426: A, and the data as the secondary when it is exactly 18 bytes.
bool getserverconnection_reply(message& m, ipaddr& primary, ipaddr& secondary);
// OPENCONNECTION (288: the record's IPv4 form) or OPENCONNECTION6 (430: the full form), as given.
void openconnection(message& m, int32_t command, tconnectionref& rec);
// REBUILDCONNECTION (289, IPv4 form) or REBUILDCONNECTION6 (431, full form); both directions. A
// reply of the wrong size throws server_exception(3) (the record's size check).
void rebuildconnection(int dir, message& m, int32_t command, tconnectionref& rec);

// ---- requests whose command the caller gives

// The node index map request (GETNODEINDEXMAP 292, GETNODEINDEXMAP6 444): a flag byte
// (sign-extended into W48) and the first index wanted (W52).
void nodeindexmap_request(message& m, int32_t command, int8_t flag, uint32_t first);
// The connection request (REQUESTCONNECTION 287, 429): the kind, W52 = 1 when value equals the
// process-wide compared value (3 unless set) else 0, and W48.
void requestconnection_request(message& m, int32_t command, uint8_t kind, uint32_t value, uint32_t w48);
// The kind byte alone.
void kindonly_request(message& m, int32_t command, uint8_t kind);

// ---- reply readers (no command check)

void reply_text(message& m, ustring& text);
void reply_data(message& m, fileref& data);
void reply_hash(message& m, hashcode& h);
void reply_q48(message& m, uint64_t& q48);
// W52, the low 16 bits of W48, D.
void reply_w52_w48_data(message& m, uint32_t& w52, uint16_t& w48, fileref& data);
void reply_data_w52(message& m, fileref& data, uint32_t& w52);
// The 12-byte record W52 (word), W28 (address), the 16-bit value at 32 (port).
void reply_endpoint(message& m, msgpack_base::word_endpoint& e);
// One persistent item at the start of the data; false (error 19, d unchanged) when the data is
// not one contiguous piece holding the item's head and all its bytes.
bool reply_datum(message& m, tpersistentdata& d);
// W52 and a list of persistent map entries; false (error 19, empty list) when malformed.
bool reply_w52_pairs(message& m, uint32_t& w52, std::vector<tpersistentpair>& entries);
// The GETCOMPDATA reply: the kind's low 4 bits, the u32 values counted at the start of the data,
// and the chunk data from byte W52 to the end (a slice of the data, not a copy). The count and
// the offset are checked against the data: false, error 19, values empty and chunk empty when
// either runs past it.
bool getcompdata_reply(message& m, uint8_t& kind, std::vector<uint32_t>& values, fileref& chunk);
// The GET_HASH_INFO results: W52, the kind's low 4 bits, V(46) of hashinfo.
bool get_hash_info_reply(message& m, uint32_t& w52, uint8_t& kind, std::vector<hashinfo>& infos);
// The HASHLIST_IS_PRESENT reply: V(21), a hash code and one byte each.
bool hashlist_is_present_reply(message& m, std::vector<std::pair<hashcode, uint8_t>>& answers);
// The node index map reply of the packer's command: matchbits (W48, low 16 bits), the next index
// (W52) and the node entries, V(14) widened for GETNODEINDEXMAP (292), V(26) otherwise.
bool nodeindexmap_reply(message& m, int32_t command, uint16_t& matchbits, uint32_t& next,
                        std::vector<nodeentry>& entries);
// The REQUESTCONNECTION reply of the packer's command: V(18) widened for 287, V(30) otherwise.
bool requestconnection_reply(message& m, int32_t command, std::vector<tconnectionref>& recs);

// ---- packers for both directions whose command the caller sets

void none(int dir, message& m);                   // start only
void none_w52(int dir, message& m);               // packing also clears W52
void flag_q28(int dir, message& m, bool& flag, uint64_t& q28);
void text_q28_flag_w36_q40(int dir, message& m, ustring& text, uint64_t& q28, bool& flag, uint32_t& w36,
                           uint64_t& q40);
void hash_kind_data(int dir, message& m, hashcode& h, uint8_t& kind, fileref& data);
void q28_flag_w52_w48_data(int dir, message& m, uint64_t& q28, bool& flag, uint32_t& w52, uint32_t& w48,
                           fileref& data);
void kind_data_w48(int dir, message& m, uint8_t& kind, fileref& data, uint32_t& w48);
void w48only(int dir, message& m, uint32_t& w48);

}  // namespace msgpack_c
