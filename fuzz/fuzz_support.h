// What the fuzz targets share: a check that stops the run with a message (so
// libFuzzer and the corpus replay both see it as a crash), the leak check made
// after every call, the process's one scratch file, the shape bound, the fault
// chosen from the input, and the peer library as an independent decoder.
#ifndef JLSFILTER_FUZZ_FUZZ_SUPPORT_H
#define JLSFILTER_FUZZ_FUZZ_SUPPORT_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif
#if defined(JLS_FUZZ_WITH_PEER) && defined(__linux__)
#include <csetjmp>
#include <csignal>
#define JLS_FUZZ_PEER_ABORTS_CAUGHT 1
#if defined(__SANITIZE_ADDRESS__)
#define JLS_FUZZ_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JLS_FUZZ_LEAK_CHECKED 1
#endif
#endif
#ifdef JLS_FUZZ_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif
#endif

#include "filter_roads.h"
#include "tavkern_controls.h"
#ifdef JLS_FUZZ_WITH_PEER
#include "peer_codec.h"
#endif

#include "fuzz_check.h"

namespace jlsfuzz {

// Images of more samples than this are not decoded. A few bytes of runs can
// declare megapixels, and an input that decodes megapixels runs for tenths of a
// second under the sanitizers (the fuzzers managed a few executions a second):
// the bound keeps most inputs well below a millisecond, and says nothing about
// the filter's limits (fltInfo still reads every header). It still lets
// through lines longer than the file window (16384 x 1 of noise) and streams
// longer than it.
constexpr uint64_t MaxSamples = 1u << 14;

// Inputs longer than any the fuzz runs make (fuzz/run.sh's longest is this
// long) may declare up to four samples per byte: the threaded drivers start
// only from 16 KB of coded data, more than MaxSamples samples code to unless
// they are 16-bit noise, and such seeds (corpus-large/) cost a long input's
// decoding, not the few bytes of runs the bound is for.
constexpr size_t LongInputBytes = 16384;

inline uint64_t SampleBound(size_t size) { return size > LongInputBytes ? 4 * static_cast<uint64_t>(size) : MaxSamples; }

// The bound as the peer's decoder takes it (a size_t, 32 bits on 32-bit builds).
inline size_t PeerSampleBound(size_t size) {
    return static_cast<size_t>(std::min<uint64_t>(SampleBound(size), SIZE_MAX));
}

inline bool WithinBound(const jlstest::StreamShape &shape, size_t size) {
    return static_cast<uint64_t>(shape.width) * shape.height * static_cast<uint64_t>(shape.components) <=
           SampleBound(size);
}

// Every call of the filter releases what it took: memory blocks, bitmaps (the
// filter's work bitmap included) and files.
inline void CheckNothingHeld(const char *after) {
    FUZZ_CHECK(TavkernBlocksHeld() == 0, "%s left %d blocks held", after, TavkernBlocksHeld());
    FUZZ_CHECK(TavkernBitmapsHeld() == 0, "%s left %d bitmaps held", after, TavkernBitmapsHeld());
    FUZZ_CHECK(TavkernFilesOpen() == 0, "%s left %d files open", after, TavkernFilesOpen());
}

// Statuses the filter itself may answer (callbacks of its caller aside).
inline bool IsFilterStatus(int32_t status) { return JlsStatusName(status) != nullptr; }

// The scratch file of this process, rewritten for every input. On Linux it is
// a file in memory, opened by its name under /proc/self/fd like any other file:
// a disk file truncated and written again for every input makes the file system
// write it back at once, and the worker waits on the disk for about as long as
// it decodes. Elsewhere, or where no such file can be made, it is a temporary
// file.
class ScratchFileRecord {
public:
    ScratchFileRecord() {
#if defined(__linux__)
        memoryFile_ = memfd_create("jlsfilter-fuzz", MFD_CLOEXEC);
        if (memoryFile_ >= 0) {
            path_ = "/proc/self/fd/" + std::to_string(memoryFile_);
            if (access(path_.c_str(), R_OK | W_OK) == 0) return;
            close(memoryFile_);
            memoryFile_ = -1;
        }
#endif
        diskFile_.emplace("fuzz");
        path_ = diskFile_->path();
    }
    ~ScratchFileRecord() {
#if defined(__linux__)
        if (memoryFile_ >= 0) close(memoryFile_);
#endif
    }
    ScratchFileRecord(const ScratchFileRecord &) = delete;
    ScratchFileRecord &operator=(const ScratchFileRecord &) = delete;

    const std::string &path() const { return path_; }

    // The file then holds exactly these bytes.
    bool write(const uint8_t *bytes, size_t length) const {
#if defined(__linux__)
        if (memoryFile_ >= 0) {
            if (ftruncate(memoryFile_, 0) != 0) return false;
            size_t done = 0;
            while (done < length) {
                const ssize_t moved = pwrite(memoryFile_, bytes + done, length - done, static_cast<off_t>(done));
                if (moved <= 0) return false;
                done += static_cast<size_t>(moved);
            }
            return true;
        }
#endif
        return diskFile_->write(bytes, length);
    }
    std::vector<uint8_t> read() const { return jlstest::ReadFileBytes(path_); }

private:
    std::string path_;
    std::optional<jlstest::TempFile> diskFile_;
#if defined(__linux__)
    int memoryFile_ = -1;
#endif
};

inline const ScratchFileRecord &ScratchFile() {
    static const ScratchFileRecord file;
    return file;
}

// Writes the input to the scratch file and asks fltInfo what it holds, as the
// toolkit does before loading. True when the answer is a shape within the bound
// whose decoded layout the harness knows; *status gets fltInfo's answer.
inline bool ShapeOfInput(const uint8_t *data, size_t size, jlstest::StreamShape *shape, int32_t *status) {
    *status = 0;
    if (size == 0 || size > UINT32_MAX || !ScratchFile().write(data, size)) return false;
    const jlstest::InfoResult info = jlstest::QueryInfo(ScratchFile().path());
    CheckNothingHeld("fltInfo");
    *status = info.status;
    return info.status == StatusSuccess && jlstest::ShapeFromInfo(info.info, shape) && WithinBound(*shape, size);
}

// ---- One fault per input, chosen from the input. ----

// A hash of the whole input: any mutation moves the fault to another call, and
// the same input always fails the same call.
inline uint64_t InputHash(const uint8_t *data, size_t size) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001B3ull;
    return hash ^ (hash >> 29);
}

// The kernel calls one export made, counted since the last reset.
struct CallCounts {
    int32_t allocations = 0;
    int32_t reads = 0;
    int32_t writes = 0;
};

inline CallCounts CountedCalls() {
    return CallCounts{TavkernAllocationCount(), TavkernReadCount(), TavkernWriteCount()};
}

enum class FaultKind { Allocation, Read, Write };

struct Fault {
    FaultKind kind = FaultKind::Allocation;
    int32_t nth = 0;        // the call that fails, counted from 1
    int32_t byteCount = 0;  // reads and writes: 0, 1 or half (-1) of what was asked
};

inline std::string DescribeFault(const Fault &fault) {
    const char *kind = fault.kind == FaultKind::Allocation ? "allocation" : fault.kind == FaultKind::Read ? "read" : "write";
    return std::string(kind) + " " + std::to_string(fault.nth) +
           (fault.kind == FaultKind::Allocation ? "" : " moving " + std::to_string(fault.byteCount));
}

// One of the calls counted in a run without faults, so that the fault always
// strikes a call the export really makes; nothing when it made none.
inline std::optional<Fault> ChooseFault(uint64_t choice, const CallCounts &counts) {
    const int64_t total = int64_t{counts.allocations} + counts.reads + counts.writes;
    if (total <= 0) return std::nullopt;
    int64_t pick = static_cast<int64_t>(choice % static_cast<uint64_t>(total));
    Fault fault;
    if (pick < counts.allocations) {
        fault.kind = FaultKind::Allocation;
    } else if ((pick -= counts.allocations) < counts.reads) {
        fault.kind = FaultKind::Read;
    } else {
        pick -= counts.reads;
        fault.kind = FaultKind::Write;
    }
    fault.nth = static_cast<int32_t>(pick + 1);
    static constexpr int32_t shortfalls[] = {0, 1, -1};
    fault.byteCount = shortfalls[(choice >> 40) % 3];
    return fault;
}

// Clears the counters and arms the fault for the calls from now on.
inline void ArmFault(const Fault &fault) {
    TavkernResetControls();
    switch (fault.kind) {
    case FaultKind::Allocation: TavkernFailAllocation(fault.nth, 0); break;
    case FaultKind::Read: TavkernShortRead(fault.nth, fault.byteCount); break;
    case FaultKind::Write: TavkernShortWrite(fault.nth, fault.byteCount); break;
    }
}

// A call made with a fault armed either fails with one of the filter's statuses
// or, when the failed call did not matter, gives exactly what the call gave
// without the fault: never success with another result.
inline void CheckFaultedOutcome(const char *call, const Fault &fault, int32_t status, int32_t cleanStatus,
                                bool sameResult) {
    TavkernResetControls();
    CheckNothingHeld(call);
    if (status == StatusSuccess)
        FUZZ_CHECK(cleanStatus == StatusSuccess && sameResult, "%s answered success with %s failing, %s",
                   call, DescribeFault(fault).c_str(),
                   cleanStatus == StatusSuccess ? "with another result" : "where it fails without the fault");
    else
        FUZZ_CHECK(IsFilterStatus(status), "%s answered %d with %s failing", call, status, DescribeFault(fault).c_str());
}

// ---- The peer library as an independent decoder. ----

// The peer's decoding of the input, when it accepts it within the shape bound.
// Only streams that end with the end-of-image marker are given to it: on coded
// data that stops without a marker the peer can spend many seconds on a small
// image before it gives up. Nor are streams with a later scan header of
// several components (LaterScanHasSeveralComponents): the peer writes outside
// its buffer on them. Nor are sample-interleaved streams with preset
// parameters whose RESET is not 64 (PeerMisreadsInterleavedReset).
// JLS_FUZZ_NO_PEER=1 in the environment leaves the peer out (to tell its
// faults from the filter's when a run goes wrong).
inline bool PeerLeftOut() {
    static const bool leftOut = [] {
        const char *value = std::getenv("JLS_FUZZ_NO_PEER");
        return value != nullptr && std::string(value) == "1";
    }();
    return leftOut;
}

inline bool LaterScanHasSeveralComponents(const uint8_t *data, size_t size);
inline bool PeerMisreadsInterleavedReset(const uint8_t *data, size_t size);

#ifdef JLS_FUZZ_PEER_ABORTS_CAUGHT
// The peer library stops at assertions of its own on some corrupt streams that
// the filter decodes (corpus/decode_buffer/grey16-257x1-near2-peer-aborts-
// run-interruption-map): its SIGABRT is taken back to the call, and the peer
// then counts as refusing the stream. What the peer held at that point is
// never released, so the leak checker does not count its blocks.
inline sigjmp_buf peerAbortReturn;

inline void ReturnFromPeerAbort(int) { siglongjmp(peerAbortReturn, 1); }

inline bool PeerDecodeCatchingAborts(const uint8_t *data, size_t size, jlstest::Image *image) {
    struct sigaction taken {}, before {};
    taken.sa_handler = ReturnFromPeerAbort;
    sigemptyset(&taken.sa_mask);
    sigaction(SIGABRT, &taken, &before);
#ifdef JLS_FUZZ_LEAK_CHECKED
    __lsan_disable();
#endif
    volatile bool decoded = false;
    if (sigsetjmp(peerAbortReturn, 1) == 0) decoded = jlstest::PeerDecode(data, size, image, nullptr, PeerSampleBound(size));
#ifdef JLS_FUZZ_LEAK_CHECKED
    __lsan_enable();
#endif
    sigaction(SIGABRT, &before, nullptr);
    return decoded;
}
#endif

inline std::optional<jlstest::Image> PeerDecoding(const uint8_t *data, size_t size) {
#ifdef JLS_FUZZ_WITH_PEER
    if (PeerLeftOut()) return std::nullopt;
    if (size < 4 || data[size - 2] != 0xFF || data[size - 1] != 0xD9) return std::nullopt;
    if (LaterScanHasSeveralComponents(data, size)) return std::nullopt;
    if (PeerMisreadsInterleavedReset(data, size)) return std::nullopt;
    jlstest::Image image;
#ifdef JLS_FUZZ_PEER_ABORTS_CAUGHT
    if (PeerDecodeCatchingAborts(data, size, &image)) return image;
#else
    if (jlstest::PeerDecode(data, size, &image, nullptr, PeerSampleBound(size))) return image;
#endif
#else
    (void)data;
    (void)size;
#endif
    return std::nullopt;
}

// What the marker segments before the first scan say, found by stepping over
// them by their lengths: where the coded data starts (0 when no scan header was
// found), the first scan's NEAR and ILV and the last preset parameters of ID 1.
struct HeaderFields {
    size_t scanHeaderAt = 0;  // where the first scan header's marker stands
    size_t codedDataStart = 0;
    int precision = 0;
    int nearValue = 0;
    int ilv = 0;
    bool presets = false;
    int maxval = 0, t1 = 0, t2 = 0, t3 = 0, reset = 0;
};

inline HeaderFields ReadHeaderFields(const uint8_t *data, size_t size) {
    HeaderFields fields;
    auto word = [&](size_t at) { return at + 1 < size ? int{data[at]} << 8 | data[at + 1] : 0; };
    size_t at = 2;
    while (at + 4 <= size && data[at] == 0xFF) {
        if (data[at + 1] == 0xFF) {  // a fill byte before a marker
            ++at;
            continue;
        }
        const size_t next = at + 2 + static_cast<size_t>(word(at + 2));
        if (data[at + 1] == 0xF7 && at + 4 < size) fields.precision = data[at + 4];
        if (data[at + 1] == 0xF8 && at + 14 < size && data[at + 4] == 1) {
            fields.presets = true;
            fields.maxval = word(at + 5);
            fields.t1 = word(at + 7);
            fields.t2 = word(at + 9);
            fields.t3 = word(at + 11);
            fields.reset = word(at + 13);
        }
        if (data[at + 1] == 0xDA) {
            fields.scanHeaderAt = at;
            fields.codedDataStart = next;
            if (next >= 3 && next <= size) {
                fields.nearValue = data[next - 3];
                fields.ilv = data[next - 2];
            }
            break;
        }
        at = next;
    }
    return fields;
}

inline size_t CodedDataStart(const uint8_t *data, size_t size) { return ReadHeaderFields(data, size).codedDataStart; }

// Whether a scan header after the first names more than one component. In a
// stream whose first scan holds one component, such a scan makes the peer write
// past the end of the buffer it decodes into, by as much as two lines of every
// component (4,000 bytes for an 8-bit image 2000 wide, far past the guard
// bytes), so the peer is not given these streams. Coded data holds no 0xFF 0xDA
// pair: every one found after the first scan header is a marker.
inline bool LaterScanHasSeveralComponents(const uint8_t *data, size_t size) {
    const size_t start = CodedDataStart(data, size);
    if (start == 0) return false;
    for (size_t i = start; i + 4 < size; ++i)
        if (data[i] == 0xFF && data[i + 1] == 0xDA && data[i + 4] > 1) return true;
    return false;
}

// Whether the first scan is sample-interleaved under preset parameters whose
// RESET is neither 64 nor 0 (which stands for 64). The peer codes such a scan's
// run interruptions otherwise than with RESET 64, from the first pixel on
// (corpus/decode_buffer/rgb16-ilv2-reset-65477-peer-codes-interruption-otherwise),
// and its decoder reads past the end of a line of its own on them, at every
// depth (corpus/decode_buffer/rgb16-5x4-ilv2-reset-65477-peer-reads-past-a-line;
// seen under valgrind, and as a crash where the block ends a page), so the
// peer is no oracle there.
inline bool PeerMisreadsInterleavedReset(const uint8_t *data, size_t size) {
    const HeaderFields fields = ReadHeaderFields(data, size);
    return fields.ilv == 2 && fields.presets && fields.reset != 0 && fields.reset != 64;
}

// Whether the input is surely a valid stream that both decoders read alike:
// the peer's samples lie within the stream's MAXVAL and the peer's encoder,
// given them and the stream's own coding parameters, writes exactly the input's
// coded data (every byte from the first scan's data to the end). In a corrupt
// stream the two decoders may read an invalid code (a zero run beyond the
// length limit, say) each in its own way. Two kinds of valid stream are read
// differently on purpose and are left out: preset parameters with a threshold
// or RESET of 0 (the filter codes with them as they stand, the peer takes the
// defaults), and a MAXVAL below 2^P - 1 (the two decoders part from the first
// context whose Golomb parameter depends on the initial A).
inline bool PeerRewritesInput(const uint8_t *data, size_t size, const jlstest::Image &decoded) {
#ifdef JLS_FUZZ_WITH_PEER
    const HeaderFields fields = ReadHeaderFields(data, size);
    if (fields.codedDataStart == 0 || fields.codedDataStart >= size || fields.ilv > 2) return false;
    const int fullScale = fields.precision >= 16 ? 65535 : (1 << fields.precision) - 1;
    if (fields.presets && fields.maxval != 0 &&
        (fields.maxval != fullScale || fields.t1 == 0 || fields.t2 == 0 || fields.t3 == 0 || fields.reset == 0))
        return false;
    const int maxval = fields.presets && fields.maxval != 0 ? fields.maxval : fullScale;
    for (uint16_t sample : decoded.samples)
        if (sample > maxval) return false;
    jlstest::PeerOptions options;
    options.ilv = decoded.components == 1 ? 0 : fields.ilv;
    options.nearValue = fields.nearValue;
    if (fields.presets)
        options.presets = jlstest::PeerPresets{fields.maxval, fields.t1, fields.t2, fields.t3, fields.reset};
    const std::vector<uint8_t> stream = jlstest::PeerEncode(decoded, options, nullptr);
    const size_t start = CodedDataStart(stream.data(), stream.size());
    return start != 0 && stream.size() - start == size - fields.codedDataStart &&
           std::equal(stream.begin() + static_cast<std::ptrdiff_t>(start), stream.end(), data + fields.codedDataStart);
#else
    (void)data;
    (void)size;
    (void)decoded;
    return false;
#endif
}

// The stream with zero bytes of coded data added before every marker after the
// first scan header. The peer reads zeros where a scan's last code runs into
// the marker that ends it; the filter refuses such a scan as cut short. Given
// the zeros, the filter decodes what the peer decodes.
inline std::vector<uint8_t> PaddedBeforeMarkers(const uint8_t *data, size_t size) {
    const size_t start = CodedDataStart(data, size);
    std::vector<uint8_t> padded(data, data + std::min(start, size));
    for (size_t i = padded.size(); i < size; ++i) {
        if (data[i] == 0xFF && i + 1 < size && data[i + 1] >= 0x80 && data[i + 1] != 0xFF)
            padded.insert(padded.end(), 8, 0x00);
        padded.push_back(data[i]);
    }
    return padded;
}

// The peer decodes the input: when the filter decodes it too, both give the
// same samples; when the filter refuses it, the refusal is one it makes on
// purpose: a stream layout it does not read (-9), a component count or depth it
// does not support (-16, -27), or a scan whose codes run into the marker after
// it (-62; with zeros added there the filter decodes the peer's samples). Corrupt
// streams excuse any disagreement: it is a fault only when the peer's encoder
// rewrites the input from the peer's samples.
// A stream the filter refuses as cut short (-62) that the zeros do not mend
// either ends inside a line by more than a last code, and the peer is not
// given it: on such data the peer has stopped at assertions of its own and
// read outside its memory (corpus/decode_buffer/*-cut-short-peer-*). What that
// gives up is only the check that the peer's encoder does not rewrite a stream
// the filter refuses even with the zeros.
// decodedRows gives the filter's samples (read only when the peer decodes).
template <typename DecodedRowsToImage>
void CheckAgainstPeer(const uint8_t *data, size_t size, const jlstest::StreamShape &shape, int32_t status,
                      const DecodedRowsToImage &decodedRows) {
    if (status == StatusInvalidStream || status == StatusUnsupportedComponents || status == StatusUnsupportedDepth)
        return;
    std::optional<jlstest::Image> padded;
    if (status == StatusNoCodedData) {
        const std::vector<uint8_t> bytes = PaddedBeforeMarkers(data, size);
        const jlstest::DecodedRows again =
            jlstest::LoadFromMemory(bytes.data(), bytes.size(), shape, shape.bits <= 8 ? 8 : 16);
        CheckNothingHeld("fltLoadBuffer");
        if (again.status != StatusSuccess) return;
        padded = jlstest::RowsToImage(again, shape);
    }
    const std::optional<jlstest::Image> peer = PeerDecoding(data, size);
    if (!peer) return;
    if (status == StatusSuccess) {
        const jlstest::Image ours = decodedRows();
        if (jlstest::MaxDifference(ours, *peer) == 0) return;
        FUZZ_CHECK(!PeerRewritesInput(data, size, *peer), "the peer decodes a valid stream to other samples: %s",
                   jlstest::FirstDifference(ours, *peer).c_str());
        return;
    }
    if (padded && jlstest::MaxDifference(*padded, *peer) == 0) return;
    FUZZ_CHECK(!PeerRewritesInput(data, size, *peer), "the peer decodes a valid stream the filter refuses with %d",
               status);
}

}  // namespace jlsfuzz

#endif  // JLSFILTER_FUZZ_FUZZ_SUPPORT_H
