#include "util/regions.h"

#include "diag/debug.h"
#include "files/fileref.h"
#include "logs/output.h"

namespace {

void report(const char* text) {
    if (output* o = output::current())
        o->message(output::ERROR, "%s", text);
    else
        debug::error(debug::current(), "%s", text);
}

}  // namespace

namespace data_regions {

fileref flatten(const endoffsets_t& list) {
    const uint64_t count = list.size();
    const uint64_t size = 4 + 9 * count;
    fileref f;
    if (size > 0x7FFFFFFFu) {
        report("data_regions::flatten(const endoffsets_t &) offset error after generation of buffer");
        return f;
    }
    f.newmem(static_cast<uint32_t>(size));
    unsigned char* p = f.getbuf();
    const uint32_t n = static_cast<uint32_t>(count);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(n >> (8 * i));
    unsigned char* q = p + 4;
    for (const endoffset& e : list) {
        *q++ = e.kind;
        const uint64_t v = static_cast<uint64_t>(e.end);
        for (int i = 0; i < 8; ++i) *q++ = static_cast<unsigned char>(v >> (8 * i));
    }
    if (static_cast<uint64_t>(q - p) != f.size())
        report("data_regions::flatten(const endoffsets_t &) offset error after generation of buffer");
    return f;
}

bool inflate(const fileref& buffer, endoffsets_t& list) {
    const int64_t size = buffer.isnull() ? 0 : static_cast<int64_t>(buffer.size64());
    if (size <= 3) {
        report("data_regions::inflate called with insufficient data");
        return false;
    }
    unsigned char head[4];
    buffer->getslice(0, 4, head);
    const int32_t count = static_cast<int32_t>(static_cast<uint32_t>(head[0]) | static_cast<uint32_t>(head[1]) << 8 |
                                               static_cast<uint32_t>(head[2]) << 16 | static_cast<uint32_t>(head[3]) << 24);
    if (count < 0) {
        report("data_regions::inflate called with data indicating a negative count");
        return false;
    }
    if (size != 4 + 9 * static_cast<int64_t>(count)) {
        report("data_regions::inflate called with wrong sized data buffer");
        return false;
    }
    std::vector<unsigned char> bytes(static_cast<size_t>(size) - 4);
    if (!bytes.empty()) buffer->getslice(4, static_cast<uint32_t>(bytes.size()), bytes.data());
    endoffsets_t out;
    out.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const unsigned char* e = &bytes[static_cast<size_t>(i) * 9];
        uint64_t v = 0;
        for (int b = 7; b >= 0; --b) v = v << 8 | e[1 + b];
        out.push_back(endoffset{e[0], static_cast<int64_t>(v)});
    }
    list.swap(out);
    return true;
}

ustring image(const endoffsets_t& list) {
    ustring s;
    for (const endoffset& e : list) s += ustring::format(" %d:%I64d", static_cast<int>(e.kind), e.end);
    return s;
}

}  // namespace data_regions
