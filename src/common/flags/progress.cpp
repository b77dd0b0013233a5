#include "flags/progress.h"

#include <strings.h>

#include <iterator>

#include "diag/debug.h"
#include "flags/uapp.h"

namespace {

constexpr const char* attr_names[] = {
    "none", "time", "files", "bytes", "elapsed", "modfiles", "modfilebytes", "terminated",
    "snapupid", "vmsize", "cputime", "filename", "kbytes", "percentreduced", "percentinfcache",
    "percentinhcache", "percentispresent", "percentnew", "percentctrl", "percentatomic",
    "percentcomposite", "percentdir", "timestamp", "server_name", "estimatedbytes", "snapctime",
    "srcsnapupid", "path", "hostname", "end_of_enum",
};
static_assert(std::size(attr_names) == sessionprogress::pa_end_of_enum + 1);

const char* A(int32_t n) { return attr_names[n]; }

ustring fixed(double v, int decimals) {
    return ustring::format(ustring::format("%%.%df", decimals).c_str(), v);
}

// 100 x part / whole; 0 for an empty whole (a difference of records can have one).
double percent(double part, double whole) { return whole != 0 ? 100.0 * part / whole : 0.0; }

// The members each share is read from and written to, with its attribute and decimals.
struct share {
    int32_t attr;
    double sessionprogress::*amount;
};
constexpr share processed_shares[] = {
    {sessionprogress::pa_percentreduced, &sessionprogress::reduced_bytes},
    {sessionprogress::pa_percentinfcache, &sessionprogress::fcache_bytes},
    {sessionprogress::pa_percentinhcache, &sessionprogress::hcache_bytes},
    {sessionprogress::pa_percentispresent, &sessionprogress::present_bytes},
    {sessionprogress::pa_percentnew, &sessionprogress::new_bytes},
};
constexpr share sent_shares[] = {
    {sessionprogress::pa_percentctrl, &sessionprogress::control_bytes},
    {sessionprogress::pa_percentatomic, &sessionprogress::atomic_bytes},
    {sessionprogress::pa_percentcomposite, &sessionprogress::composite_bytes},
    {sessionprogress::pa_percentdir, &sessionprogress::dir_bytes},
};

// Every amount that the arithmetic combines.
constexpr double sessionprogress::*amounts[] = {
    &sessionprogress::elapsed,        &sessionprogress::sent_bytes,
    &sessionprogress::processed_bytes, &sessionprogress::files,
    &sessionprogress::modified_files, &sessionprogress::new_bytes,
    &sessionprogress::control_bytes,  &sessionprogress::reserved_a,
    &sessionprogress::reserved_b,     &sessionprogress::reduced_bytes,
    &sessionprogress::hcache_bytes,   &sessionprogress::fcache_bytes,
    &sessionprogress::present_bytes,  &sessionprogress::atomic_bytes,
    &sessionprogress::composite_bytes, &sessionprogress::dir_bytes,
    &sessionprogress::reserved_c,     &sessionprogress::reserved_d,
};

}  // namespace

const char* sessionprogress::pattr_image(int32_t attr) {
    if (attr < 0 || attr > pa_end_of_enum) {
        debug::log(debug::current(), "sessionprogress::pattr_image() value %d out of range", attr);
        return "unassigned";
    }
    return attr_names[attr];
}

int32_t sessionprogress::pattr_number(const ustring& name) {
    for (int32_t i = 0; i <= pa_end_of_enum; ++i)
        if (strcasecmp(name.c_str(), attr_names[i]) == 0) return i;
    return 0;
}

double sessionprogress::getd(xml_message* element, int32_t attr) {
    const char* name = pattr_image(attr);
    if (element == nullptr || !element->contains(name)) {
        user_message(6, "sessionprogress::getd() Attribute %s not defined", name);
        return 0;
    }
    return element->getdouble(name);
}

xml_messagep sessionprogress::to_xml(int32_t time, double bytes, const ustring& filename) const {
    xml_messagep e(new xml_message("sessionprogress"));
    e->set(A(pa_time), ustring::format("%d", time));
    e->set(A(pa_files), fixed(files, 0));
    e->set(A(pa_bytes), fixed(bytes, 0));
    e->set(A(pa_elapsed), fixed(elapsed, 0));
    e->set(A(pa_modfiles), fixed(modified_files, 0));
    e->set(A(pa_modfilebytes), fixed(reduced_bytes + hcache_bytes + present_bytes + atomic_bytes, 0));
    if (terminated != 0) e->set(A(pa_terminated), ustring::format("%d", terminated));
    if (snapupid > 0) e->set(A(pa_snapupid), ustring::format("%d", snapupid));
    e->set(A(pa_vmsize), ustring::format("%d", vmsize));
    e->set(A(pa_cputime), fixed(cputime, 0));
    if (!filename.empty()) e->set(A(pa_filename), filename.isprint() ? filename : ustring("<UNPRINTABLE>"));

    xml_messagep processed(new xml_message("dataprocessed"));
    processed->set(A(pa_kbytes), fixed(processed_bytes / 1024, 0));
    for (const share& s : processed_shares)
        processed->set(A(s.attr), fixed(percent(this->*s.amount, processed_bytes), 4));
    xml_messagep sent(new xml_message("datasent"));
    sent->set(A(pa_kbytes), fixed(sent_bytes / 1024, 0));
    for (const share& s : sent_shares) sent->set(A(s.attr), fixed(percent(this->*s.amount, sent_bytes), 2));
    e->children.push_back(processed);
    e->children.push_back(sent);
    return e;
}

sessionprogress::sessionprogress(xml_message* element, int32_t& time, double& bytes, ustring& filename) {
    if (element == nullptr) return;
    xml_messagep processed = element->find_child("dataprocessed");
    xml_messagep sent = element->find_child("datasent");
    if (strcasecmp(element->getname().c_str(), "sessionprogress") != 0 || !processed || !sent) return;

    time = element->getint(A(pa_time));
    files = getd(element, pa_files);
    bytes = getd(element, pa_bytes);
    elapsed = getd(element, pa_elapsed);
    modified_files = getd(element, pa_modfiles);
    terminated = element->getint(A(pa_terminated));
    snapupid = element->getint(A(pa_snapupid));
    vmsize = element->getint(A(pa_vmsize));
    cputime = element->getint(A(pa_cputime));
    filename = element->getattr(A(pa_filename));

    processed_bytes = getd(processed.get(), pa_kbytes) * 1024;
    for (const share& s : processed_shares)
        this->*s.amount = getd(processed.get(), s.attr) * processed_bytes / 100;
    sent_bytes = getd(sent.get(), pa_kbytes) * 1024;
    for (const share& s : sent_shares) this->*s.amount = getd(sent.get(), s.attr) * sent_bytes / 100;
    valid = true;
}

sessionprogress sessionprogress::combine(const sessionprogress& other, double factor) const {
    sessionprogress r;
    for (double sessionprogress::*a : amounts) r.*a = this->*a + factor * other.*a;
    r.reserved64 = 0;
    r.valid = true;
    return r;
}
