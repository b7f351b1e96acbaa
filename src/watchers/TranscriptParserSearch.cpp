/*
 * Finds fixed byte strings in raw text, one needle at a time or a whole set in one pass, with
 * vector code where the CPU has it and a byte-by-byte search elsewhere. The vector loops only
 * screen start positions by their anchor bytes; a full compare settles each candidate. A set
 * search runs through scanSet, whose block loop goes as far as it may read and passes its stopping
 * point to scanPlain for the rest. Hits have to be recorded in ascending order, with line feeds
 * taken in their place among them, because the line sink reports and clears the shared hits array
 * at each one.
 */
#include "watchers/TranscriptParserSearch.h"

#include <algorithm>
#include <cstring>
#include <functional>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Left undefined on other processors, where #if reads it as 0 and only the scalar searches are
// built.
#define WISPDECK_X86 1
#endif

namespace TranscriptSearch {
namespace {

// Reads needle.length bytes from p + at without a check of its own: callers make sure beforehand
// that they lie inside the readable text.
bool matchesAt(const char* p, qsizetype at, const Needle& needle) {
    return std::memcmp(p + at, needle.bytes, size_t(needle.length)) == 0;
}

// Also finishes the vector search, from the first start its blocks did not cover. A `from` too
// close to the end for the needle gives -1.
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
__attribute__((target("avx2"))) inline __m256i byteAt(const char* p, const Needle& needle, int offset) {
    // The load is unaligned, so p + offset may be any address, but all 32 bytes from there must be
    // readable.
    return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + offset)),
                             _mm256_set1_epi8(needle.bytes[offset]));
}

// The starts among p[0, 32) where the needle's anchor bytes agree.
__attribute__((target("avx2"))) inline __m256i anchorsAvx2(const char* p, const Needle& needle) {
    // A real match agrees at every anchor, so the screen can let false candidates through but
    // never drops a match. A third anchor only thins them further.
    __m256i m = _mm256_and_si256(byteAt(p, needle, needle.anchorA), byteAt(p, needle, needle.anchorB));
    if (needle.anchorC >= 0)
        m = _mm256_and_si256(m, byteAt(p, needle, needle.anchorC));
    return m;
}

__attribute__((target("avx2"))) qsizetype findAvx2(const char* p, qsizetype n, const Needle& needle) {
    qsizetype i = 0;
    // An anchor offset is at most length - 1, so this bound keeps the loads inside the text and
    // leaves room for a full compare at all 32 starts. With n = 100 and a length of 13, blocks run
    // at 0 and 32; 64 + 32 + 13 is past 100, so findPlain takes over at 64.
    for (; i + 32 + needle.length <= n; i += 32) {
        unsigned mask = unsigned(_mm256_movemask_epi8(anchorsAvx2(p + i, needle)));
        while (mask) {
            // The lowest set bit is the earliest start, so the first full match is the first
            // occurrence.
            const qsizetype at = i + __builtin_ctz(mask);
            if (matchesAt(p, at, needle))
                return at;
            mask &= mask - 1;
        }
    }
    return findPlain(p, n, needle, i);
}

// From the end: blocks of 32 starts, the last block first.
__attribute__((target("avx2"))) qsizetype findLastAvx2(const char* p, qsizetype n, const Needle& needle) {
    // Zero or negative when the text is shorter than the needle; both loops are then skipped and
    // the result is -1.
    qsizetype end = n - needle.length + 1; // starts [0, end) can hold the needle
    // With n = 100 and a length of 13, end is 88: one block covers the starts 56 to 87, then end
    // is 56 and the scalar loop walks from 55 down to 0.
    for (; end >= 32 + 32; end -= 32) {
        const qsizetype i = end - 32;
        unsigned mask = unsigned(_mm256_movemask_epi8(anchorsAvx2(p + i, needle)));
        while (mask) {
            // The highest set bit is the latest start, so the first full match is the last
            // occurrence. The count of leading zeros is undefined for 0, which the loop condition
            // rules out.
            const int bit = 31 - __builtin_clz(mask);
            if (matchesAt(p, i + bit, needle))
                return i + bit;
            mask &= ~(1u << bit);
        }
    }
    for (qsizetype at = end - 1; at >= 0; --at)
        if (p[at] == needle.bytes[0] && matchesAt(p, at, needle))
            return at;
    return -1;
}

// Functions built for AVX2 may only run behind this flag: on a CPU without it their instructions
// are illegal.
const bool haveAvx2 = __builtin_cpu_supports("avx2");
#endif

bool acceptsHit(const char* p, qsizetype n, qsizetype at, const Needle& needle) {
    return matchesAt(p, at, needle) && (!needle.accept || needle.accept(QByteArrayView(p + at, n - at)));
}

// Relies on being called with rising positions for a given hit: the first call fixes `first`, each
// later one moves `last`.
void record(Hit& hit, qsizetype at) {
    if (hit.first < 0)
        hit.first = at;
    hit.last = at;
}

// Where one line's hits go, and what happens at each line feed when lines are being split.
template <class Emit> struct Lines {
    Emit& onLine;
    qsizetype lineStart = 0;

    // The hits are cleared as soon as onLine returns, so onLine must copy what it wants to keep.
    void end(qsizetype at, Hit* hits, int count) {
        onLine(lineStart, at, hits);
        for (int k = 0; k < count; ++k)
            hits[k] = Hit{};
        lineStart = at + 1;
    }
};

// Lets searches that do not split lines share the same templates; the calls to end() still have to
// compile there.
struct NoLines {
    void end(qsizetype, Hit*, int) {}
};

// Scalar search of the start positions [from, size); a match may run on to `readable`.
template <class Set, bool Split, class Sink>
void scanPlain(const char* p, qsizetype from, qsizetype size, qsizetype readable, Hit* hits, Sink& sink) {
    for (qsizetype at = from; at < size; ++at) {
        // No needle contains a line feed, so none can start here or run across the end of a line.
        if (Split && p[at] == '\n') {
            sink.end(at, hits, Set::count);
            continue;
        }
        for (int k = 0; k < Set::count; ++k) {
            const Needle& needle = Set::needles[k];
            if (p[at] == needle.bytes[0] && at + needle.length <= readable && acceptsHit(p, readable, at, needle))
                record(hits[k], at);
        }
    }
}

// The candidates and line feeds of one block, in the order they occur.
template <class Set, bool Split, class Sink>
void takeBlock(const char* p, qsizetype i, quint64 lineFeeds, const quint64* masks, qsizetype readable, Hit* hits,
               Sink& sink) {
    quint64 candidates = 0;
    for (int k = 0; k < Set::count; ++k)
        candidates |= masks[k];
    // Taking the lowest bit first keeps text order. With a candidate at bit 5, a line feed at 9
    // and a candidate at 12, the first counts for the line ending at i + 9 and the last for the
    // next line.
    for (quint64 events = candidates | lineFeeds; events; events &= events - 1) {
        const int bit = __builtin_ctzll(events);
        const quint64 one = quint64(1) << bit;
        const qsizetype at = i + bit;
        if (lineFeeds & one) {
            sink.end(at, hits, Set::count);
            continue;
        }
        for (int k = 0; k < Set::count; ++k) {
            if ((masks[k] & one) && acceptsHit(p, readable, at, Set::needles[k]))
                record(hits[k], at);
        }
    }
}

// A mask of the lowest `count` bits: 10 gives 0x3FF. Shifting a 64-bit value by 64 is undefined,
// hence the separate case for a full block.
inline quint64 below(qsizetype count) {
    return count >= 64 ? ~quint64(0) : (quint64(1) << count) - 1;
}

// The length of a set's longest needle: how far past a start the block searches may read.
template <class Set> constexpr int longestOf() {
    int most = 0;
    for (const Needle& n : Set::needles)
        most = std::max(most, n.length);
    return most;
}

#if WISPDECK_X86
// movemask returns an int, so each half goes through quint32 first; otherwise a set bit 31 in the
// low half would be sign-extended over the whole high half.
__attribute__((target("avx2"))) inline quint64 bits64(__m256i lo, __m256i hi) {
    return quint64(quint32(_mm256_movemask_epi8(lo))) | quint64(quint32(_mm256_movemask_epi8(hi))) << 32;
}

// 64 start positions per step, in two 32-byte halves: for every needle its two anchor bytes are
// compared at once, and only the steps with a candidate or a line feed are looked at closely. The
// needles are known at compile time, so anchors at the same offset are loaded and compared once.
// Returns where the blocks stopped; the rest is left to the scalar search.
template <class Set, bool Split, class Sink>
__attribute__((target("avx2"))) qsizetype blocksAvx2(const char* p, qsizetype size, qsizetype readable, Hit* hits,
                                                     Sink& sink) {
    constexpr int N = Set::count;
    constexpr int longest = longestOf<Set>();
    const __m256i lf = _mm256_set1_epi8('\n');
    qsizetype i = 0;
    // The blocks may read past `size` but not past `readable`, so bytes available after the region
    // let its last starts be searched in a block too.
    for (; i < size && i + 64 + longest <= readable; i += 64) {
        __m256i m[2][N];
        __m256i lineFeed[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
        __m256i any = _mm256_setzero_si256();
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            const char* at = p + i + 32 * h;
#pragma GCC unroll 8
            for (int k = 0; k < N; ++k) {
                constexpr const Needle* needles = Set::needles;
                m[h][k] = anchorsAvx2(at, needles[k]);
                any = _mm256_or_si256(any, m[h][k]);
            }
            if (Split) {
                lineFeed[h] = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), lf);
                any = _mm256_or_si256(any, lineFeed[h]);
            }
        }
        // True when no bit is set in either half, the quick way past a block without candidates or
        // line feeds.
        if (_mm256_testz_si256(any, any))
            continue;
        // Drops the starts at or after `size`, which the last block may include. With size 100 and
        // i = 64, below(36) keeps 64 to 99.
        const quint64 valid = below(size - i);
        quint64 masks[N];
        for (int k = 0; k < N; ++k)
            masks[k] = bits64(m[0][k], m[1][k]) & valid;
        const quint64 lineFeeds = Split ? bits64(lineFeed[0], lineFeed[1]) & valid : 0;
        takeBlock<Set, Split>(p, i, lineFeeds, masks, readable, hits, sink);
    }
    // Can be greater than `size` after a last, partly valid block; scanPlain then has nothing left
    // to do.
    return i;
}

// The same with 64-byte vectors, whose compares give the 64 start bits at once.
__attribute__((target("avx512f,avx512bw"))) inline quint64 byteAt512(const char* p, const Needle& needle, int offset) {
    return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + offset), _mm512_set1_epi8(needle.bytes[offset]));
}

__attribute__((target("avx512f,avx512bw"))) inline quint64 anchors512(const char* p, const Needle& needle) {
    quint64 m = byteAt512(p, needle, needle.anchorA) & byteAt512(p, needle, needle.anchorB);
    if (needle.anchorC >= 0)
        m &= byteAt512(p, needle, needle.anchorC);
    return m;
}

template <class Set, bool Split, class Sink>
__attribute__((target("avx512f,avx512bw"))) qsizetype blocks512(const char* p, qsizetype size, qsizetype readable,
                                                                Hit* hits, Sink& sink) {
    constexpr int N = Set::count;
    constexpr int longest = longestOf<Set>();
    const __m512i lf = _mm512_set1_epi8('\n');
    qsizetype i = 0;
    for (; i < size && i + 64 + longest <= readable; i += 64) {
        quint64 masks[N];
        quint64 any = 0;
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) {
            constexpr const Needle* needles = Set::needles;
            masks[k] = anchors512(p + i, needles[k]);
            any |= masks[k];
        }
        const quint64 lineFeeds = Split ? _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + i), lf) : 0;
        if (!(any | lineFeeds))
            continue;
        const quint64 valid = below(size - i);
        for (int k = 0; k < N; ++k)
            masks[k] &= valid;
        takeBlock<Set, Split>(p, i, lineFeeds & valid, masks, readable, hits, sink);
    }
    return i;
}

// Both are needed: the byte-wise compares into a mask belong to AVX-512BW, not to the AVX-512F
// base.
const bool haveAvx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#endif

template <class Set, bool Split, class Sink>
void scanSet(const char* p, qsizetype size, qsizetype readable, Hit* hits, Sink& sink) {
    // Stays 0 without a block search, so that scanPlain covers the whole text.
    qsizetype done = 0;
#if WISPDECK_X86
    if (haveAvx512)
        done = blocks512<Set, Split>(p, size, readable, hits, sink);
    else if (haveAvx2)
        done = blocksAvx2<Set, Split>(p, size, readable, hits, sink);
#endif
    scanPlain<Set, Split>(p, done, size, readable, hits, sink);
}

bool haveBlocks() {
#if WISPDECK_X86
    return haveAvx2;
#else
    return false;
#endif
}

} // namespace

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

// Compares bytes only: a needle's `accept` is consulted by the set scans, not here or in findLast.
qsizetype find(QByteArrayView haystack, const Needle& needle) {
#if WISPDECK_X86
    if (haveAvx2)
        return findAvx2(haystack.data(), haystack.size(), needle);
#endif
    return findPlain(haystack.data(), haystack.size(), needle, 0);
}

qsizetype findLast(QByteArrayView haystack, const Needle& needle) {
    const char* p = haystack.data();
    const qsizetype n = haystack.size();
#if WISPDECK_X86
    if (haveAvx2)
        return findLastAvx2(p, n, needle);
#endif
    for (qsizetype at = n - needle.length; at >= 0; --at)
        if (p[at] == needle.bytes[0] && matchesAt(p, at, needle))
            return at;
    return -1;
}

// `hits` must have room for Set::count entries. Old contents are cleared first, so one array can
// serve many calls.
template <class Set> void scan(QByteArrayView haystack, Hit* hits) {
    for (int k = 0; k < Set::count; ++k)
        hits[k] = Hit{};
    NoLines sink;
    scanSet<Set, false>(haystack.data(), haystack.size(), haystack.size(), hits, sink);
}

// The template's body is visible only here, so every set passed to scan() from another source file
// needs its own instantiation, or linking fails.
template void scan<LineGates>(QByteArrayView, Hit*);
template void scan<AssistantGates>(QByteArrayView, Hit*);

void scanLines(QByteArrayView region, qsizetype readable,
               const std::function<void(qsizetype, qsizetype, const Hit*)>& onLine) {
    Hit hits[LineGates::count];
    if (!haveBlocks()) {
        // Line by line: a scalar search would not find the line feeds faster than memchr.
        const char* p = region.data();
        for (qsizetype at = 0; at < region.size();) {
            const auto* lf = static_cast<const char*>(std::memchr(p + at, '\n', size_t(region.size() - at)));
            const qsizetype end = lf ? lf - p : region.size();
            scan<LineGates>(region.sliced(at, end - at), hits);
            // scan() counted from the start of the line. For a line at 120, a hit at 14 becomes
            // 134; a -1 must stay as it is, or it would turn into 119 and pass for a hit.
            for (Hit& hit : hits) {
                if (hit.first >= 0)
                    hit = {hit.first + at, hit.last + at};
            }
            onLine(at, end, hits);
            at = end + 1;
        }
        return;
    }
    // On this path onLine is called only at a line feed, so the last line is reported because the
    // region ends with one.
    Lines<const std::function<void(qsizetype, qsizetype, const Hit*)>> sink{onLine};
    scanSet<LineGates, true>(region.data(), region.size(), readable, hits, sink);
}

} // namespace TranscriptSearch
