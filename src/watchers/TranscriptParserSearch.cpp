#include "watchers/TranscriptParserSearch.h"

#include <algorithm>
#include <cstring>
#include <functional>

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

// Where one line's hits go, and what happens at each line feed when lines are being split.
template <class Emit> struct Lines {
    Emit& onLine;
    qsizetype lineStart = 0;

    void end(qsizetype at, Hit* hits, int count) {
        onLine(lineStart, at, hits);
        for (int k = 0; k < count; ++k)
            hits[k] = Hit{};
        lineStart = at + 1;
    }
};

struct NoLines {
    void end(qsizetype, Hit*, int) {}
};

// Scalar search of positions [from, size); a match may run on to `readable`.
template <bool Split, class Sink>
void scanPlain(const char* p, qsizetype from, qsizetype size, qsizetype readable, const Needle* needles, int count,
               Hit* hits, Sink& sink) {
    for (qsizetype at = from; at < size; ++at) {
        if (Split && p[at] == '\n') {
            sink.end(at, hits, count);
            continue;
        }
        for (int k = 0; k < count; ++k) {
            if (p[at] == needles[k].bytes[0] && at + needles[k].length <= readable &&
                acceptsHit(p, readable, at, needles[k]))
                record(hits[k], at);
        }
    }
}

// The candidates and line feeds of one block, in the order they occur.
template <int N, bool Split, class Sink>
inline void takeBlock(const char* p, qsizetype i, quint64 lineFeeds, const quint64* masks, qsizetype readable,
                      const Needle* needles, Hit* hits, Sink& sink) {
    quint64 candidates = 0;
    for (int k = 0; k < N; ++k)
        candidates |= masks[k];
    if (!candidates) {
        for (; lineFeeds; lineFeeds &= lineFeeds - 1)
            sink.end(i + __builtin_ctzll(lineFeeds), hits, N);
        return;
    }
    for (quint64 events = candidates | lineFeeds; events; events &= events - 1) {
        const int bit = __builtin_ctzll(events);
        const quint64 one = quint64(1) << bit;
        const qsizetype at = i + bit;
        if (lineFeeds & one) {
            sink.end(at, hits, N);
            continue;
        }
        for (int k = 0; k < N; ++k) {
            if ((masks[k] & one) && acceptsHit(p, readable, at, needles[k]))
                record(hits[k], at);
        }
    }
}

inline quint64 below(qsizetype count, int width) {
    return count >= width ? ~quint64(0) >> (64 - width) : (quint64(1) << count) - 1;
}

#if WISPDECK_X86
// The needle count is fixed at compile time so that the per-needle masks stay in registers. Returns
// the position where the blocks stopped; the rest is left to the scalar search.
template <int N, bool Split, class Sink>
__attribute__((target("avx2"))) qsizetype blocksAvx2(const char* p, qsizetype size, qsizetype readable,
                                                     const Needle* needles, Hit* hits, Sink& sink) {
    __m256i a[N], b[N];
    int offA[N], offB[N];
    int longest = 0;
    for (int k = 0; k < N; ++k) {
        a[k] = _mm256_set1_epi8(needles[k].bytes[needles[k].anchorA]);
        b[k] = _mm256_set1_epi8(needles[k].bytes[needles[k].anchorB]);
        offA[k] = needles[k].anchorA;
        offB[k] = needles[k].anchorB;
        longest = std::max(longest, needles[k].length);
    }
    const __m256i lf = _mm256_set1_epi8('\n');
    qsizetype i = 0;
    for (; i < size && i + 32 + longest <= readable; i += 32) {
        const quint64 valid = below(size - i, 32);
        __m256i any = _mm256_setzero_si256();
        __m256i m[N];
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) {
            const auto* pa = reinterpret_cast<const __m256i*>(p + i + offA[k]);
            const auto* pb = reinterpret_cast<const __m256i*>(p + i + offB[k]);
            m[k] = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(pa), a[k]),
                                    _mm256_cmpeq_epi8(_mm256_loadu_si256(pb), b[k]));
            any = _mm256_or_si256(any, m[k]);
        }
        if (Split)
            any = _mm256_or_si256(any,
                                  _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), lf));
        if (_mm256_testz_si256(any, any))
            continue;
        quint64 masks[N];
        for (int k = 0; k < N; ++k)
            masks[k] = quint32(_mm256_movemask_epi8(m[k])) & valid;
        const quint64 lineFeeds = Split ? quint32(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
                                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), lf))) &
                                              valid
                                        : 0;
        takeBlock<N, Split>(p, i, lineFeeds, masks, readable, needles, hits, sink);
    }
    return i;
}

#endif

template <int N, bool Split, class Sink>
void scanFixed(const char* p, qsizetype size, qsizetype readable, const Needle* needles, Hit* hits, Sink& sink) {
    qsizetype done = 0;
#if WISPDECK_X86
    // 32-byte blocks: on the machines measured, 64-byte ones were slower.
    if (haveAvx2)
        done = blocksAvx2<N, Split>(p, size, readable, needles, hits, sink);
#endif
    scanPlain<Split>(p, done, size, readable, needles, N, hits, sink);
}

bool haveBlocks() {
#if WISPDECK_X86
    return haveAvx2;
#else
    return false;
#endif
}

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
    NoLines sink;
    const char* p = haystack.data();
    const qsizetype n = haystack.size();
    switch (count) {
    case 3:
        return scanFixed<3, false>(p, n, n, needles, hits, sink);
    case 6:
        return scanFixed<6, false>(p, n, n, needles, hits, sink);
    default:
        return scanPlain<false>(p, 0, n, n, needles, count, hits, sink);
    }
}

void scanLines(QByteArrayView region, qsizetype readable, const Needle* needles, int count,
               const std::function<void(qsizetype, qsizetype, const Hit*)>& onLine) {
    const char* p = region.data();
    if (count != 3 || !haveBlocks()) {
        Hit hits[8];
        for (qsizetype at = 0; at < region.size();) {
            const auto* lf = static_cast<const char*>(std::memchr(p + at, '\n', size_t(region.size() - at)));
            const qsizetype end = lf ? lf - p : region.size();
            scan(region.sliced(at, end - at), needles, count, hits);
            for (int k = 0; k < count; ++k) {
                if (hits[k].first >= 0)
                    hits[k] = {hits[k].first + at, hits[k].last + at};
            }
            onLine(at, end, hits);
            at = end + 1;
        }
        return;
    }
    Hit hits[3];
    Lines<const std::function<void(qsizetype, qsizetype, const Hit*)>> sink{onLine};
    scanFixed<3, true>(p, region.size(), readable, needles, hits, sink);
}

// A string equal to "assistant" ends in a quote that is not escaped, so unless a letter of it is
// escaped the raw text holds it quoted. Its last two bytes only meet at the end of such a string.
const Needle assistantString{"\"assistant\"", 11, 9, 10};
const Needle assistantLetterEscape{"\\u00", 4, 0, 1, escapesAssistantLetter};

} // namespace TranscriptSearch
