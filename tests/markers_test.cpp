// Marker segments: the header reader's accepted and refused streams, its bounds,
// the header writers' exact bytes, and the scan location.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codestream/markers.h"
#include "load_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The headers of an 8-bit grey 640 x 480 image coded losslessly with the
// default parameters.
const Bytes kGreyHeader = {0xFF, 0xD8, 0xFF, 0xF7, 0x00, 0x0B, 0x08, 0x01, 0xE0, 0x02,
                           0x80, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xF8, 0x00, 0x0D, 0x01,
                           0x00, 0xFF, 0x00, 0x03, 0x00, 0x07, 0x00, 0x15, 0x00, 0x40,
                           0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00};

const Bytes kSoi = {0xFF, 0xD8};
const Bytes kFrame = {0xFF, 0xF7, 0x00, 0x0B, 0x08, 0x00, 0x04, 0x00, 0x05, 0x01, 0x01, 0x11, 0x00};
const Bytes kScan = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x02, 0x00, 0x00};

Bytes Lse(uint8_t id, uint16_t maxval, uint16_t t1, uint16_t t2, uint16_t t3, uint16_t reset) {
    return {0xFF, 0xF8, 0x00, 0x0D, id,
            static_cast<uint8_t>(maxval >> 8), static_cast<uint8_t>(maxval),
            static_cast<uint8_t>(t1 >> 8), static_cast<uint8_t>(t1),
            static_cast<uint8_t>(t2 >> 8), static_cast<uint8_t>(t2),
            static_cast<uint8_t>(t3 >> 8), static_cast<uint8_t>(t3),
            static_cast<uint8_t>(reset >> 8), static_cast<uint8_t>(reset)};
}

Bytes Segment(uint8_t code, uint16_t length) {
    Bytes b = {0xFF, code, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    b.resize(2 + length, 0x55);
    return b;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

JlsState FreshState() {
    JlsState state;
    JlsClearState(&state);
    JlsSetInitialPresets(&state);
    return state;
}

// Parses exactly the bytes of the vector, from a heap copy of that size, so
// that AddressSanitizer catches any read past the count.
int32_t Parse(JlsState *state, const Bytes &bytes) {
    std::vector<uint8_t> exact(bytes);
    return JlsParseHeaders(state, exact.empty() ? nullptr : exact.data(),
                           static_cast<uint32_t>(exact.size()));
}

}  // namespace

TEST(MarkersParse, ExampleHeaderFillsTheRecord) {
    JlsState state = FreshState();
    ASSERT_EQ(Parse(&state, kGreyHeader), StatusSuccess);
    EXPECT_EQ(+state.P, 8);
    EXPECT_EQ(+state.X, 640);
    EXPECT_EQ(+state.Y, 480);
    EXPECT_EQ(+state.Nf, 1);
    EXPECT_EQ(+state.Ns, 1);
    EXPECT_EQ(+state.scanNear, 0);
    EXPECT_EQ(+state.ILV, 0);
    EXPECT_EQ(+state.presetId, 1);
    EXPECT_EQ(+state.presetMaxval, 255);
    EXPECT_EQ(+state.T1, 3);
    EXPECT_EQ(+state.T2, 7);
    EXPECT_EQ(+state.T3, 21);
    EXPECT_EQ(+state.presetReset, 64);
    EXPECT_EQ(+state.headerLength, 40);
}

TEST(MarkersParse, StatusTable) {
    struct Case {
        const char *name;
        Bytes bytes;
        int32_t status;
    };
    const Bytes app0 = Segment(0xE0, 16);
    const Case cases[] = {
        {"APP0, APP7, APP8 and COM are skipped",
         Join({kSoi, app0, Segment(0xE7, 3), Segment(0xE8, 2), Segment(0xFE, 5), kFrame, kScan, {0}}),
         StatusSuccess},
        {"APP1 is refused", Join({kSoi, Segment(0xE1, 16), kFrame, kScan}), StatusInvalidStream},
        {"a fill byte before a marker is refused", Join({kSoi, {0xFF}, kFrame, kScan}), StatusInvalidStream},
        {"another frame type is refused", Join({kSoi, Segment(0xC3, 11), kScan}), StatusInvalidStream},
        {"a byte other than 0xFF where a marker begins", Join({kSoi, {0x00}, kFrame, kScan}),
         StatusInvalidStream},
        {"no start of image", Join({{0xFF, 0xD9}, kFrame, kScan}), StatusInvalidStream},
        {"LSE with ID 2 is refused after the scan header", Join({kSoi, kFrame, Lse(2, 0, 0, 0, 0, 0), kScan}),
         StatusInvalidStream},
        {"the last LSE's ID decides",
         Join({kSoi, kFrame, Lse(2, 0, 0, 0, 0, 0), Lse(1, 0, 5, 10, 40, 9), kScan}), StatusSuccess},
        {"LSE with ID 2 and no scan header", Join({kSoi, kFrame, Lse(2, 0, 0, 0, 0, 0)}), StatusInvalidStream},
        {"headers end before a scan header", Join({kSoi, kFrame}), StatusNoCodedData},
        {"only a start of image", kSoi, StatusNoCodedData},
        {"one byte that could start an image", {0xFF}, StatusNoCodedData},
        {"one byte that cannot", {0x12}, StatusInvalidStream},
        {"nothing at all", {}, StatusNoCodedData},
        {"a segment length running past the end", Join({kSoi, Segment(0xFE, 0x8000)}), StatusNoCodedData},
    };
    for (const Case &c : cases) {
        JlsState state = FreshState();
        EXPECT_EQ(Parse(&state, c.bytes), c.status) << c.name;
    }
}

TEST(MarkersParse, LongSegmentLengthMovesTheParseThatFar) {
    // A COM of 0x8000 bytes whose contents hold a fake scan header.
    Bytes com = Segment(0xFE, 0x8000);
    std::copy(kScan.begin(), kScan.end(), com.begin() + 100);
    const Bytes stream = Join({kSoi, kFrame, com, kScan, {0}});
    JlsState state = FreshState();
    ASSERT_EQ(Parse(&state, stream), StatusSuccess);
    EXPECT_EQ(+state.scanNear, 2);
    EXPECT_EQ(+state.headerLength, static_cast<int32_t>(stream.size() - 1));
}

TEST(MarkersParse, PresetSegmentValuesAreTakenAsTheyStand) {
    JlsState state = FreshState();
    ASSERT_EQ(Parse(&state, Join({kSoi, kFrame, Lse(1, 0, 5, 10, 40, 9), kScan})), StatusSuccess);
    EXPECT_EQ(+state.presetMaxval, 0);
    EXPECT_EQ(+state.T1, 5);
    EXPECT_EQ(+state.T2, 10);
    EXPECT_EQ(+state.T3, 40);
    EXPECT_EQ(+state.presetReset, 9);
}

TEST(MarkersParse, TruncationAtEveryByteNeverReadsPastTheCount) {
    // Every prefix of a full header set with all segment kinds; the parse reads
    // from an exact-size copy, so a stray read trips the sanitizer. The scan
    // header's last byte (the point transform) is not read, so only prefixes
    // that cut into the fields before it end early.
    const Bytes full = Join({kSoi, Segment(0xE0, 6), kFrame, Lse(1, 255, 3, 7, 21, 64), kScan});
    for (size_t n = 0; n + 1 < full.size(); ++n) {
        JlsState state = FreshState();
        const int32_t status = Parse(&state, Bytes(full.begin(), full.begin() + static_cast<long>(n)));
        EXPECT_EQ(status, StatusNoCodedData) << "prefix of " << n << " bytes";
    }
    JlsState state = FreshState();
    EXPECT_EQ(Parse(&state, full), StatusSuccess);
    EXPECT_EQ(+state.headerLength, static_cast<int32_t>(full.size()));
}

TEST(MarkersWrite, GreyHeaderByteForByte) {
    JlsState state = FreshState();
    state.P = 8;
    state.X = 640;
    state.Y = 480;
    state.Nf = 1;
    state.presetMaxval = 255;
    uint8_t buffer[64];
    ASSERT_EQ(JlsHeaderBytes(&state), 40u);
    ASSERT_EQ(JlsWriteHeaders(&state, buffer), StatusSuccess);
    EXPECT_EQ(Bytes(buffer, buffer + 40), kGreyHeader);
    EXPECT_EQ(+state.headerLength, 40);
}

TEST(MarkersWrite, ColourHeadersReadBack) {
    struct Case {
        int32_t ilv;
        uint32_t bytes;
        uint8_t ns;
    };
    for (const Case c : {Case{0, 46, 1}, Case{1, 50, 3}, Case{2, 50, 3}}) {
        JlsState state = FreshState();
        state.P = 8;
        state.X = 5;
        state.Y = 7;
        state.Nf = 3;
        state.ILV = c.ilv;
        state.scanNear = 3;
        state.presetMaxval = 255;
        uint8_t buffer[64] = {};
        ASSERT_EQ(JlsWriteHeaders(&state, buffer), StatusSuccess);
        ASSERT_EQ(JlsHeaderBytes(&state), c.bytes);
        EXPECT_EQ(+state.headerLength, static_cast<int32_t>(c.bytes));
        // The scan header: length, Ns and the component identifiers.
        const uint8_t *sos = buffer + 36;  // after SOI (2), SOF (10 + 9), LSE (15)
        ASSERT_EQ(sos[0], 0xFF);
        ASSERT_EQ(sos[1], 0xDA);
        EXPECT_EQ(sos[3], 6 + 2 * c.ns);
        EXPECT_EQ(sos[4], c.ns);
        for (uint8_t i = 0; i < c.ns; ++i) EXPECT_EQ(sos[5 + 2 * i], i + 1);

        JlsState back = FreshState();
        ASSERT_EQ(JlsParseHeaders(&back, buffer, c.bytes), StatusSuccess);
        EXPECT_EQ(+back.Nf, 3);
        EXPECT_EQ(+back.X, 5);
        EXPECT_EQ(+back.Y, 7);
        EXPECT_EQ(+back.ILV, c.ilv);
        EXPECT_EQ(+back.scanNear, 3);
        EXPECT_EQ(+back.Ns, c.ns);
        EXPECT_EQ(+back.headerLength, static_cast<int32_t>(c.bytes));
    }
}

TEST(MarkersWrite, ScanHeaderAfterPartialAndWholeBytes) {
    const Bytes header = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x03, 0x00, 0x04, 0x00, 0x00};
    struct Case {
        uint32_t bitPos;
        size_t headerAt;
        uint32_t bitPosAfter;
        uint8_t lastByte;  // byte 154 after the write
    };
    // Bit position 1234 leaves two bits of byte 154 written: they stay, the rest is cleared.
    for (const Case c : {Case{1234, 155, 1320, 0xC0}, Case{1232, 154, 1312, 0xFF}}) {
        uint8_t window[200];
        std::memset(window, 0xFF, sizeof window);
        JlsState state = FreshState();
        state.window = window;
        state.bitPos = c.bitPos;
        state.scanNear = 4;
        JlsWriteScanHeader(&state, 2);
        EXPECT_EQ(+state.bitPos, c.bitPosAfter);
        EXPECT_EQ(Bytes(window + c.headerAt, window + c.headerAt + 10), header);
        EXPECT_EQ(window[154], c.lastByte);
        EXPECT_EQ(window[153], 0xFF);
        EXPECT_EQ(window[c.headerAt + 10], 0xFF);
    }
}

TEST(MarkersFindScans, MemoryStreams) {
    // Three scans whose headers carry lengths 8; the data between them is
    // arbitrary bytes below 0x80 after any 0xFF.
    const Bytes scan2 = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00};
    const Bytes scan3 = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00};
    const Bytes data = {0x12, 0xFF, 0x7F, 0x34};
    Bytes stream = Join({kGreyHeader, data, scan2, data, scan3, data, {0xFF, 0xD9}});

    JlsState state = FreshState();
    state.inMemory = 1;
    state.window = stream.data();
    state.streamLength = static_cast<uint32_t>(stream.size());
    state.headerLength = 40;
    int32_t offsets[3] = {};
    ASSERT_EQ(JlsFindScans(&state, offsets, 3), StatusSuccess);
    EXPECT_EQ(offsets[0], 40);
    EXPECT_EQ(offsets[1], 40 + 4 + 10);
    EXPECT_EQ(offsets[2], 40 + 4 + 10 + 4 + 10);

    EXPECT_EQ(JlsFindScans(&state, offsets, 4), StatusUnsupportedComponents);
    int32_t one = 0;
    ASSERT_EQ(JlsFindScans(&state, &one, 1), StatusSuccess);
    EXPECT_EQ(one, 40);

    // Segments between the scans are passed over by their lengths: a 0xFF 0xDA
    // pair in a comment is not a scan header, nor is a pair inside the header
    // ahead of the first scan.
    const Bytes comment = {0xFF, 0xFE, 0x00, 0x08, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xDA};
    Bytes commented = Join({kGreyHeader, data, comment, scan2, data, comment, {0xFF, 0xD0}, scan3, data, {0xFF, 0xD9}});
    commented[6] = 0xFF;  // a pair inside the frame header, before the first scan
    commented[7] = 0xDA;
    state.window = commented.data();
    state.streamLength = static_cast<uint32_t>(commented.size());
    ASSERT_EQ(JlsFindScans(&state, offsets, 3), StatusSuccess);
    EXPECT_EQ(offsets[1], 40 + 4 + 10 + 10);
    EXPECT_EQ(offsets[2], 40 + 4 + 10 + 10 + 4 + 10 + 2 + 10);
    state.window = stream.data();
    state.streamLength = static_cast<uint32_t>(stream.size());

    // Only two scan headers: three asked for is an invalid stream.
    Bytes two = Join({kGreyHeader, data, scan2, data});
    state.window = two.data();
    state.streamLength = static_cast<uint32_t>(two.size());
    EXPECT_EQ(JlsFindScans(&state, offsets, 3), StatusInvalidStream);

    // A scan header pair in the last three bytes has no whole length: not examined.
    Bytes tail = Join({kGreyHeader, data, {0xFF, 0xDA, 0x00}});
    state.window = tail.data();
    state.streamLength = static_cast<uint32_t>(tail.size());
    EXPECT_EQ(JlsFindScans(&state, offsets, 2), StatusInvalidStream);
}

// Fill bytes (0xFF 0xFF ...) and 0xFF before data bytes are no markers: the
// scan header is the 0xFF right before 0xDA, wherever it lies, up to a header
// whose four bytes end the stream.
TEST(MarkersFindScans, OnlyAPrefixBeforeAMarkerCodeStartsAMarker) {
    const Bytes scan2 = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00};
    struct Case {
        Bytes data;  // between the first scan's header and the second's
        Bytes tail;  // after the second scan's header
    };
    const Case cases[] = {
        {{0x12, 0xFF, 0xFF, 0xFF}, {0x00, 0xFF, 0xD9}},
        {{0xFF, 0x7F, 0xFF, 0x00, 0xFF}, {}},
        {Bytes(300, 0xFF), {0xFF}},
    };
    for (const Case &c : cases) {
        for (const size_t kept : {scan2.size(), size_t{4}}) {
            Bytes stream = Join({kGreyHeader, c.data, Bytes(scan2.begin(), scan2.begin() + static_cast<long>(kept))});
            if (kept == scan2.size()) stream = Join({stream, c.tail});
            JlsState state = FreshState();
            state.inMemory = 1;
            state.window = stream.data();
            state.streamLength = static_cast<uint32_t>(stream.size());
            state.headerLength = 40;
            int32_t offsets[2] = {};
            ASSERT_EQ(JlsFindScans(&state, offsets, 2), StatusSuccess) << c.data.size() << " " << kept;
            EXPECT_EQ(offsets[1], static_cast<int32_t>(40 + c.data.size() + 10)) << c.data.size() << " " << kept;
        }
    }
}

// The pieces a caller keeps: each read is told the scan it serves, and the
// search restarts at each scan's first coded byte once it sees that scan's
// header, also when a piece reached the end of the stream. Segments and
// headers straddling the pieces are found as the walk of the whole stream
// finds them, the last scan's data is never read, and a read that falls short
// fails the search.
struct KeptPieces {
    const Bytes *stream;
    Bytes piece;
    struct Read {
        int32_t scan;
        bool atScanStart;
        uint32_t start, n;
    };
    std::vector<Read> reads;
    size_t failAt = SIZE_MAX;  // the read that falls short
};

const uint8_t *ReadKeptPiece(void *context, int32_t scan, bool atScanStart, uint32_t start, uint32_t n) {
    KeptPieces *kept = static_cast<KeptPieces *>(context);
    if (kept->reads.size() == kept->failAt) return nullptr;
    kept->reads.push_back({scan, atScanStart, start, n});
    kept->piece.assign(kept->stream->begin() + start, kept->stream->begin() + start + n);
    return kept->piece.data();
}

TEST(MarkersFindScans, PiecesTheCallerKeeps) {
    const Bytes scan2 = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00};
    const Bytes scan3 = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00};
    Bytes comment = {0xFF, 0xFE, 0x00, 0x80};
    comment.resize(0x82, 0x11);
    comment[40] = 0xFF;  // a scan header pair inside the comment is none
    comment[41] = 0xDA;
    for (const uint32_t pieceBytes : {32u, 4096u}) {
        for (size_t shift = 0; shift < 12; ++shift) {
            const Bytes data(20 + shift, 0x12);
            const Bytes stream = Join({kGreyHeader, data, comment, scan2, Bytes(90, 0x34), scan3, data, {0xFF, 0xD9}});
            JlsState state = FreshState();
            state.inMemory = 1;
            state.window = const_cast<uint8_t *>(stream.data());
            state.streamLength = static_cast<uint32_t>(stream.size());
            state.headerLength = 40;
            int32_t whole[3] = {};
            ASSERT_EQ(JlsFindScans(&state, whole, 3), StatusSuccess);

            KeptPieces kept{&stream, {}, {}, SIZE_MAX};
            const JlsScanPieces pieces{ReadKeptPiece, &kept, pieceBytes};
            int32_t offsets[3] = {};
            ASSERT_EQ(JlsFindScansInPieces(&state, offsets, 3, &pieces), StatusSuccess) << shift;
            EXPECT_EQ(std::vector<int32_t>(offsets, offsets + 3), std::vector<int32_t>(whole, whole + 3)) << shift;
            for (const KeptPieces::Read &read : kept.reads) {
                EXPECT_LT(read.scan, 2) << shift;
                if (read.atScanStart) {
                    EXPECT_EQ(read.start, static_cast<uint32_t>(whole[read.scan])) << shift;
                }
                EXPECT_EQ(read.n, std::min(pieceBytes, state.streamLength - read.start)) << shift;
            }
            ASSERT_GE(kept.reads.size(), 2u);
            EXPECT_TRUE(kept.reads[0].atScanStart && kept.reads[0].scan == 0);
            EXPECT_EQ(std::count_if(kept.reads.begin(), kept.reads.end(),
                                    [](const KeptPieces::Read &read) { return read.atScanStart && read.scan == 1; }),
                      1);

            for (size_t fail = 0; fail < kept.reads.size(); ++fail) {
                KeptPieces failing{&stream, {}, {}, fail};
                const JlsScanPieces failingPieces{ReadKeptPiece, &failing, pieceBytes};
                EXPECT_EQ(JlsFindScansInPieces(&state, offsets, 3, &failingPieces), StatusScanReadFailed) << shift;
            }
            // Only two scan headers for three scans.
            const Bytes two = Join({kGreyHeader, data, comment, scan2, Bytes(90, 0x34)});
            state.streamLength = static_cast<uint32_t>(two.size());
            KeptPieces shorter{&two, {}, {}, SIZE_MAX};
            const JlsScanPieces twoPieces{ReadKeptPiece, &shorter, pieceBytes};
            EXPECT_EQ(JlsFindScansInPieces(&state, offsets, 3, &twoPieces), StatusInvalidStream) << shift;
        }
    }
}

TEST(MarkersFindScans, FileStreamsAcrossPieceBoundaries) {
    // Scan headers straddling the 10240-byte piece boundary in each way: the
    // pair itself, or its length; the data bytes hold no 0xFF.
    const Bytes scan = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00};
    for (const size_t second : {size_t{10239}, size_t{10238}, size_t{10237}, size_t{10236}}) {
        Bytes stream = kGreyHeader;
        stream.resize(second, 0x11);
        stream.insert(stream.end(), scan.begin(), scan.end());
        stream.resize(25000, 0x22);
        stream.insert(stream.end(), scan.begin(), scan.end());
        stream.resize(26000, 0x33);
        const size_t third = 25000;
        const jlstest::TempFile file("scans", stream);

        TavkernResetControls();
        const int32_t handle = HostOpen(file.name(), HostOpenReadFlags, HostOpenReadPermission);
        ASSERT_NE(handle, -1);
        JlsState state = FreshState();
        state.handle = handle;
        state.streamLength = static_cast<uint32_t>(stream.size());
        state.headerLength = 40;
        ASSERT_EQ(HostSeek(handle, 1234, 0), 1234);
        int32_t offsets[3] = {};
        ASSERT_EQ(JlsFindScans(&state, offsets, 3), StatusSuccess) << second;
        EXPECT_EQ(offsets[0], 40);
        EXPECT_EQ(offsets[1], static_cast<int32_t>(second + 10)) << second;
        EXPECT_EQ(offsets[2], static_cast<int32_t>(third + 10));
        EXPECT_EQ(HostSeek(handle, 0, 1), 1234) << "the file position is restored";

        // Only two of three: the whole stream is read once, then -9.
        Bytes two(stream.begin(), stream.begin() + static_cast<long>(third));
        const jlstest::TempFile shorter("scans", two);
        const int32_t shortHandle = HostOpen(shorter.name(), HostOpenReadFlags, HostOpenReadPermission);
        state.handle = shortHandle;
        state.streamLength = static_cast<uint32_t>(two.size());
        TavkernResetControls();
        EXPECT_EQ(JlsFindScans(&state, offsets, 3), StatusInvalidStream);
        EXPECT_EQ(TavkernReadCount(), 3);  // pieces from 0, 10237 and 20474
        EXPECT_EQ(HostSeek(shortHandle, 0, 1), 0);
        HostClose(shortHandle);
        HostClose(handle);
        EXPECT_EQ(TavkernBlocksHeld(), 0);
    }
}
