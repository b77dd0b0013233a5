#include "strings/tassoc_keys.h"

#include <gtest/gtest.h>

#include <cstring>

#include "strings/csustring.h"
#include "util/hashcode.h"

namespace {

template <class K>
uint32_t bucket(const K& k, uint32_t n) {
    return tassoc_key<K>::hash(k) % n;
}

TEST(Scalar, BehavesAsItsValue) {
    scalar<int> a;
    EXPECT_EQ(a, 0);
    a = 7;
    int v = a;
    EXPECT_EQ(v, 7);
    EXPECT_TRUE(a == scalar<int>(7));
    EXPECT_FALSE(a == 8);
    scalar<const void*> p;
    EXPECT_EQ(p.value(), nullptr);
}

TEST(Scalar, BucketIsTheComplementOfTheLow32Bits) {
    struct row {
        int64_t key;
        uint32_t nbuckets;
        uint32_t bucket;
    } rows[] = {{0, 32, 31}, {1, 32, 30}, {31, 32, 0}, {32, 32, 31}, {-1, 32, 0}, {0, 10000, 7295}};
    for (const row& r : rows) {
        EXPECT_EQ(bucket(scalar<int>(static_cast<int>(r.key)), r.nbuckets), r.bucket) << r.key;
        EXPECT_EQ(bucket(scalar<int64_t>(r.key), r.nbuckets), r.bucket) << r.key;
        EXPECT_EQ(bucket(univint(static_cast<uint32_t>(r.key)), r.nbuckets), r.bucket) << r.key;
    }
}

TEST(Scalar, WideKeysThatShareTheLowBitsStayTwoKeys) {
    const int64_t a = 5, b = 5 + (int64_t{1} << 32);
    EXPECT_EQ(scalar<int64_t>(a).hash(), scalar<int64_t>(b).hash());
    tassoc<scalar<int64_t>, scalar<int>> t;
    t.set(a, 1);
    t.set(b, 2);
    EXPECT_EQ(t.count, 2u);
    EXPECT_EQ(t.get(a), 1);
    EXPECT_EQ(t.get(b), 2);
    EXPECT_EQ(t.get(6), 0);  // absent: 0

    // Addresses likewise: the whole pointer is compared.
    auto* p1 = reinterpret_cast<const int*>(uintptr_t{0x1000});
    auto* p2 = reinterpret_cast<const int*>(uintptr_t{0x1000} + (uintptr_t{1} << 32));
    tassoc<scalar<const int*>, bool> seen;
    seen.set(p1, true);
    EXPECT_TRUE(seen.get(p1));
    EXPECT_FALSE(seen.get(p2));
}

TEST(Scalar, ArraysStartAtZero) {
    scalar<uint64_t>* a = scalar<uint64_t>::new_array(100);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(a[i], 0u);
    scalar<uint64_t>::delete_array(a);
}

TEST(HashcodeKey, BucketFromBytesFourToSeven) {
    unsigned char bytes[20];
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>(i);
    hashcode h = hashcode::from_bytes(bytes);
    EXPECT_EQ(tassoc_key<hashcode>::hash(h), 117835012u);
    EXPECT_EQ(bucket(h, 1024), 260u);

    tassoc<hashcode, int> t(1024, false);
    t.set(h, 1);
    hashcode other = h;
    other.data()[19] ^= 1;  // same bucket, another key
    t.set(other, 2);
    EXPECT_EQ(t.count, 2u);
    EXPECT_EQ(t.get(h), 1);
}

TEST(TextNumberHash, EqualIdentifiersHashAlike) {
    EXPECT_EQ(tassoc_hash_text_number("Hyper-V VSS", 3032), tassoc_hash_text_number("hyper-v vss", 3032));
    EXPECT_NE(tassoc_hash_text_number("x", 1), tassoc_hash_text_number("x", 2));
}

}  // namespace
