// Fault paths swept: for every export, every depth and interleave mode, small
// images, streams longer than the file window and lines longer than it, each
// allocation, read and write of a clean call is counted, then failed in turn
// (reads and writes falling short to 0 bytes, 1 byte and half). Every faulted
// call must answer the status its failure gives, never success; fltSave must
// release the toolkit's image exactly once; and nothing may stay held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "codestream/markers.h"
#include "codestream/state.h"
#include "load_support.h"
#include "save_toolkit.h"
#include "support/temp_dir.h"
#include "tavkern_controls.h"

namespace {

using Bytes = std::vector<uint8_t>;
using savetest::Image;
using savetest::Pattern;

enum class Fault { Allocation, Read, Write };

const char *FaultName(Fault fault) {
    return fault == Fault::Allocation ? "allocation" : fault == Fault::Read ? "read" : "write";
}

int32_t CallCount(Fault fault) {
    switch (fault) {
    case Fault::Allocation: return TavkernAllocationCount();
    case Fault::Read: return TavkernReadCount();
    case Fault::Write: return TavkernWriteCount();
    }
    return 0;
}

// Arms the fault for call nth; shortTo is the most a read or write may move
// (negative: half of what it asks).
void Arm(Fault fault, int32_t nth, int32_t shortTo) {
    TavkernResetControls();
    switch (fault) {
    case Fault::Allocation: TavkernFailAllocation(nth, 0); break;
    case Fault::Read: TavkernShortRead(nth, shortTo); break;
    case Fault::Write: TavkernShortWrite(nth, shortTo); break;
    }
}

// What one call of an export gave.
struct Outcome {
    int32_t status = 0;
    int32_t releaseCalls = -1;  // fltSave only: how often releaseImage ran
};

using Call = std::function<Outcome()>;
// The statuses a failure of call nth (of count) may give.
using Allowed = std::function<std::set<int32_t>(int32_t nth, int32_t count)>;

Allowed Only(std::set<int32_t> statuses) {
    return [statuses](int32_t, int32_t) { return statuses; };
}

void ExpectNothingHeld(const std::string &where) {
    EXPECT_EQ(TavkernBlocksHeld(), 0) << where;
    EXPECT_EQ(TavkernBitmapsHeld(), 0) << where;
    EXPECT_EQ(TavkernFilesOpen(), 0) << where;
}

// Counts the calls of one kind in a clean run, then fails each in turn. A read
// or write fault that moves as much as the call would have moved anyway (a read
// near the end of the file) is not a fault; the call must then succeed as the
// clean one did.
void Sweep(const std::string &label, Fault fault, const Call &call, const Allowed &allowed) {
    TavkernResetControls();
    const Outcome clean = call();
    ASSERT_EQ(clean.status, StatusSuccess) << label << ": the clean call";
    const int32_t count = CallCount(fault);
    ExpectNothingHeld(label + ": the clean call");
    if (fault != Fault::Allocation) {
        ASSERT_GT(count, 0) << label << ": no " << FaultName(fault) << " to fail";
    }
    const std::vector<int32_t> shortfalls =
        fault == Fault::Allocation ? std::vector<int32_t>{0} : std::vector<int32_t>{0, 1, -1};
    for (const int32_t shortTo : shortfalls)
        for (int32_t nth = 1; nth <= count; ++nth) {
            const std::string where = label + ": " + FaultName(fault) + " " + std::to_string(nth) + " of " +
                                      std::to_string(count) +
                                      (fault == Fault::Allocation ? std::string()
                                       : shortTo < 0           ? std::string(" short by half")
                                                               : " short to " + std::to_string(shortTo));
            Arm(fault, nth, shortTo);
            const Outcome faulted = call();
            const bool bit = fault == Fault::Allocation || TavkernTransfersCut() > 0;
            if (bit) {
                // Success is accepted only where the allowed statuses say so (an
                // answer the fault cannot have changed, checked by the call).
                const std::set<int32_t> statuses = allowed(nth, count);
                if (statuses.count(StatusSuccess) == 0) {
                    EXPECT_NE(faulted.status, StatusSuccess) << where << ": a fault reported as success";
                }
                EXPECT_TRUE(statuses.count(faulted.status) != 0) << where << ": status " << faulted.status;
            } else {
                EXPECT_EQ(faulted.status, StatusSuccess) << where << ": a transfer that moved all it could";
            }
            if (clean.releaseCalls >= 0) {
                EXPECT_EQ(faulted.releaseCalls, 1) << where << ": releaseImage";
            }
            ExpectNothingHeld(where);
            if (::testing::Test::HasFailure()) return;
        }
    TavkernResetControls();
}

// ---- The images swept. ----

struct Case {
    const char *name;
    int32_t bits, ilv, width, height;
    Pattern content;
};

// Every depth and interleave mode the filter writes, each as a small image, as
// a stream of more than one window (noise, many lines) and as lines longer
// than a window (noise, each line more than 10240 coded bytes).
std::vector<Case> Cases() {
    struct Layout {
        int32_t bits, ilv;
    };
    const Layout layouts[] = {{8, 0}, {12, 0}, {16, 0}, {24, 0}, {24, 1}, {24, 2}};
    std::vector<Case> cases;
    for (const Layout l : layouts) {
        cases.push_back({"small", l.bits, l.ilv, 16, 8, Pattern::NoisyGradient});
        cases.push_back({"past the window", l.bits, l.ilv, 48, 16000 * 8 / (48 * l.bits) + 1, Pattern::Noise});
        cases.push_back({"long lines", l.bits, l.ilv, 12000 * 8 / l.bits + 1, 3, Pattern::Noise});
    }
    return cases;
}

void PrintTo(const Case &c, std::ostream *out) {
    *out << c.bits << " bits ILV " << c.ilv << ", " << c.name << " " << c.width << "x" << c.height;
}

std::string Label(const Case &c, const char *road) {
    return std::string(road) + ", " + std::to_string(c.bits) + " bits ILV " + std::to_string(c.ilv) + ", " + c.name +
           " " + std::to_string(c.width) + "x" + std::to_string(c.height);
}

Image CaseImage(const Case &c) {
    return savetest::SaveImage(c.width, c.height, c.bits, c.content, static_cast<uint32_t>(c.width + c.bits));
}

// The stream fltSave writes for the case's image (no capacity limit, unlike
// fltSaveBuffer); all but the small ones take more than one window.
Bytes SavedStream(const Case &c) {
    const std::string path = jlstest::TempPath("sweep-source");
    savetest::Toolkit toolkit;
    toolkit.image = CaseImage(c);
    EXPECT_EQ(toolkit.Save(path, 0, savetest::FormatCode(c.ilv)), StatusSuccess);
    Bytes stream = jlstest::ReadFileBytes(path);
    std::remove(path.c_str());
    if (c.content == Pattern::Noise) {
        EXPECT_GT(stream.size(), size_t{JlsFileWindowBytes});
    }
    return stream;
}

class FaultSweep : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { TavkernResetControls(); }
    void TearDown() override { TavkernResetControls(); }
};

// ---- The saves. ----

TEST_P(FaultSweep, Save) {
    const Case c = GetParam();
    const Image image = CaseImage(c);
    const std::string path = jlstest::TempPath("sweep-save");
    const Call save = [&] {
        savetest::Toolkit toolkit;
        toolkit.image = image;
        Outcome outcome;
        outcome.status = toolkit.Save(path, 0, savetest::FormatCode(c.ilv));
        outcome.releaseCalls = toolkit.releaseCalls;
        return outcome;
    };
    Sweep(Label(c, "fltSave"), Fault::Allocation, save, Only({StatusNoMemory}));
    Sweep(Label(c, "fltSave"), Fault::Write, save, Only({StatusWriteFailed}));
    std::remove(path.c_str());
}

TEST_P(FaultSweep, SaveBuffer) {
    // A compressible image of the same shape: the memory save's output holds
    // only the image's own size.
    Case c = GetParam();
    c.content = Pattern::NoisyGradient;
    const Image image = CaseImage(c);
    const Call save = [&] {
        Bytes stream;
        return Outcome{savetest::SaveToBuffer(image, 0, c.ilv, &stream)};
    };
    Sweep(Label(c, "fltSaveBuffer"), Fault::Allocation, save, Only({StatusNoMemory}));
}

// ---- The loads. ----

// A status no export gives: fltInfo succeeded with another answer than the clean call's.
constexpr int32_t kOtherAnswer = -100000;

void SweepInfo(const std::string &label, const Bytes &stream) {
    const jlstest::TempFile file("sweep-info", stream);
    FileInfoRecord clean{};
    bool haveClean = false;
    const Call info = [&] {
        const int32_t handle = HostOpen(file.name(), HostOpenReadFlags, HostOpenReadPermission);
        FileInfoRecord answer{};
        InfoRecord record{};
        record.fileHandle = handle;
        record.fileInfo = &answer;
        Outcome outcome{fltInfo(&record)};
        HostClose(handle);
        if (outcome.status == StatusSuccess && !haveClean) {
            clean = answer;
            haveClean = true;
        }
        if (outcome.status == StatusSuccess && std::memcmp(&answer, &clean, sizeof answer) != 0)
            outcome.status = kOtherAnswer;
        return outcome;
    };
    Sweep("fltInfo, " + label, Fault::Allocation, info, Only({StatusNoMemory}));
    Sweep("fltInfo, " + label, Fault::Read, info, Only({StatusReadFailed}));
    const Call measured = [&] {
        TavkernHugeLength(1);
        return info();
    };
    // The answer comes from the headers alone: a measuring read cut short makes
    // the stream look shorter, which fails the query when the headers no longer
    // fit and otherwise leaves the answer as it was (the call checks it is).
    Sweep("fltInfo, " + label + ", length measured by reading", Fault::Read, measured,
          Only({StatusSuccess, StatusReadFailed, StatusNoCodedData}));
}

// The reads that locate the scans of a non-interleaved stream of several
// components, when the first window does not hold it whole: pieces of a scan's
// window (128 lines of one component's samples, 10240 bytes to 1 MiB, at most
// the stream), the first at the first scan's coded data, each further one 3
// bytes before the end of the one before, until the piece in which the next
// scan header and its length are seen; the next piece starts at that scan's
// coded data, until the last scan header is seen.
int32_t ScanLocationReads(const Bytes &stream, int32_t ilv) {
    JlsState state;
    JlsClearState(&state);
    if (ilv != 0 || JlsParseHeaders(&state, stream.data(), static_cast<uint32_t>(stream.size())) != StatusSuccess ||
        state.Nf <= 1 || stream.size() <= size_t{JlsFileWindowBytes})
        return 0;
    std::vector<size_t> headers, starts;  // each scan header's marker, its scan's first coded byte
    for (size_t i = 0; i + 3 < stream.size() && static_cast<int32_t>(headers.size()) < state.Nf; ++i)
        if (stream[i] == 0xFF && stream[i + 1] == 0xDA) {
            headers.push_back(i);
            starts.push_back(i + 2 + (size_t{stream[i + 2]} << 8 | stream[i + 3]));
        }
    const size_t lineBytes = static_cast<size_t>(state.X) * (state.P > 8 ? 2 : 1);
    const size_t window = std::clamp<size_t>(128 * lineBytes, JlsFileWindowBytes, size_t{1} << 20);
    const size_t piece = std::min(window, stream.size());
    int32_t reads = 0;
    for (size_t scan = 0; scan + 1 < headers.size(); ++scan)
        for (size_t at = starts[scan];; at += piece - 3) {
            ++reads;
            if (headers[scan + 1] + 4 <= std::min(at + piece, stream.size())) break;
        }
    return reads;
}

// fltLoad into a bitmap of each of targetBits. The first read fills the window;
// in a non-interleaved stream the reads that locate the scans and re-position
// the window follow; window re-reads inside a line end the data.
void SweepLoad(const std::string &label, const Bytes &stream, int32_t width, int32_t height, int32_t ilv,
               const std::vector<int32_t> &targetBits) {
    const int32_t locating = ScanLocationReads(stream, ilv);
    const Allowed reads = [ilv, locating](int32_t nth, int32_t) -> std::set<int32_t> {
        if (nth == 1) return {StatusReadFailed};
        if (nth <= 1 + locating) return {StatusScanReadFailed};
        if (ilv == 0) return {StatusReadFailed, StatusNoCodedData};
        return {StatusNoCodedData};
    };
    for (const int32_t bits : targetBits) {
        const std::string into = "fltLoad, " + label + " into " + std::to_string(bits) + " bits";
        const Call load = [&] { return Outcome{loadtest::LoadFile(stream, bits, width, height).status}; };
        Sweep(into, Fault::Allocation, load, Only({StatusNoMemory}));
        Sweep(into, Fault::Read, load, reads);
    }
    // A file whose length the toolkit cannot tell is first measured by reading
    // it through; a measuring read cut short makes the stream look shorter.
    const Call measured = [&] {
        TavkernHugeLength(1);
        return Outcome{loadtest::LoadFile(stream, targetBits.front(), width, height).status};
    };
    // A shortened non-interleaved stream may hold fewer scan headers than components.
    Sweep("fltLoad, " + label + ", length measured by reading", Fault::Read, measured,
          Only({StatusReadFailed, StatusScanReadFailed, StatusNoCodedData, StatusInvalidStream}));
}

// fltLoadBuffer into the bytes the public helper gives, unpacked and, for a
// 12-bit grey stream, packed.
void SweepLoadBuffer(const std::string &label, const Bytes &stream, uint32_t width, uint32_t height,
                     uint32_t components, uint32_t precision) {
    for (const int32_t bitsWanted : {0, 12}) {
        if (bitsWanted == 12 && (precision != 12 || components != 1)) continue;
        const uint32_t bytes = JlsLoadBufferBytes(width, height, components, precision, bitsWanted);
        const Call load = [&] { return Outcome{loadtest::LoadMemory(stream, bytes, bitsWanted).status}; };
        Sweep("fltLoadBuffer, " + label + " asking " + std::to_string(bitsWanted) + " bits", Fault::Allocation, load,
              Only({StatusNoMemory}));
    }
}

TEST_P(FaultSweep, Info) {
    const Case c = GetParam();
    SweepInfo(Label(c, "saved"), SavedStream(c));
}

// The bitmaps a file load of the case goes into: the reported depth (through
// the work bitmap for grey), and for colour the direct road (24 bits) and an
// 8-bit bitmap, which takes the grey palette and the work bitmap.
TEST_P(FaultSweep, Load) {
    const Case c = GetParam();
    const std::vector<int32_t> targets = c.bits == 24 ? std::vector<int32_t>{24, 8} : std::vector<int32_t>{c.bits};
    SweepLoad(Label(c, "saved"), SavedStream(c), c.width, c.height, c.ilv, targets);
}

TEST_P(FaultSweep, LoadBuffer) {
    const Case c = GetParam();
    SweepLoadBuffer(Label(c, "saved"), SavedStream(c), static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.height),
                    c.bits == 24 ? 3 : 1, c.bits == 24 ? 8 : static_cast<uint32_t>(c.bits));
}

// The stored streams that must decode (other precisions, 16-bit and 12-bit
// colour, preset parameters, skipped segments), through every load export.
TEST(FaultSweepStored, EveryValidStoredStream) {
    int swept = 0;
    for (const auto &entry : std::filesystem::directory_iterator(std::string(JLS_TEST_DATA_DIR) + "/valid")) {
        const Bytes stream = jlstest::ReadFileBytes(entry.path().string());
        JlsState state;
        JlsClearState(&state);
        ASSERT_EQ(JlsParseHeaders(&state, stream.data(), static_cast<uint32_t>(stream.size())), StatusSuccess)
            << entry.path();
        const int32_t bits = state.P == 12 && state.Nf == 1 ? 12 : (state.P + 7) / 8 * state.Nf * 8;
        const std::string label = entry.path().filename().string();
        SweepInfo(label, stream);
        SweepLoad(label, stream, state.X, state.Y, state.ILV, {bits});
        SweepLoadBuffer(label, stream, state.X, state.Y, state.Nf, state.P);
        if (HasFailure()) return;
        ++swept;
    }
    EXPECT_GE(swept, 10);
}

INSTANTIATE_TEST_SUITE_P(EveryDepthAndInterleave, FaultSweep, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case> &param) {
                             std::string name = std::to_string(param.param.bits) + "bits_ilv" +
                                                std::to_string(param.param.ilv) + "_";
                             for (const char *p = param.param.name; *p != 0; ++p)
                                 name += (*p == ' ') ? '_' : *p;
                             return name;
                         });

}  // namespace
