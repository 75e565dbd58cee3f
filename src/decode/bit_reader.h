// The word-wide reader the line decoders run on. It gives exactly what the
// one-bit reads of bit_input.h give (the same bits, the same end of data at the
// same moment, the same `bitPos`, window refills at the same positions) but
// takes a whole code from one 64-bit load and a leading-zero count.
//
// How it stays exact: the cursor holds the exact `bitPos` in a local. A peek
// loads the 8 window bytes holding `bitPos` in one go, but only where the one-bit
// reads could not do anything special within those bytes: far enough from the
// window's end that no refill is due and no end of data can come (fastEnd), and
// only up to the first 0xFF byte (the bits of a stuffed 0xFF are included, and
// consuming its last bit passes over the stuffed bit; a marker's 0xFF is not).
// Everywhere else the cursor writes `bitPos` back, calls the one-bit reads on
// the record and loads itself again: near the window's end, at a marker, at the
// end of the data, after `endOfData` is set, and for codes longer than a peek.
//
// Speed: the cursor also knows how far ahead the bytes hold no 0xFF
// (clearEnd, found with a bounded memchr once the position passes the last
// 0xFF), so the common read is one compare, a load and a shift. On 64-bit
// targets the reads of lines with short codes (JlsCursorCachedReads) keep a
// peek's bits in a register (the cache) and shift each code's bits out of
// it, so the common read is a leading-zero count and a shift, with no load;
// a new peek is taken when a code finds too few bits there (every 60 bits or
// so at clear positions, and at each 0xFF, where a peek ends). The cache
// never reaches the zero count's refill margin, so every code it serves
// starts where a peek is exact. The reads are
// inline only for that common case; everything else runs in out-of-line
// functions (JlsCursorFar), so that a line loop's cursor never has its
// address taken and stays in registers.
//
// Use: load a cursor from the record, read through it, and store it back before
// the record's position is looked at or the caller returns. The one-bit reads
// may set `endOfData`; callers check the record's flag after each code (the
// regular code reports it instead).
#ifndef JLSFILTER_DECODE_BIT_READER_H
#define JLSFILTER_DECODE_BIT_READER_H

#include <bit>
#include <stdint.h>
#include <string.h>

#include "codestream/line_coders.h"
#include "codestream/state.h"
#include "decode/bit_input.h"

// Whether the cursor reads its codes from a 64-bit register (64-bit targets),
// or from the window at bitPos each time (32-bit ones, where every 64-bit
// shift takes several instructions and a pair of their few registers).
#if UINTPTR_MAX > 0xFFFFFFFFu
#define JLS_CURSOR_CACHE 1
#else
#define JLS_CURSOR_CACHE 0
#endif

struct JlsBitCursor {
    const uint8_t *window;
    uint32_t pos;       // the exact bitPos
    int32_t clearEnd;   // largest byte index whose peek is exact and holds no 0xFF; -1 for none
    int32_t fastEnd;    // largest byte index at which a peek is exact; -1 for none
    int32_t searchEnd;  // the 0xFF byte that ends the clear bytes, or the last index searched
    // The bytes just before that 0xFF: up to nearEnd a peek holds the bits
    // from bitPos up to stream bit limitPos of the window (the end of a
    // stuffed 0xFF, or the start of a marker's), and consuming up to
    // stuffPos passes over the stuffed bit (never, for a marker).
    int32_t nearEnd;    // largest byte index of such a peek; at most clearEnd when there is none
    uint32_t limitPos;
    uint32_t stuffPos;
#if JLS_CURSOR_CACHE
    // 64-bit targets read the codes of near-lossless lines from a register:
    // `cache` holds the bits a peek at pos gave (MSB first, zeros past
    // cacheBits), and each code shifts its own bits out. The exact bitPos is
    // pos + loadedBits - cacheBits, plus the stuffed bit once a peek that
    // ended on a stuffed 0xFF's last bit is used up (JlsCursorPosition). With
    // the cache empty and nothing loaded, pos is the position, and the reads
    // that keep no cache move pos itself.
    uint64_t cache;
    uint32_t cacheBits;     // 0 .. 63
    uint32_t loadedBits;    // the bits the peek put in the cache
    uint32_t cacheStuffed;  // 1 when its last bit is a stuffed 0xFF's last one
    // Where the one-bit zero count would re-read the window first (a file
    // window with more stream to come): the cache stops there, so that no
    // code it serves starts past it. UINT32_MAX for windows never re-read.
    uint32_t cacheLimit;
#endif
};

// Remembers the last zero run counted the long way: from stream bit `from` on,
// its first 1 bit is stream bit `oneAt`. Stream positions hold across window
// re-reads, so a line whose codes keep starting inside that run (regular codes
// that are too long consume nothing) costs one scan, not one per sample, also
// when the run reaches past the window.
struct JlsZeroRunMemo {
    uint64_t from;
    uint64_t oneAt;
};

// Bytes a peek may load past the one holding bitPos, and the margins that keep
// every bit of them clear of a refill (16 bits before the end, and 72 before a
// zero count) or of the last bit of the source.
enum { JlsPeekBytes = 8, JlsFastMarginRefill = 10, JlsFastMarginEnd = 9 };

inline void JlsCursorLoad(JlsBitCursor *cursor, const JlsState *state) {
    cursor->window = state->window;
    cursor->pos = state->bitPos;
    const int64_t margin = JlsWindowCanRefill(state) ? JlsFastMarginRefill : JlsFastMarginEnd;
    const int64_t fastEnd = static_cast<int64_t>(JlsWindowValidBytes(state)) - margin;
    cursor->fastEnd = state->endOfData != 0 || fastEnd < 0 ? -1 : static_cast<int32_t>(fastEnd);
    cursor->clearEnd = -1;  // the first peek searches the bytes ahead for 0xFF
    cursor->searchEnd = -1;
    cursor->nearEnd = -1;
    cursor->limitPos = 0;
    cursor->stuffPos = 0;
#if JLS_CURSOR_CACHE
    cursor->cache = 0;
    cursor->cacheBits = 0;
    cursor->loadedBits = 0;
    cursor->cacheStuffed = 0;
    // A peek is exact up to fastEnd, JlsRefillMarginCount bits before the
    // window's end when it can be re-read.
    cursor->cacheLimit = JlsWindowCanRefill(state) && cursor->fastEnd >= 0
                             ? 8 * static_cast<uint32_t>(cursor->fastEnd + 1)
                             : UINT32_MAX;
#endif
}

// The exact bitPos the cursor stands at.
inline uint32_t JlsCursorPosition(const JlsBitCursor *cursor) {
#if JLS_CURSOR_CACHE
    return cursor->pos + cursor->loadedBits - cursor->cacheBits +
           (cursor->cacheBits == 0 ? cursor->cacheStuffed : 0u);
#else
    return cursor->pos;
#endif
}

// Makes pos the exact bitPos and empties the cache there, for the reads that
// work on pos (the peeks and the one-bit reads).
inline void JlsCursorFlush(JlsBitCursor *cursor) {
#if JLS_CURSOR_CACHE
    cursor->pos = JlsCursorPosition(cursor);
    cursor->cache = 0;
    cursor->cacheBits = 0;
    cursor->loadedBits = 0;
    cursor->cacheStuffed = 0;
#else
    (void)cursor;
#endif
}

inline void JlsCursorStore(const JlsBitCursor *cursor, JlsState *state) { state->bitPos = JlsCursorPosition(cursor); }

inline void JlsZeroRunMemoClear(JlsZeroRunMemo *memo) {
    memo->from = 1;
    memo->oneAt = 0;  // from > oneAt: holds nothing
}

// What a peek sees from bitPos on: `bits` MSB first, exactly `avail` of them
// valid (the rest zero). Consuming exactly `stuffAt` bits ends on the last bit
// of a 0xFF byte and passes over the stuffed bit as well (65: no such byte).
struct JlsPeek {
    uint64_t bits;
    uint32_t avail;
    uint32_t stuffAt;
};

enum { JlsNoStuffedBit = 65 };

// The bits from bitPos on where the 8 bytes holding them are clear: no 0xFF
// among them and no refill or end of data within reach.
inline uint64_t JlsCursorClearBits(const JlsBitCursor *cursor) {
    uint64_t word;
    memcpy(&word, cursor->window + (cursor->pos >> 3), sizeof word);
    return __builtin_bswap64(word) << (cursor->pos & 7u);
}

// The first 32 of those bits (the 4 bytes from bitPos's on), for 32-bit targets.
inline uint32_t JlsCursorClearBits32(const JlsBitCursor *cursor) {
    uint32_t word;
    memcpy(&word, cursor->window + (cursor->pos >> 3), sizeof word);
    return __builtin_bswap32(word) << (cursor->pos & 7u);
}

// Searches up to JlsClearSearchBytes bytes from byte `index` (at most fastEnd)
// for the next 0xFF, and marks the peeks before it as clear. Searching a bounded
// stretch keeps the cost per byte constant where no 0xFF comes for long.
enum { JlsClearSearchBytes = 64 };

inline void JlsCursorFindClear(JlsBitCursor *cursor, int32_t index) {
    const int32_t reach = cursor->fastEnd + JlsPeekBytes;  // bytes the peeks up to fastEnd load
    const int32_t end = index + JlsClearSearchBytes < reach ? index + JlsClearSearchBytes : reach;
    const void *ff = memchr(cursor->window + index, 0xFF, static_cast<size_t>(end - index));
    // A peek at i loads bytes i .. i + 7: clear up to 8 bytes before the 0xFF,
    // or before the end of the search.
    const int32_t stop = ff != nullptr ? static_cast<int32_t>(static_cast<const uint8_t *>(ff) - cursor->window) : end - 1;
    const int32_t clearEnd = (ff != nullptr ? stop : end) - JlsPeekBytes;
    cursor->clearEnd = clearEnd < cursor->fastEnd ? clearEnd : cursor->fastEnd;
    cursor->searchEnd = ff != nullptr ? stop : cursor->clearEnd;
    cursor->nearEnd = cursor->clearEnd;
    if (ff == nullptr) return;
    // The peeks of the 8 bytes before the 0xFF hold the bits up to its end
    // (its follower carries the stuffed bit) or up to its start (a marker);
    // a peek at the marker itself holds none. The follower lies within the
    // window: stop is below fastEnd + 8, at least 9 bytes before its end.
    const bool marker = cursor->window[stop + 1] >= 0x80;
    const int32_t nearEnd = marker ? stop - 1 : stop;
    cursor->nearEnd = nearEnd < cursor->fastEnd ? nearEnd : cursor->fastEnd;
    cursor->limitPos = 8 * static_cast<uint32_t>(marker ? stop : stop + 1);
    cursor->stuffPos = marker ? UINT32_MAX : cursor->limitPos;
}

// A peek where the bytes ahead may hold a 0xFF: the search moves on once the
// position has passed the 0xFF (or the searched bytes), then the 0xFF is found
// in the loaded word.
[[nodiscard]] inline bool JlsCursorPeekNearFF(JlsBitCursor *cursor, JlsPeek *peek) {
    const uint32_t index = cursor->pos >> 3;
    if (static_cast<int32_t>(index) > cursor->fastEnd) return false;
    const uint32_t offset = cursor->pos & 7u;
    if (static_cast<int32_t>(index) > cursor->searchEnd) {
        JlsCursorFindClear(cursor, static_cast<int32_t>(index));
        if (static_cast<int32_t>(index) <= cursor->clearEnd) {
            peek->bits = JlsCursorClearBits(cursor);
            peek->avail = 64 - offset;
            peek->stuffAt = JlsNoStuffedBit;
            return true;
        }
    }
    uint64_t word;
    memcpy(&word, cursor->window + index, sizeof word);
    static_assert(std::endian::native == std::endian::little, "the 0xFF search reads the word little-endian");
    uint64_t bits = __builtin_bswap64(word) << offset;

    // Flags the 0xFF bytes of the little-endian word; the lowest flag is the
    // first 0xFF in stream order (the borrow can only set flags above it).
    const uint64_t inverted = ~word;
    const uint64_t ffFlags = (inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull;
    if (ffFlags == 0) {
        peek->bits = bits;
        peek->avail = 64 - offset;
        peek->stuffAt = JlsNoStuffedBit;
        return true;
    }
    const uint32_t first = static_cast<uint32_t>(std::countr_zero(ffFlags)) >> 3;
    const bool marker = cursor->window[index + first + 1] >= 0x80;
    const int32_t avail = 8 * static_cast<int32_t>(first + (marker ? 0 : 1)) - static_cast<int32_t>(offset);
    if (avail <= 0) return false;  // a marker at bitPos: the one-bit reads report it
    bits &= ~uint64_t{0} << (64 - avail);
    peek->bits = bits;
    peek->avail = static_cast<uint32_t>(avail);
    peek->stuffAt = marker ? static_cast<uint32_t>(JlsNoStuffedBit) : static_cast<uint32_t>(avail);
    return true;
}

// True when the peek at bitPos is clear (see JlsCursorClearBits).
inline bool JlsCursorIsClear(const JlsBitCursor *cursor) {
    return static_cast<int32_t>(cursor->pos >> 3) <= cursor->clearEnd;
}

[[nodiscard]] inline bool JlsCursorPeek(JlsBitCursor *cursor, JlsPeek *peek) {
    // Most peeks are clear (a 0xFF comes about once in 256 coded bytes): one
    // compare, a load and a shift.
    if (JlsCursorIsClear(cursor)) [[likely]] {
        peek->bits = JlsCursorClearBits(cursor);
        peek->avail = 64 - (cursor->pos & 7u);
        peek->stuffAt = JlsNoStuffedBit;
        return true;
    }
    return JlsCursorPeekNearFF(cursor, peek);
}

// Consumes n <= peek->avail bits of a peek.
inline void JlsCursorConsume(JlsBitCursor *cursor, const JlsPeek *peek, uint32_t n) {
    cursor->pos += n + (n == peek->stuffAt ? 1u : 0u);
}

// The n (1 .. avail) bits at the front of a peek, as JlsReadBits gives them.
inline uint32_t JlsPeekBits(const JlsPeek *peek, uint32_t skip, uint32_t n) {
    return static_cast<uint32_t>((peek->bits << skip) >> (64 - n)) & 0xFFFFu;
}

#if JLS_CURSOR_CACHE
// Cuts the cache at cacheLimit, which lies past pos.
JLS_ALWAYS_INLINE void JlsCursorCutCache(JlsBitCursor *cursor) {
    cursor->cacheBits = cursor->cacheLimit - cursor->pos;
    cursor->loadedBits = cursor->cacheBits;
    cursor->cache &= ~uint64_t{0} << (64 - cursor->cacheBits);
    cursor->cacheStuffed = 0;
}

// Fills the cache at pos with the `avail` (1 .. 64) bits from pos on in
// `bits` (zeros past them), at most 63 of them, so that consuming any part
// of the cache is one shift. `stuffed`: the bits end on a stuffed 0xFF's
// last bit; a peek of 64 leaves its last bit for the next one, which is then
// not that bit.
JLS_ALWAYS_INLINE void JlsCursorFillCache(JlsBitCursor *cursor, uint64_t bits, uint32_t avail, bool stuffed) {
    const bool whole = avail == 64;
    cursor->cache = whole ? bits & ~uint64_t{1} : bits;
    cursor->cacheBits = whole ? 63 : avail;
    cursor->loadedBits = cursor->cacheBits;
    cursor->cacheStuffed = !whole && stuffed ? 1u : 0u;
    if (cursor->pos + cursor->loadedBits > cursor->cacheLimit) [[unlikely]] JlsCursorCutCache(cursor);
}

JLS_ALWAYS_INLINE void JlsCursorCachePeek(JlsBitCursor *cursor, const JlsPeek *peek) {
    JlsCursorFillCache(cursor, peek->bits, peek->avail, peek->stuffAt == peek->avail);
}

// The refill near a 0xFF (or past the bytes searched): the peek up to it,
// searching on for the next one once the position has passed it. Out of line
// for the code reads (a peek then serves the codes up to that 0xFF); the
// run-length read, which streams of 1 bits bring to one 0xFF after another,
// fills the cache from the peek inline (InlineSearch), which measured about
// 1% faster on textured images.
void JlsCursorRefillNearFF(JlsBitCursor *cursor);

// Fills the cache with what a peek at the exact position gives. False, with
// the cache empty there, where no peek is exact: the reads then take their
// one-bit counterparts. Clear positions take their bits inline; near a 0xFF
// the peek runs out of line, on a copy of the cursor. Taking the bits before
// a known 0xFF inline as well measured 10% slower on textured images: the
// line loops then keep less in registers.
template <bool InlineSearch = false>
[[nodiscard]] JLS_ALWAYS_INLINE bool JlsCursorRefill(JlsBitCursor *cursor) {
    JlsCursorFlush(cursor);
    const int32_t index = static_cast<int32_t>(cursor->pos >> 3);
    if (index <= cursor->clearEnd) [[likely]] {
        JlsCursorFillCache(cursor, JlsCursorClearBits(cursor), 64 - (cursor->pos & 7u), false);
        return true;
    }
    if constexpr (InlineSearch) {
        // On a copy, as the far reads run (JlsCursorFar).
        JlsBitCursor copy = *cursor;
        JlsPeek peek;
        const bool peeked = JlsCursorPeekNearFF(&copy, &peek);
        *cursor = copy;
        if (!peeked) return false;
        JlsCursorCachePeek(cursor, &peek);
    } else {
        JlsBitCursor copy = *cursor;
        JlsCursorRefillNearFF(&copy);
        *cursor = copy;
    }
    return cursor->cacheBits != 0;
}

// Consumes n <= cacheBits bits of the cache.
inline void JlsCursorConsumeCache(JlsBitCursor *cursor, uint32_t n) {
    cursor->cache <<= n;
    cursor->cacheBits -= n;
}
#endif

// What the run-length read counts its bits on: the cache, filled when empty
// (Cached), or a peek at bitPos. False where no peek is exact.
template <bool Cached>
[[nodiscard]] JLS_ALWAYS_INLINE bool JlsCursorView(JlsBitCursor *cursor, JlsPeek *peek) {
#if JLS_CURSOR_CACHE
    if constexpr (Cached) {
        if (cursor->cacheBits == 0 && !JlsCursorRefill<true>(cursor)) return false;
        peek->bits = cursor->cache;
        peek->avail = cursor->cacheBits;
        peek->stuffAt = JlsNoStuffedBit;  // the cache accounts for its stuffed bit itself
        return true;
    }
#endif
    return JlsCursorPeek(cursor, peek);
}

// Consumes n <= peek->avail bits of a view.
template <bool Cached>
inline void JlsCursorConsumeView(JlsBitCursor *cursor, const JlsPeek *peek, uint32_t n) {
#if JLS_CURSOR_CACHE
    if constexpr (Cached) {
        JlsCursorConsumeCache(cursor, n);
        return;
    }
#endif
    JlsCursorConsume(cursor, peek, n);
}

// JlsCountZeroBits on the record, with whole zero words passed over at once and
// the memo consulted and updated. Exactly the results of JlsCountZeroBits.
int32_t JlsCountZeroBitsMemo(JlsState *state, JlsZeroRunMemo *memo);

// How the out-of-line reads take the cursor (see JlsCursorFar): 64-bit
// targets give them a copy to move, 32-bit ones the cursor by value, which the
// read hands back moved.
#if JLS_CURSOR_CACHE
typedef JlsBitCursor *JlsFarCursor;
typedef JlsBitCursor *JlsFarCursorOf;  // what JlsCursorFar hands its `read`
#else
typedef JlsBitCursor JlsFarCursor;
typedef const JlsBitCursor &JlsFarCursorOf;
#endif

// What an out-of-line read hands back: the value, for the regular code
// whether it was decoded (false: the end of data was met), and on 32-bit
// targets the moved cursor.
struct JlsCursorRead {
#if !JLS_CURSOR_CACHE
    JlsBitCursor cursor;
#endif
    int32_t value;
    bool decoded;
};

// The reads beyond the common case (each exactly its one-bit counterpart, see
// the inline reads below), out of line.
JlsCursorRead JlsCursorReadBitFar(JlsFarCursor cursor, JlsState *state);
JlsCursorRead JlsCursorReadBitsFar(JlsFarCursor cursor, JlsState *state, int32_t n);
JlsCursorRead JlsCursorSkipBitsFar(JlsFarCursor cursor, JlsState *state, int32_t n);
JlsCursorRead JlsCursorCountZerosFar(JlsFarCursor cursor, JlsState *state, JlsZeroRunMemo *memo);
JlsCursorRead JlsCursorRegularCodeFar(JlsFarCursor cursor, JlsState *state, JlsZeroRunMemo *memo, int32_t k,
                                      int32_t LIMIT, int32_t qbpp);
JlsCursorRead JlsCursorGolombFar(JlsFarCursor cursor, JlsState *state, JlsZeroRunMemo *memo, int32_t k, int32_t L,
                                 int32_t qbpp);

// Runs an out-of-line read and takes the moved cursor back. 64-bit targets
// hand the read a copy: the line loop's own cursor is then only copied out
// and in around the rare call and never has its address taken, so the
// compiler keeps its fields (the cache above all) in registers everywhere
// else, rather than in memory for the sake of the call. 32-bit targets, whose
// few registers keep no cursor there anyway, pass it by value (a copy
// measured 1 to 2% slower on their lossless lines).
//
// `read` calls the read with the cursor it is given (`at`).
template <typename Read>
JLS_ALWAYS_INLINE JlsCursorRead JlsCursorFar(JlsBitCursor *cursor, Read read) {
#if JLS_CURSOR_CACHE
    JlsBitCursor copy = *cursor;
    const JlsCursorRead result = read(&copy);
    *cursor = copy;
#else
    const JlsCursorRead result = read(*cursor);
    *cursor = result.cursor;
#endif
    return result;
}

// ---- The reads, each exactly its one-bit counterpart. ----

// The zero counts a code takes in its common case: below its escape count
// (limit - qbpp - 1) and at most 40.
inline int32_t JlsCommonZerosBelow(int32_t escapeZeros) { return escapeZeros < 41 ? escapeZeros : 41; }

inline int32_t JlsCommonZeros(int32_t limit, int32_t qbpp) { return JlsCommonZerosBelow(limit - qbpp - 1); }

// The zero counts of the short codes 32-bit targets read from 32 bits: below
// the common count and below 8.
inline int32_t JlsShortZeros(int32_t commonZeros) { return commonZeros < 8 ? commonZeros : 8; }

#if UINTPTR_MAX == 0xFFFFFFFFu
// A short code at the front of 32 bits from bitPos (as JlsCursorClearBits32
// gives them): fewer than shortZeros zeros (so at most 7, shortZeros being at
// most the escape count: no escape is short), the 1 and at most 15 value bits
// make at most 23 bits, and 25 of the 32 lie past the byte's first bits. Each
// shift is one instruction on 32-bit targets, where a 64-bit one takes several
// and a pair of registers. True with the code's length and value when it is short.
// ZeroK: k is known to be 0, and the value is the zero count.
template <bool ZeroK = false>
inline bool JlsShortCode32(uint32_t bits32, int32_t k, int32_t shortZeros, uint32_t *used, int32_t *value) {
    const int32_t z = std::countl_zero(bits32 | 1u);
    if (z >= shortZeros || k > 15) return false;
    *used = static_cast<uint32_t>(z + 1 + k);
    *value = ZeroK ? z : static_cast<int32_t>((static_cast<uint32_t>(z - 1) << k) + ((bits32 << z) >> (31 - k)));
    return true;
}
#endif

// The value of the common code at the head of `bits` (its first bit the
// word's top): z zeros and a 1, then k value bits, `used` = z + 1 + k bits in
// all. Those first `used` bits taken together are 2^k + value, and (z - 1) 2^k
// + that is z 2^k + value; 64 - used is -used modulo 64, as the shift takes
// it. ZeroK: k is 0, and the code is worth z. Only the code's own bits count,
// whatever lies past them.
template <bool ZeroK = false>
JLS_ALWAYS_INLINE int32_t JlsCommonCodeValue(uint64_t bits, int32_t z, int32_t k, uint32_t used) {
    if (ZeroK) return z;
    return static_cast<int32_t>((static_cast<uint32_t>(z - 1) << k) + static_cast<uint32_t>(bits >> ((0u - used) & 63u)));
}

// The common code of JlsCursorRegularCode and JlsCursorGolomb at a position
// that is not clear only for a 0xFF among the 8 bytes ahead (nearEnd): the
// peek is cut at the 0xFF's end and the code taken from it when it lies
// within, passing over the stuffed bit when it ends at the 0xFF's last bit.
// Streams of short codes hold many 0xFF bytes (eight codes of one bit make
// one): a tenth of a lossless photo's codes and a fifth of a near-lossless
// one's come here, and the far read costs several times as much. False when
// the code is not common there.
[[nodiscard]] inline bool JlsCursorNearFFCode(JlsBitCursor *cursor, int32_t k, int32_t commonZeros,
                                              int32_t shortZeros, int32_t *value) {
    if (static_cast<int32_t>(cursor->pos >> 3) > cursor->nearEnd) return false;
    // 1 .. 64 bits: the position lies in the 8 bytes before limitPos.
    const uint32_t avail = cursor->limitPos - cursor->pos;
#if UINTPTR_MAX == 0xFFFFFFFFu
    // The bits past avail are left unmasked, here and below: a code whose 1
    // bit or value bits would lie there is longer than avail and refused, so
    // only the code's own bits decide. 32-bit targets take the short codes
    // from 32 bits, as at clear positions.
    uint32_t used32;
    if (JlsShortCode32(JlsCursorClearBits32(cursor), k, shortZeros, &used32, value) && used32 <= avail) [[likely]] {
        cursor->pos += used32 + (cursor->pos + used32 == cursor->stuffPos ? 1u : 0u);
        return true;
    }
#else
    (void)shortZeros;  // 64-bit targets take every common code from one word
#endif
    const uint64_t bits = JlsCursorClearBits(cursor);
    const int32_t z = std::countl_zero(bits | 1u);
    const uint32_t used = static_cast<uint32_t>(z + 1 + k);
    if (z >= commonZeros || k > 16 || used > avail) return false;
    cursor->pos += used + (cursor->pos + used == cursor->stuffPos ? 1u : 0u);
    *value = JlsCommonCodeValue(bits, z, k, used);
    return true;
}

// The reads below keep the cache (Cached, on 64-bit targets) or read at
// bitPos each time. The cache pays where codes are short, so that one peek
// serves many of them; where they are longer it runs out every few codes, on
// a branch that goes either way, and reading at bitPos is faster. A line keeps
// to one choice (the line decoders make it), and the far reads serve both.
inline constexpr bool JlsCursorCachedReads = JLS_CURSOR_CACHE != 0;

template <bool Cached = JlsCursorCachedReads>
JLS_ALWAYS_INLINE uint8_t JlsCursorReadBit(JlsBitCursor *cursor, JlsState *state) {
#if JLS_CURSOR_CACHE
    if constexpr (Cached) {
        if (cursor->cacheBits != 0 || JlsCursorRefill(cursor)) [[likely]] {
            const uint8_t bit = static_cast<uint8_t>(cursor->cache >> 63);
            JlsCursorConsumeCache(cursor, 1);
            return bit;
        }
        return static_cast<uint8_t>(
            JlsCursorFar(cursor, [&](JlsFarCursorOf at) { return JlsCursorReadBitFar(at, state); }).value);
    }
#endif
    if (JlsCursorIsClear(cursor)) [[likely]] {
        const uint32_t pos = cursor->pos++;
        return static_cast<uint8_t>((cursor->window[pos >> 3] >> (7 - (pos & 7u))) & 1u);
    }
    return static_cast<uint8_t>(
        JlsCursorFar(cursor, [&](JlsFarCursorOf at) { return JlsCursorReadBitFar(at, state); }).value);
}

// JlsReadBits: the low 16 bits of the next n bits.
template <bool Cached = JlsCursorCachedReads>
JLS_ALWAYS_INLINE uint32_t JlsCursorReadBits(JlsBitCursor *cursor, JlsState *state, int32_t n) {
#if JLS_CURSOR_CACHE
    if constexpr (Cached) {
        if (static_cast<uint32_t>(n) - 1u < 16u) [[likely]] {
            if (static_cast<uint32_t>(n) <= cursor->cacheBits ||
                (JlsCursorRefill(cursor) && static_cast<uint32_t>(n) <= cursor->cacheBits)) [[likely]] {
                const uint32_t value = static_cast<uint32_t>(cursor->cache >> (64 - n));
                JlsCursorConsumeCache(cursor, static_cast<uint32_t>(n));
                return value;
            }
        }
        return static_cast<uint32_t>(
            JlsCursorFar(cursor, [&](JlsFarCursorOf at) { return JlsCursorReadBitsFar(at, state, n); }).value);
    }
#endif
    if (JlsCursorIsClear(cursor) && static_cast<uint32_t>(n) - 1u < 16u) [[likely]] {
        // 1 .. 16 bits always lie within a clear word (57 bits or more).
        const uint64_t bits = JlsCursorClearBits(cursor);
        cursor->pos += static_cast<uint32_t>(n);
        return static_cast<uint32_t>(bits >> (64 - n));
    }
    return static_cast<uint32_t>(
        JlsCursorFar(cursor, [&](JlsFarCursorOf at) { return JlsCursorReadBitsFar(at, state, n); }).value);
}

inline void JlsCursorSkipBits(JlsBitCursor *cursor, JlsState *state, int32_t n) {
    (void)JlsCursorFar(cursor, [&](JlsFarCursorOf at) { return JlsCursorSkipBitsFar(at, state, n); });
}

// JlsCountZeroBits: nothing is consumed unless the end of data is met.
inline int32_t JlsCursorCountZeros(JlsBitCursor *cursor, JlsState *state, JlsZeroRunMemo *memo) {
    return JlsCursorFar(cursor, [&](JlsFarCursorOf at) { return JlsCursorCountZerosFar(at, state, memo); }).value;
}

// The common regular-mode code where its bits are at hand: no escape, value
// bits of at most 16 (as JlsReadBits keeps), z + 1 + k bits with z up to 40.
// Cached, the bits at hand are the cache's; else the word at a clear
// position. True, with the code consumed and its value in *value, when the
// code is common and at hand; else nothing is consumed. ZeroK: k is known to
// be 0 (a code of z zeros and a 1 is worth z), which spares the code its
// shifts.
template <bool ZeroK = false, bool Cached = JlsCursorCachedReads>
[[nodiscard]] JLS_ALWAYS_INLINE bool JlsCursorClearRegularCode(JlsBitCursor *cursor, int32_t k, int32_t commonZeros,
                                                               int32_t shortZeros, int32_t *value) {
#if JLS_CURSOR_CACHE
    if constexpr (Cached) {
        (void)shortZeros;
        // The cache is zero past its bits, so a code whose 1 lies past them
        // counts more zeros than they hold and is refused; the low bit forced
        // makes an empty cache count 63, above both bounds.
        const uint64_t bits = cursor->cache;
        const int32_t z = std::countl_zero(bits | 1u);
        const uint32_t used = static_cast<uint32_t>(z + 1 + k);  // 1 .. 57 when common
        if (z >= commonZeros || k > 16 || used > cursor->cacheBits) [[unlikely]] return false;
        JlsCursorConsumeCache(cursor, used);
        *value = JlsCommonCodeValue<ZeroK>(bits, z, k, used);
        return true;
    }
#endif
    if (!JlsCursorIsClear(cursor)) [[unlikely]] return false;
#if UINTPTR_MAX == 0xFFFFFFFFu
    uint32_t used32;
    if (JlsShortCode32<ZeroK>(JlsCursorClearBits32(cursor), k, shortZeros, &used32, value)) [[likely]] {
        cursor->pos += used32;
        return true;
    }
#else
    (void)shortZeros;  // 64-bit targets take every common code from one word
#endif
    // With the low bit forced, a word of zeros counts 63, which is above both
    // bounds.
    const uint64_t bits = JlsCursorClearBits(cursor);
    const int32_t z = std::countl_zero(bits | 1u);
    if (z >= commonZeros || k > 16) [[unlikely]] return false;
    const uint32_t used = static_cast<uint32_t>(z + 1 + k);  // 1 .. 57
    cursor->pos += used;
    *value = JlsCommonCodeValue<ZeroK>(bits, z, k, used);
    return true;
}

// The common code again where the bits at hand did not hold it: Cached, the
// cache is filled at the exact position (which near a 0xFF holds the bits up
// to its end) and the code tried once more; else the read near a 0xFF is
// tried. False when the code is not common there either.
template <bool Cached>
[[nodiscard]] JLS_ALWAYS_INLINE bool JlsCursorCommonCodeAgain(JlsBitCursor *cursor, int32_t k, int32_t commonZeros,
                                                              int32_t shortZeros, int32_t *value) {
#if JLS_CURSOR_CACHE
    if constexpr (Cached)
        return JlsCursorRefill(cursor) &&
               JlsCursorClearRegularCode<false, true>(cursor, k, commonZeros, shortZeros, value);
#endif
    return !JlsCursorIsClear(cursor) && JlsCursorNearFFCode(cursor, k, commonZeros, shortZeros, value);
}

// A regular-mode code with length limit LIMIT: z zeros and a 1, then k bits
// (z < LIMIT - qbpp - 1) or qbpp bits plus 1 (z = LIMIT - qbpp - 1); a longer
// zero run gives 0 and consumes nothing. The code goes to *value; false
// exactly when the read has set state->endOfData (the value is then
// meaningless), so that the common code needs no look at the record.
// commonZeros is JlsCommonZeros(LIMIT, qbpp) and shortZeros JlsShortZeros of
// it, which a line loop works out once.
template <bool Cached = JlsCursorCachedReads>
[[nodiscard]] JLS_ALWAYS_INLINE bool JlsCursorRegularCode(JlsBitCursor *cursor, JlsState *state,
                                                          JlsZeroRunMemo *memo, int32_t k, int32_t LIMIT,
                                                          int32_t qbpp, int32_t commonZeros, int32_t shortZeros,
                                                          int32_t *value) {
    if (JlsCursorClearRegularCode<false, Cached>(cursor, k, commonZeros, shortZeros, value)) [[likely]] return true;
    if (JlsCursorCommonCodeAgain<Cached>(cursor, k, commonZeros, shortZeros, value)) return true;
    const JlsCursorRead read = JlsCursorFar(
        cursor, [&](JlsFarCursorOf at) { return JlsCursorRegularCodeFar(at, state, memo, k, LIMIT, qbpp); });
    *value = read.value;
    return read.decoded;
}

// JlsReadGolomb: a code of at most L bits whose escape (z >= L - qbpp - 1)
// passes over L - qbpp bits and carries qbpp bits. Check state->endOfData
// afterwards.
//
// JlsCursorGolombCode is the same read with commonZeros = JlsCommonZeros(L,
// qbpp) worked out by the caller, the code going to *value; false exactly when
// the read has set state->endOfData, as the regular code reports it.
template <bool Cached = JlsCursorCachedReads>
[[nodiscard]] JLS_ALWAYS_INLINE bool JlsCursorGolombCode(JlsBitCursor *cursor, JlsState *state, JlsZeroRunMemo *memo,
                                                         int32_t k, int32_t L, int32_t qbpp, int32_t commonZeros,
                                                         int32_t *value) {
    // The regular code's common cases, with this code's escape count.
    const int32_t shortZeros = JlsShortZeros(commonZeros);
    if (JlsCursorClearRegularCode<false, Cached>(cursor, k, commonZeros, shortZeros, value)) [[likely]] return true;
    if (JlsCursorCommonCodeAgain<Cached>(cursor, k, commonZeros, shortZeros, value)) return true;
    *value = JlsCursorFar(cursor, [&](JlsFarCursorOf at) {
                 return JlsCursorGolombFar(at, state, memo, k, L, qbpp);
             }).value;
    return state->endOfData == 0;
}

// The run-interruption code: JlsCursorGolombCode with L = LIMIT - J - 1, the
// far read working L out itself, so that the line loop keeps no register or
// stack slot for it at every interruption.
JlsCursorRead JlsCursorInterruptionFar(JlsFarCursor cursor, JlsState *state, JlsZeroRunMemo *memo, int32_t k,
                                       int32_t J);

template <bool Cached = JlsCursorCachedReads>
[[nodiscard]] JLS_ALWAYS_INLINE bool JlsCursorInterruptionCode(JlsBitCursor *cursor, JlsState *state,
                                                               JlsZeroRunMemo *memo, int32_t k, int32_t J,
                                                               int32_t commonZeros, int32_t *value) {
    const int32_t shortZeros = JlsShortZeros(commonZeros);
    if (JlsCursorClearRegularCode<false, Cached>(cursor, k, commonZeros, shortZeros, value)) [[likely]] return true;
    if (JlsCursorCommonCodeAgain<Cached>(cursor, k, commonZeros, shortZeros, value)) return true;
    *value = JlsCursorFar(cursor, [&](JlsFarCursorOf at) {
                 return JlsCursorInterruptionFar(at, state, memo, k, J);
             }).value;
    return state->endOfData == 0;
}

template <bool Cached = JlsCursorCachedReads>
JLS_ALWAYS_INLINE int32_t JlsCursorGolomb(JlsBitCursor *cursor, JlsState *state, JlsZeroRunMemo *memo, int32_t k,
                                          int32_t L, int32_t qbpp) {
    int32_t value;
    (void)JlsCursorGolombCode<Cached>(cursor, state, memo, k, L, qbpp, JlsCommonZeros(L, qbpp), &value);
    return value;
}

#endif  // JLSFILTER_DECODE_BIT_READER_H
