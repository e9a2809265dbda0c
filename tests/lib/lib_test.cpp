// The freestanding routines of lib/ against the host's C library.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
// The kelvo_ prefix keeps these routines apart from the C library's functions of the same names,
// so one test can call both and compare them.
void *kelvo_memcpy(void *, const void *, size_t);
void *kelvo_memmove(void *, const void *, size_t);
void *kelvo_memset(void *, int, size_t);
int kelvo_memcmp(const void *, const void *, size_t);
void *kelvo_memchr(const void *, int, size_t);
size_t kelvo_strlen(const char *);
size_t kelvo_strnlen(const char *, size_t);
int kelvo_strcmp(const char *, const char *);
int kelvo_strncmp(const char *, const char *, size_t);
char *kelvo_strchr(const char *, int);
char *kelvo_strrchr(const char *, int);
char *kelvo_strstr(const char *, const char *);
uint32_t kelvo___aeabi_uidiv(uint32_t, uint32_t);
// The tests take the quotient from the low word of the result and the remainder from the high
// word.
uint64_t kelvo___aeabi_uidivmod(uint32_t, uint32_t);
}

struct DivideByZero {};
// The division routines call this on a zero divisor. It may not return, so it throws, which gives
// a test something to catch; the exception has to unwind through the division routine's own frame.
extern "C" [[noreturn]] void boot_trap_divide_by_zero() { throw DivideByZero{}; }

namespace {

// C fixes only the sign of a comparison result, not its size, so both sides are reduced to -1, 0
// or 1 before they are compared.
int sign(int v) { return (v > 0) - (v < 0); }

// Bytes above 0x7f, zeros and a repeating pattern, so that signedness and
// word-at-a-time paths both show.
std::vector<uint8_t> pattern(size_t n)
{
    // The bytes start 0x80, 0xa5, 0xca, 0xef, 0x14. As 37 is odd, no value recurs within 256
    // bytes, so a byte fetched from the wrong offset differs from the right one.
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 37 + 0x80);
    return v;
}

TEST(LibMemory, CopySetAndMoveMatchTheHostAtEveryAlignment)
{
    // The furthest read ends at 3 + 64 = 67, inside the 96 bytes.
    const std::vector<uint8_t> src = pattern(96);
    for (size_t len : {0u, 1u, 3u, 4u, 7u, 31u, 64u})
        for (size_t so = 0; so < 4; ++so)
            for (size_t doff = 0; doff < 4; ++doff) {
                // Whole buffers are compared, so a stray write before doff or after doff + len
                // shows against the 0x55 fill. The longest write ends at byte 67 of 80, which
                // leaves 13 guard bytes.
                std::vector<uint8_t> a(80, 0x55), b(80, 0x55);
                EXPECT_EQ(kelvo_memcpy(a.data() + doff, src.data() + so, len), a.data() + doff);
                std::memcpy(b.data() + doff, src.data() + so, len);
                EXPECT_EQ(a, b) << "memcpy len " << len << " offsets " << so << "," << doff;

                // The fill value is wider than a byte: memset must store 0xa9 and drop the rest.
                EXPECT_EQ(kelvo_memset(a.data() + doff, 0x1a9, len), a.data() + doff);
                std::memset(b.data() + doff, 0x1a9, len);
                EXPECT_EQ(a, b) << "memset len " << len << " offset " << doff;
            }
}

TEST(LibMemory, OverlappingMovesBothWays)
{
    for (size_t len : {0u, 1u, 5u, 16u, 33u})
        for (int shift : {-9, -4, -1, 0, 1, 4, 9}) {
            std::vector<uint8_t> a = pattern(64), b = pattern(64);
            // The moves stay inside the 64 bytes: the lowest destination is 16 - 9 = 7 and the
            // highest end is 25 + 33 = 58.
            const size_t from = 16, to = size_t(16 + shift);
            EXPECT_EQ(kelvo_memmove(a.data() + to, a.data() + from, len), a.data() + to);
            std::memmove(b.data() + to, b.data() + from, len);
            EXPECT_EQ(a, b) << "len " << len << " shift " << shift;
        }
}

TEST(LibMemory, CompareAndSearch)
{
    const uint8_t x[] = {1, 2, 0x80, 4};
    const uint8_t y[] = {1, 2, 0x7f, 4};
    EXPECT_EQ(sign(kelvo_memcmp(x, y, 4)), sign(std::memcmp(x, y, 4)));  // 0x80 > 0x7f unsigned
    EXPECT_EQ(sign(kelvo_memcmp(y, x, 4)), sign(std::memcmp(y, x, 4)));
    // The arrays first differ at index 2, so a length of 2 stops just short of the difference.
    EXPECT_EQ(kelvo_memcmp(x, y, 2), 0);
    EXPECT_EQ(kelvo_memcmp(x, y, 0), 0);
    EXPECT_EQ(kelvo_memchr(x, 0x80, 4), x + 2);
    EXPECT_EQ(kelvo_memchr(x, 0x180, 4), x + 2);  // only the low byte of c counts
    // The match at index 2 lies one past the searched range.
    EXPECT_EQ(kelvo_memchr(x, 0x80, 2), nullptr);
    EXPECT_EQ(kelvo_memchr(x, 1, 0), nullptr);
}

TEST(LibString, MatchesTheHostOnATableOfStrings)
{
    const std::vector<std::string> words = {"", "a", "ab", "abc", "abd", "b", "\x80", "\x7f", "a\x80",
                                            "memory", "memory@40000000", "abcabc"};
    for (const std::string &s : words) {
        EXPECT_EQ(kelvo_strlen(s.c_str()), std::strlen(s.c_str()));
        for (size_t max : {0u, 1u, 2u, 100u})
            EXPECT_EQ(kelvo_strnlen(s.c_str(), max), strnlen(s.c_str(), max));
        // Searching for 0 must find the terminator, and 0x80 must match a char that is negative
        // where char is signed.
        for (int c : {int('a'), int('b'), int('c'), 0x80, 0, int('@')}) {
            // Both calls get the same buffer, so the returned addresses themselves can be
            // compared.
            EXPECT_EQ(kelvo_strchr(s.c_str(), c), std::strchr(s.c_str(), c)) << s << " " << c;
            EXPECT_EQ(kelvo_strrchr(s.c_str(), c), std::strrchr(s.c_str(), c)) << s << " " << c;
        }
        for (const std::string &t : words) {
            EXPECT_EQ(sign(kelvo_strcmp(s.c_str(), t.c_str())), sign(std::strcmp(s.c_str(), t.c_str())))
                << '"' << s << "\" vs \"" << t << '"';
            for (size_t n : {0u, 1u, 2u, 3u, 50u})
                EXPECT_EQ(sign(kelvo_strncmp(s.c_str(), t.c_str(), n)),
                          sign(std::strncmp(s.c_str(), t.c_str(), n)));
            // An empty needle, also in the table, matches at the start of every string.
            EXPECT_EQ(kelvo_strstr(s.c_str(), t.c_str()), std::strstr(s.c_str(), t.c_str()))
                << '"' << t << "\" in \"" << s << '"';
        }
    }
}

TEST(LibDivide, QuotientAndRemainderOnATable)
{
    const uint32_t values[] = {0, 1, 2, 3, 7, 10, 0x1000, 0x7fffffff, 0x80000000, 0x80000001,
                               0xfffffffe, 0xffffffff, 123456789, 0x200000};
    for (uint32_t n : values)
        for (uint32_t d : values) {
            // The host's own n / d is undefined for zero; that case has its own test.
            if (d == 0)
                continue;
            // For 10 / 3 the packed result is 0x0000000100000003: remainder 1 above quotient 3.
            const uint64_t qr = kelvo___aeabi_uidivmod(n, d);
            EXPECT_EQ(uint32_t(qr), n / d) << n << " / " << d;
            EXPECT_EQ(uint32_t(qr >> 32), n % d) << n << " % " << d;
            EXPECT_EQ(kelvo___aeabi_uidiv(n, d), n / d);
        }
}

TEST(LibDivide, ZeroDivisorTraps)
{
    EXPECT_THROW(kelvo___aeabi_uidiv(5, 0), DivideByZero);
    // A zero dividend must not take a shortcut round the divisor check.
    EXPECT_THROW(kelvo___aeabi_uidivmod(0, 0), DivideByZero);
}

}  // namespace
