// strlen, strnlen, strcmp, strncmp, strchr, strrchr, strstr for the image and
// libfdt. Comparisons treat the bytes as unsigned, as the C library does.
#include "lib/lib_names.h"

#include <stddef.h>

extern "C" {

// Each routine walks its strings byte by byte, and strcmp and strstr rest on strncmp. Only strnlen
// and strncmp take a limit; the others rely on a terminator.
size_t LIB_FN(strlen)(const char *s)
{
    const char *p = s;
    while (*p)
        ++p;
    return size_t(p - s);
}

size_t LIB_FN(strnlen)(const char *s, size_t max)
{
    size_t n = 0;
    // The limit is tested first, so s[max] is never read.
    while (n < max && s[n])
        ++n;
    return n;
}

int LIB_FN(strncmp)(const char *a, const char *b, size_t n)
{
    for (; n; --n, ++a, ++b) {
        const auto x = static_cast<unsigned char>(*a);
        const auto y = static_cast<unsigned char>(*b);
        if (x != y)
            return x < y ? -1 : 1;
        // The bytes are equal here, so a zero ends both strings.
        if (x == 0)
            break;
    }
    return 0;
}

int LIB_FN(strcmp)(const char *a, const char *b) { return LIB_FN(strncmp)(a, b, size_t(-1)); }

char *LIB_FN(strchr)(const char *s, int c)
{
    const char ch = static_cast<char>(c);
    for (;; ++s) {
        // Testing for a match before the terminator lets a search for 0 return the terminator's
        // address.
        if (*s == ch)
            return const_cast<char *>(s);
        if (*s == '\0')
            return nullptr;
    }
}

char *LIB_FN(strrchr)(const char *s, int c)
{
    const char ch = static_cast<char>(c);
    const char *last = nullptr;
    for (;; ++s) {
        if (*s == ch)
            last = s;
        if (*s == '\0')
            return const_cast<char *>(last);
    }
}

char *LIB_FN(strstr)(const char *haystack, const char *needle)
{
    const size_t n = LIB_FN(strlen)(needle);
    // Near the end, strncmp stops at haystack's terminator, which differs from the needle's byte
    // there.
    for (; *haystack; ++haystack)
        if (LIB_FN(strncmp)(haystack, needle, n) == 0)
            return const_cast<char *>(haystack);
    // An empty needle gets here only when haystack is empty too.
    return n == 0 ? const_cast<char *>(haystack) : nullptr;
}

}  // extern "C"
