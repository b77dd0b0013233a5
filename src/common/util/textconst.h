// Text constants shared across subsystems: XML attribute names of the appliance file lists, stream
// markers of the archive formats and the cache's hash attribute.
//
// Each is a compile-time constant (no object is built before main, so nothing depends on the order
// in which the static objects of different files are built). The default objects that other
// subsystems read (empty records, flag tables, locks) are built by their owners.
#pragma once

#include <string_view>

namespace textconst {

// Attribute names of the appliance XML file lists.
inline constexpr std::string_view bid = "bid";
inline constexpr std::string_view networkbytes = "networkbytes";
inline constexpr std::string_view bytecount = "bytecount";
inline constexpr std::string_view backupdescriptor = "backupdescriptor";
inline constexpr std::string_view vltid = "vltid";
inline constexpr std::string_view quendelserverid = "quendelserverid";
inline constexpr std::string_view clientid = "clientid";
inline constexpr std::string_view percentnew = "percentnew";
inline constexpr std::string_view type = "type";
inline constexpr std::string_view crc = "crc";
inline constexpr std::string_view crctype = "crctype";

// Archive stream markers: the old-style tar magic ("ustar" and two blanks), the marker of UTF-8
// names in NDMP streams, and the long-name entries of GNU tar.
inline constexpr std::string_view ustar_magic = "ustar  ";
inline constexpr std::string_view ndmp_utf8_magic = "NDMPUTF8MAGIC";
inline constexpr std::string_view longname = "././_LoNg_NaMe_";
inline constexpr std::string_view longname_file = "././_LoNg_NaMe_qd.fil";

// The client caches' hash attribute.
inline constexpr std::string_view hash = "hash";

}  // namespace textconst
