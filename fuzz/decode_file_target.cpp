// Fuzz target: decoding arbitrary bytes as a file through fltLoad, on both
// delivery roads: into the bitmap fltInfo asks for (24 bits go straight to the
// row callback, anything else through the filter's work bitmap), and then, as
// the input's length decides, into a bitmap of another depth (the other road,
// with rows wider or narrower than the filter's lines) or with the row callback
// answering 0 part way. Last, fltInfo or fltLoad runs with one of the kernel
// calls that a clean call made failing or falling short.
// Checks: no crash or out-of-bounds access; rows in order with the right flags;
// the file load and the memory load answer the same status and, on success,
// the same pixels; the peer's samples whenever the peer decodes the stream; a
// failed call never answered by success with other pixels; nothing left held,
// whatever road and however the load ended.
#include "fuzz_support.h"

using namespace jlstest;

namespace {

void CheckCompleteLoad(const FileLoadResult &loaded, const StreamShape &shape) {
    FUZZ_CHECK(loaded.badRows == 0, "%d rows out of order or with wrong flags", loaded.badRows);
    if (loaded.status == StatusSuccess)
        FUZZ_CHECK(loaded.rowsDelivered == static_cast<int32_t>(shape.height), "%d of %u rows delivered",
                   loaded.rowsDelivered, shape.height);
}

// fltInfo or fltLoad (which, the input decides) with one of the reads or
// allocations that a clean call made failing or falling short.
void CheckCallWithFault(const uint8_t *data, size_t size, const StreamShape &shape, const FileLoadResult &clean,
                        const jlsfuzz::CallCounts &loadCounts) {
    const std::string &path = jlsfuzz::ScratchFile().path();
    const uint64_t choice = jlsfuzz::InputHash(data, size);
    if (choice % 4 == 0) {
        TavkernResetControls();
        const InfoResult info = QueryInfo(path);
        const std::optional<jlsfuzz::Fault> fault = jlsfuzz::ChooseFault(choice >> 2, jlsfuzz::CountedCalls());
        if (!fault) return;
        jlsfuzz::ArmFault(*fault);
        const InfoResult faulted = QueryInfo(path);
        jlsfuzz::CheckFaultedOutcome("fltInfo", *fault, faulted.status, info.status,
                                     std::memcmp(&faulted.info, &info.info, sizeof info.info) == 0);
        return;
    }
    const std::optional<jlsfuzz::Fault> fault = jlsfuzz::ChooseFault(choice >> 2, loadCounts);
    if (!fault) return;
    const bool packed = FileLoadPacks(shape);
    jlsfuzz::ArmFault(*fault);
    const FileLoadResult faulted = LoadFromFile(path, shape, ReportedBitsPerPixel(shape),
                                                static_cast<uint32_t>(LoadedRowBytes(shape, packed)));
    jlsfuzz::CheckFaultedOutcome("fltLoad", *fault, faulted.status, clean.status, faulted.rows == clean.rows);
    FUZZ_CHECK(faulted.badRows == 0, "%d rows out of order or with wrong flags", faulted.badRows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    StreamShape shape;
    int32_t infoStatus = 0;
    if (!jlsfuzz::ShapeOfInput(data, size, &shape, &infoStatus) || shape.width == 0 || shape.height == 0) return 0;
    const jlsfuzz::ScratchFileRecord &file = jlsfuzz::ScratchFile();

    const bool packed = FileLoadPacks(shape);
    const uint32_t lineBytes = static_cast<uint32_t>(LoadedRowBytes(shape, packed));
    const int32_t reportedBits = ReportedBitsPerPixel(shape);

    // The road fltInfo asks for, against the memory load and the peer.
    TavkernResetControls();
    const FileLoadResult loaded = LoadFromFile(file.path(), shape, reportedBits, lineBytes);
    const jlsfuzz::CallCounts loadCounts = jlsfuzz::CountedCalls();
    jlsfuzz::CheckNothingHeld("fltLoad");
    CheckCompleteLoad(loaded, shape);
    const DecodedRows inMemory = LoadFromMemory(data, size, shape, packed ? 12 : 16);
    jlsfuzz::CheckNothingHeld("fltLoadBuffer");
    FUZZ_CHECK(loaded.status == inMemory.status, "fltLoad answered %d and fltLoadBuffer %d", loaded.status,
               inMemory.status);
    auto fromFile = [&] {
        return FromFilterRows(loaded.rows.data(), shape.width, shape.height, shape.components, shape.bits, packed);
    };
    if (loaded.status == StatusSuccess)
        FUZZ_CHECK(MaxDifference(fromFile(), RowsToImage(inMemory, shape)) == 0,
                   "fltLoad and fltLoadBuffer decoded different pixels");
    jlsfuzz::CheckAgainstPeer(data, size, shape, loaded.status, fromFile);

    if (size % 2 == 0) {
        // The other road: a 32-bit bitmap for colour (work bitmap, rows wider
        // than the lines), a 24-bit bitmap for grey (direct road).
        const FileLoadResult other = LoadFromFile(file.path(), shape, reportedBits == 24 ? 32 : 24, lineBytes);
        jlsfuzz::CheckNothingHeld("fltLoad on the other road");
        CheckCompleteLoad(other, shape);
    } else {
        // The toolkit refuses a row part way through.
        const int32_t refusedRow = static_cast<int32_t>(size / 2 % shape.height);
        const FileLoadResult refused = LoadFromFile(file.path(), shape, reportedBits, lineBytes, refusedRow);
        jlsfuzz::CheckNothingHeld("fltLoad with a refused row");
        if (refused.rowsDelivered > refusedRow)
            FUZZ_CHECK(refused.status == 0 && refused.rowsDelivered == refusedRow + 1,
                       "the refusal of row %d gave status %d after %d rows", refusedRow, refused.status,
                       refused.rowsDelivered);
    }

    CheckCallWithFault(data, size, shape, loaded, loadCounts);
    return 0;
}
