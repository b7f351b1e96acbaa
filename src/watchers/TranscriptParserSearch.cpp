#include "watchers/TranscriptParserSearch.h"

#include <algorithm>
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

const bool haveAvx2 = __builtin_cpu_supports("avx2");
#endif

bool acceptsHit(const char* p, qsizetype n, qsizetype at, const Needle& needle) {
    return matchesAt(p, at, needle) && (!needle.accept || needle.accept(QByteArrayView(p + at, n - at)));
}

void record(Hit& hit, qsizetype at) {
    if (hit.first < 0)
        hit.first = at;
    hit.last = at;
}

void scanPlain(const char* p, qsizetype n, qsizetype from, const Needle* needles, int count, Hit* hits) {
    for (qsizetype at = from; at < n; ++at) {
        for (int k = 0; k < count; ++k) {
            if (p[at] == needles[k].bytes[0] && at + needles[k].length <= n && acceptsHit(p, n, at, needles[k]))
                record(hits[k], at);
        }
    }
}

#if WISPDECK_X86
// The needle count is fixed at compile time so that the per-needle masks stay in registers.
template <int N>
__attribute__((target("avx2"))) qsizetype scanAvx2(const char* p, qsizetype n, const Needle* needles, Hit* hits) {
    __m256i a[N], b[N];
    int longest = 0;
    for (int k = 0; k < N; ++k) {
        a[k] = _mm256_set1_epi8(needles[k].bytes[needles[k].anchorA]);
        b[k] = _mm256_set1_epi8(needles[k].bytes[needles[k].anchorB]);
        longest = std::max(longest, needles[k].length);
    }
    qsizetype i = 0;
    for (; i + 32 + longest <= n; i += 32) {
        __m256i m[N];
        __m256i any = _mm256_setzero_si256();
        for (int k = 0; k < N; ++k) {
            const auto* pa = reinterpret_cast<const __m256i*>(p + i + needles[k].anchorA);
            const auto* pb = reinterpret_cast<const __m256i*>(p + i + needles[k].anchorB);
            m[k] = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(pa), a[k]),
                                    _mm256_cmpeq_epi8(_mm256_loadu_si256(pb), b[k]));
            any = _mm256_or_si256(any, m[k]);
        }
        if (_mm256_testz_si256(any, any))
            continue;
        for (int k = 0; k < N; ++k) {
            unsigned mask = unsigned(_mm256_movemask_epi8(m[k]));
            while (mask) {
                const qsizetype at = i + __builtin_ctz(mask);
                if (acceptsHit(p, n, at, needles[k]))
                    record(hits[k], at);
                mask &= mask - 1;
            }
        }
    }
    return i;
}

// The same with 64-byte blocks where the processor has them.
template <int N>
__attribute__((target("avx512bw"))) qsizetype scanAvx512(const char* p, qsizetype n, const Needle* needles, Hit* hits) {
    __m512i a[N], b[N];
    int longest = 0;
    for (int k = 0; k < N; ++k) {
        a[k] = _mm512_set1_epi8(needles[k].bytes[needles[k].anchorA]);
        b[k] = _mm512_set1_epi8(needles[k].bytes[needles[k].anchorB]);
        longest = std::max(longest, needles[k].length);
    }
    qsizetype i = 0;
    for (; i + 64 + longest <= n; i += 64) {
        __mmask64 m[N];
        __mmask64 any = 0;
        for (int k = 0; k < N; ++k) {
            m[k] = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + i + needles[k].anchorA), a[k]) &
                   _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + i + needles[k].anchorB), b[k]);
            any |= m[k];
        }
        if (!any)
            continue;
        for (int k = 0; k < N; ++k) {
            for (unsigned long long mask = m[k]; mask; mask &= mask - 1) {
                const qsizetype at = i + __builtin_ctzll(mask);
                if (acceptsHit(p, n, at, needles[k]))
                    record(hits[k], at);
            }
        }
    }
    return i;
}

enum class Simd { none, avx2, avx512 };
const Simd simd = __builtin_cpu_supports("avx512bw") ? Simd::avx512
                  : __builtin_cpu_supports("avx2")   ? Simd::avx2
                                                     : Simd::none;

template <int N> void scanFixed(const char* p, qsizetype n, const Needle* needles, Hit* hits) {
    qsizetype done = 0;
    if (simd == Simd::avx512)
        done = scanAvx512<N>(p, n, needles, hits);
    else if (simd == Simd::avx2)
        done = scanAvx2<N>(p, n, needles, hits);
    scanPlain(p, n, done, needles, N, hits);
}
#endif

bool escapesAssistantLetter(QByteArrayView rest) {
    if (rest.size() < 6)
        return false;
    const char hi = rest[4];
    const char lo = rest[5];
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

void scan(QByteArrayView haystack, const Needle* needles, int count, Hit* hits) {
    for (int k = 0; k < count; ++k)
        hits[k] = Hit{};
#if WISPDECK_X86
    switch (count) {
    case 3:
        return scanFixed<3>(haystack.data(), haystack.size(), needles, hits);
    case 6:
        return scanFixed<6>(haystack.data(), haystack.size(), needles, hits);
    }
#endif
    scanPlain(haystack.data(), haystack.size(), 0, needles, count, hits);
}

// A string equal to "assistant" ends in a quote that is not escaped, so unless a letter of it is
// escaped the raw text holds it quoted. Its last two bytes only meet at the end of such a string.
const Needle assistantString{"\"assistant\"", 11, 9, 10};
const Needle assistantLetterEscape{"\\u00", 4, 0, 1, escapesAssistantLetter};

} // namespace TranscriptSearch
