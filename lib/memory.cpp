// memcpy, memmove, memset, memcmp, memchr for the image and libfdt.
// Built with -fno-tree-loop-distribute-patterns so that the compiler never
// turns these loops back into calls to themselves.
#include "lib/lib_names.h"

#include <stddef.h>
#include <stdint.h>

namespace {

// Copying and filling go a word at a time where alignment allows and finish byte by byte, while
// comparing and searching go by bytes throughout. memmove passes whatever a forward copy can serve
// to memcpy and handles the rest itself. Nothing is kept between calls.
constexpr size_t WORD = sizeof(uint32_t);

bool word_aligned(const void *a, const void *b)
{
    // The OR keeps a low bit set in either address, so one mask tests both: 0x1000 and 0x1002
    // leave 2, not aligned.
    return ((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) & (WORD - 1)) == 0;
}

}  // namespace

extern "C" {

void *LIB_FN(memcpy)(void *dest, const void *src, size_t n)
{
    auto *d = static_cast<unsigned char *>(dest);
    auto *s = static_cast<const unsigned char *>(src);
    if (word_aligned(d, s)) {
        for (; n >= WORD; n -= WORD, d += WORD, s += WORD)
            *reinterpret_cast<uint32_t *>(d) = *reinterpret_cast<const uint32_t *>(s);
    }
    while (n--)
        *d++ = *s++;
    return dest;
}

void *LIB_FN(memmove)(void *dest, const void *src, size_t n)
{
    auto *d = static_cast<unsigned char *>(dest);
    auto *s = static_cast<const unsigned char *>(src);
    if (d <= s || d >= s + n)
        return LIB_FN(memcpy)(dest, src, n);  // a forward copy never overwrites unread bytes
    // Here src < dest < src + n, so the last byte goes first; with dest = src + 1, a forward copy
    // would smear the first byte over the rest.
    while (n--)
        d[n] = s[n];
    return dest;
}

void *LIB_FN(memset)(void *s, int c, size_t n)
{
    auto *p = static_cast<unsigned char *>(s);
    const auto byte = static_cast<unsigned char>(c);
    // Testing n as well ends a fill too short to reach a word boundary.
    while (n && (reinterpret_cast<uintptr_t>(p) & (WORD - 1))) {
        *p++ = byte;
        --n;
    }
    // Repeats the byte in all four positions: 0xAB gives 0xABABABAB.
    const uint32_t word = byte * 0x01010101u;
    for (; n >= WORD; n -= WORD, p += WORD)
        *reinterpret_cast<uint32_t *>(p) = word;
    while (n--)
        *p++ = byte;
    return s;
}

int LIB_FN(memcmp)(const void *a, const void *b, size_t n)
{
    auto *x = static_cast<const unsigned char *>(a);
    auto *y = static_cast<const unsigned char *>(b);
    for (; n; --n, ++x, ++y)
        if (*x != *y)
            return *x < *y ? -1 : 1;
    return 0;
}

void *LIB_FN(memchr)(const void *s, int c, size_t n)
{
    auto *p = static_cast<const unsigned char *>(s);
    const auto byte = static_cast<unsigned char>(c);
    for (; n; --n, ++p)
        if (*p == byte)
            return const_cast<unsigned char *>(p);
    return nullptr;
}

}  // extern "C"
