// Information query: what fltInfo reports for each kind of stream, the checks
// it makes in their order, and that a refused stream leaves the record alone.
#include <gtest/gtest.h>

#include <string>

#include "codestream/markers.h"
#include "load_support.h"

using namespace loadtest;

namespace {

// The values go into the headers unchecked, so a case can ask for a P of 7 or 17 or an ILV of 3.
struct Header {
    uint8_t p, nf;
    uint16_t x, y;
    int32_t ilv;
    uint8_t nearValue;
};

// The marker segments of such a stream, then a few bytes of coded data.
Bytes StreamWith(const Header &h) {
    JlsState state;
    JlsClearState(&state);
    JlsSetInitialPresets(&state);
    state.P = h.p;
    state.Nf = h.nf;
    state.X = h.x;
    state.Y = h.y;
    state.ILV = h.ilv;
    state.scanNear = h.nearValue;
    // MAXVAL is the largest P-bit sample, 4095 for P = 12; from P = 16 up it is held at 65535, the
    // most its 16 bits take.
    state.presetMaxval = static_cast<uint16_t>(h.p >= 16 ? 0xFFFF : (1u << h.p) - 1);
    // The writer gets a pointer and no size, so the buffer is measured first; the four spare bytes
    // stay zero behind the headers.
    Bytes stream(JlsHeaderBytes(&state) + 4, 0);
    EXPECT_EQ(JlsWriteHeaders(&state, stream.data()), StatusSuccess);
    return stream;
}

struct Answer {
    int32_t status;
    FileInfoRecord info;
};

Answer QueryInfo(const Bytes &stream) {
    const jlstest::TempFile file("info", stream);
    Answer answer{};
    // Every byte gets a known value, so that the refusal test can count the bytes fltInfo changed.
    std::memset(&answer.info, 0x5A, sizeof answer.info);
    const int32_t handle = HostOpen(file.name(), HostOpenReadFlags, HostOpenReadPermission);
    EXPECT_NE(handle, -1);
    InfoRecord record{};
    record.fileHandle = handle;
    record.fileInfo = &answer.info;
    answer.status = fltInfo(&record);
    // The one open file is the handle opened above, so this has to run before HostClose; it is
    // checked for refused and failing queries too.
    EXPECT_EQ(TavkernFilesOpen(), 1) << "the toolkit's handle stays open";
    HostClose(handle);
    return answer;
}

// Reads up to the first zero character, so it needs a record fltInfo has filled: the 0x5A filling
// has no zero in it.
std::u16string NameOf(const FileInfoRecord &info) { return std::u16string(info.formatName); }

}  // namespace

TEST(InfoQuery, ReportedShapes) {
    struct Case {
        Header header;
        int32_t formatCode, bitsPerPixel, imageSize, componentCode;
        const char16_t *name;
    };
    // The image size is the row rounded up to 4 bytes, times the height: 100 pixels of 12 bits
    // take 150 bytes, padded to 152, and 10 rows give 1520. ILV 0, 1 and 2 answer with 356, 367
    // and 368, and a NEAR above 0 changes the name.
    const Case cases[] = {
        {{8, 1, 640, 480, 0, 0}, 356, 8, 307200, 2, u"JLS Lossless"},
        {{12, 1, 100, 10, 0, 0}, 356, 12, 1520, 2, u"JLS Lossless"},
        {{8, 3, 7, 3, 2, 3}, 368, 24, 72, 0, u"JLS Near Lossless"},
        {{8, 3, 7, 3, 1, 0}, 367, 24, 72, 0, u"JLS Lossless"},
        // Three 12-bit components are delivered as 16-bit samples, never packed.
        {{12, 3, 100, 10, 0, 0}, 356, 48, 6000, 0, u"JLS Lossless"},
        {{16, 1, 3, 2, 0, 1}, 356, 16, 16, 2, u"JLS Near Lossless"},
        {{16, 3, 3, 2, 2, 0}, 368, 48, 40, 0, u"JLS Lossless"},
        {{10, 1, 5, 1, 0, 0}, 356, 16, 12, 2, u"JLS Lossless"},
    };
    for (const Case &c : cases) {
        TavkernResetControls();
        const Answer answer = QueryInfo(StreamWith(c.header));
        SCOPED_TRACE(testing::Message() << "P " << int{c.header.p} << ", Nf " << int{c.header.nf} << ", ILV "
                                        << c.header.ilv);
        // A refused stream leaves the 0x5A filling, in which NameOf would find no end, so the test
        // stops here.
        ASSERT_EQ(answer.status, StatusSuccess);
        EXPECT_EQ(answer.info.formatCode, c.formatCode);
        EXPECT_EQ(answer.info.width, c.header.x);
        EXPECT_EQ(answer.info.height, c.header.y);
        EXPECT_EQ(answer.info.bitsPerPixel, c.bitsPerPixel);
        EXPECT_EQ(answer.info.imageSize, c.imageSize);
        EXPECT_EQ(answer.info.fixedCode, 1);
        EXPECT_EQ(answer.info.componentCode, c.componentCode);
        EXPECT_EQ(NameOf(answer.info), c.name);
        EXPECT_EQ(TavkernBlocksHeld(), 0);
    }
}

TEST(InfoQuery, RefusedStreamsLeaveTheRecordUntouched) {
    struct Case {
        const char *name;
        Bytes stream;
        int32_t status;
    };
    // The four-component stream breaks two rules, and StatusInvalidStream in place of
    // StatusUnsupportedComponents shows which is tested first. The last stream ends after a
    // complete comment segment, before any scan header.
    const Case cases[] = {
        {"one component, ILV 1", StreamWith({8, 1, 4, 4, 1, 0}), StatusInvalidStream},
        {"two components", StreamWith({8, 2, 4, 4, 0, 0}), StatusUnsupportedComponents},
        {"four components, ILV 3: the interleave check comes first", StreamWith({8, 4, 4, 4, 3, 0}),
         StatusInvalidStream},
        {"P = 7", StreamWith({7, 1, 4, 4, 0, 0}), StatusInvalidStream},
        {"P = 17", StreamWith({17, 1, 4, 4, 0, 0}), StatusInvalidStream},
        {"not a stream", Bytes{0x47, 0x49, 0x46, 0x38, 0x39, 0x61}, StatusInvalidStream},
        {"no scan header", Bytes{0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x04, 0x41, 0x41}, StatusNoCodedData},
    };
    for (const Case &c : cases) {
        TavkernResetControls();
        const Answer answer = QueryInfo(c.stream);
        EXPECT_EQ(answer.status, c.status) << c.name;
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&answer.info);
        size_t changed = 0;
        for (size_t i = 0; i < sizeof answer.info; ++i) changed += bytes[i] != 0x5A;
        EXPECT_EQ(changed, 0u) << c.name;
        EXPECT_EQ(TavkernBlocksHeld(), 0) << c.name;
    }
}

TEST(InfoQuery, HeadersReadOnPastTheFirstWindow) {
    // A COM segment that pushes the frame and scan headers past the first
    // 10240 bytes, and one that ends exactly where the first window does.
    for (const size_t commentBytes : {size_t{0x3000}, size_t{10240 - 2 - 2}}) {
        Bytes farScan = StreamWith({8, 1, 33, 7, 0, 0});
        // The segment length counts its own two bytes but not the marker: 10236 is written as 27
        // FC and the segment takes 10238 bytes. With the two bytes of SOI ahead of it, the next
        // marker starts at offset 10240.
        Bytes comment = {0xFF, 0xFE, static_cast<uint8_t>(commentBytes >> 8), static_cast<uint8_t>(commentBytes)};
        comment.resize(2 + commentBytes, 0);
        farScan.insert(farScan.begin() + 2, comment.begin(), comment.end());
        TavkernResetControls();
        const Answer answer = QueryInfo(farScan);
        ASSERT_EQ(answer.status, StatusSuccess) << commentBytes;
        EXPECT_EQ(answer.info.width, 33) << commentBytes;
        EXPECT_EQ(answer.info.height, 7) << commentBytes;
        EXPECT_EQ(TavkernBlocksHeld(), 0);
    }
}

TEST(InfoQuery, HostFailures) {
    // ReportedShapes has a stream with these same headers accepted, so a failure status here comes
    // from the fault set just before the query.
    const Bytes stream = StreamWith({8, 1, 640, 480, 0, 0});
    TavkernResetControls();
    TavkernShortRead(1, 5);
    EXPECT_EQ(QueryInfo(stream).status, StatusReadFailed);
    TavkernResetControls();
    TavkernFailAllocation(1, 0);
    EXPECT_EQ(QueryInfo(stream).status, StatusNoMemory);
    TavkernResetControls();
    EXPECT_EQ(TavkernBlocksHeld(), 0);
}
