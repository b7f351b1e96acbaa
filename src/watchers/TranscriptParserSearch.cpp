#include "watchers/TranscriptParserSearch.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define WISPDECK_X86 1
#endif

namespace TranscriptSearch {
namespace {

bool matchesAt(const char* p, qsizetype at, const Needle& needle) {
    return std::memcmp(p + at, needle.bytes, size_t(needle.length)) == 0;
}

qsizetype findPlain(const char* p, qsizetype n, const Needle& needle, qsizetype from) {
    for (qsizetype at = from; at + needle.length <= n; ++at) {
        if (p[at] == needle.bytes[0] && matchesAt(p, at, needle))
            return at;
    }
    return -1;
}

qsizetype findLastPlain(const char* p, qsizetype to, const Needle& needle) {
    for (qsizetype at = to - needle.length; at >= 0; --at) {
        if (p[at] == needle.bytes[0] && matchesAt(p, at, needle))
            return at;
    }
    return -1;
}

#if WISPDECK_X86
// Per 32-byte block, the two anchor bytes of every candidate start are compared at once; only the
// starts where both agree get a full compare.
__attribute__((target("avx2"))) qsizetype findAvx2(const char* p, qsizetype n, const Needle& needle) {
    const __m256i a = _mm256_set1_epi8(needle.bytes[needle.anchorA]);
    const __m256i b = _mm256_set1_epi8(needle.bytes[needle.anchorB]);
    qsizetype i = 0;
    for (; i + 32 + needle.length <= n; i += 32) {
        const __m256i ba = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + needle.anchorA));
        const __m256i bb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + needle.anchorB));
        unsigned mask =
            unsigned(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(ba, a), _mm256_cmpeq_epi8(bb, b))));
        while (mask) {
            const qsizetype at = i + __builtin_ctz(mask);
            if (matchesAt(p, at, needle))
                return at;
            mask &= mask - 1;
        }
    }
    return findPlain(p, n, needle, i);
}

__attribute__((target("avx2"))) qsizetype findLastAvx2(const char* p, qsizetype n, const Needle& needle) {
    const __m256i a = _mm256_set1_epi8(needle.bytes[needle.anchorA]);
    const __m256i b = _mm256_set1_epi8(needle.bytes[needle.anchorB]);
    // Blocks of candidate starts [i, i + 32) whose needles end inside the text, from the end backwards.
    qsizetype i = n - needle.length - 31;
    for (; i >= 0; i -= 32) {
        const __m256i ba = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + needle.anchorA));
        const __m256i bb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + needle.anchorB));
        unsigned mask =
            unsigned(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(ba, a), _mm256_cmpeq_epi8(bb, b))));
        while (mask) {
            const int bit = 31 - __builtin_clz(mask);
            if (matchesAt(p, i + bit, needle))
                return i + bit;
            mask &= ~(1u << bit);
        }
    }
    // The first starts, before the last whole block.
    return findLastPlain(p, i + 32 + needle.length - 1, needle);
}

const bool haveAvx2 = __builtin_cpu_supports("avx2");
#endif

// A string equal to "assistant" ends in a quote that is not escaped, so unless a letter of it is
// escaped the raw text holds it quoted. Its last two bytes only meet at the end of such a string.
constexpr Needle assistantWord{"\"assistant\"", 11, 9, 10};
constexpr Needle letterEscape{"\\u00", 4, 0, 1};

bool isEscapedAssistantLetter(const char* hex) {
    const char hi = hex[0];
    const char lo = hex[1];
    if (hi == '6')
        return lo == '1' || lo == '9' || lo == 'e' || lo == 'E'; // a, i, n
    if (hi == '7')
        return lo == '3' || lo == '4'; // s, t
    return false;
}

} // namespace

qsizetype find(QByteArrayView haystack, const Needle& needle) {
#if WISPDECK_X86
    if (haveAvx2)
        return findAvx2(haystack.data(), haystack.size(), needle);
#endif
    return findPlain(haystack.data(), haystack.size(), needle, 0);
}

qsizetype findLast(QByteArrayView haystack, const Needle& needle) {
#if WISPDECK_X86
    if (haveAvx2)
        return findLastAvx2(haystack.data(), haystack.size(), needle);
#endif
    return findLastPlain(haystack.data(), haystack.size(), needle);
}

bool mayHoldAssistant(QByteArrayView json) {
    if (contains(json, assistantWord))
        return true;
    for (qsizetype from = 0;;) {
        const qsizetype at = find(json.sliced(from), letterEscape);
        if (at < 0)
            return false;
        const qsizetype hex = from + at + 4;
        if (hex + 2 <= json.size() && isEscapedAssistantLetter(json.data() + hex))
            return true;
        from = from + at + 1;
    }
}

} // namespace TranscriptSearch
