// Text tables read from files (strassoc::read: "key=value" items cut at a separator).
// Input: one byte, the separator (a zero byte stands for a line feed), then the file.
// Properties: no crash; the table read is written (strassoc::write) and read again to the same
// table: the same keys with byte for byte the same values, empty values included.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/fileref.h"
#include "fuzz_support.h"
#include "strings/strassoc.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 24)) return 0;
    const char sep = data[0] != 0 ? static_cast<char>(data[0]) : '\n';
    fileref file;
    file.newmem_copy(data + 1, static_cast<uint32_t>(size - 1));

    strassoc first;
    first.read(file, sep);
    strassoc second;
    second.read(first.write(sep), sep);

    FUZZ_CHECK(second.count == first.count);
    for (const ustring& key : first.keys()) {
        ustring a, b;
        FUZZ_CHECK(first.lookup(key, a));
        FUZZ_CHECK(second.lookup(key, b));
        FUZZ_CHECK(a.bytelength() == b.bytelength() && a == b);
    }
    return 0;
}
