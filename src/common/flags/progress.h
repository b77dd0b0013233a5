// sessionprogress: the amounts of a running backup, restore or replication, as the engine sends
// them in a "sessionprogress" element over its control connection and the plug-in reads them back.
//
// Processed bytes are split into shares (new, reduced, found in the hash cache or the file cache,
// already present on the server); sent bytes into control, atomic, composite and directory
// shares. The XML form carries totals in KiB and the shares as percentages; the reader turns them
// back into amounts. Each share is read from the attribute it was written to.
//
// A record belongs to one thread. The attribute-name table is built once and only read.
#pragma once

#include <cstdint>

#include "server/xml_message.h"
#include "strings/ustring.h"

class sessionprogress {
public:
    // Attribute numbers of the XML form (pattr_image / pattr_number).
    enum pattr : int32_t {
        pa_none, pa_time, pa_files, pa_bytes, pa_elapsed, pa_modfiles, pa_modfilebytes,
        pa_terminated, pa_snapupid, pa_vmsize, pa_cputime, pa_filename, pa_kbytes,
        pa_percentreduced, pa_percentinfcache, pa_percentinhcache, pa_percentispresent,
        pa_percentnew, pa_percentctrl, pa_percentatomic, pa_percentcomposite, pa_percentdir,
        pa_timestamp, pa_server_name, pa_estimatedbytes, pa_snapctime, pa_srcsnapupid, pa_path,
        pa_hostname, pa_end_of_enum
    };

    // All amounts 0 except sent and processed bytes (1.0, so percentages stay defined); not valid.
    sessionprogress() = default;
    // Reads the XML form: the element and its children "dataprocessed" and "datasent". Without
    // all three the record is the initial one (not valid). time, bytes and filename receive the
    // element's "time", "bytes" and "filename".
    sessionprogress(xml_message* element, int32_t& time, double& bytes, ustring& filename);

    // The XML form, with "time", "bytes" and (when not empty) "filename" from the arguments.
    xml_messagep to_xml(int32_t time, double bytes, const ustring& filename) const;

    // this + factor x other for every amount; the counters that are not amounts (terminated,
    // snapup id, VM size, processor time, reserved) are 0 in the result, which is valid.
    sessionprogress combine(const sessionprogress& other, double factor) const;
    sessionprogress operator+(const sessionprogress& o) const { return combine(o, 1); }
    sessionprogress operator-(const sessionprogress& o) const { return combine(o, -1); }
    sessionprogress& operator+=(const sessionprogress& o) { return *this = combine(o, 1); }

    // The attribute's value as a double; 0, with a class 6 user message, when it is absent.
    static double getd(xml_message* element, int32_t attr);
    // Name of an attribute number ("unassigned" with a trace above end_of_enum) and back (0 for
    // an unknown name, compared without regard to case).
    static const char* pattr_image(int32_t attr);
    static int32_t pattr_number(const ustring& name);

    double elapsed = 0;
    double sent_bytes = 1.0;
    double processed_bytes = 1.0;
    double files = 0;
    int64_t reserved64 = 0;  // not exchanged in XML
    double modified_files = 0;
    double new_bytes = 0;        // of processed
    double control_bytes = 0;    // of sent
    double reserved_a = 0;       // not exchanged in XML
    double reserved_b = 0;
    double reduced_bytes = 0;    // of processed
    double hcache_bytes = 0;     // of processed: found in the hash cache
    double fcache_bytes = 0;     // of processed: found in the file cache
    double present_bytes = 0;    // of processed: already on the server
    double atomic_bytes = 0;     // of sent
    double composite_bytes = 0;  // of sent
    double dir_bytes = 0;        // of sent
    double reserved_c = 0;       // not exchanged in XML
    double reserved_d = 0;
    int32_t terminated = 0;
    int32_t snapupid = 0;
    int32_t vmsize = 0;
    double cputime = 0;
    bool valid = false;
};
