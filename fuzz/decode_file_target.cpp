// Fuzz target: decoding arbitrary bytes as a file through fltLoad, on both
// delivery roads: into the bitmap fltInfo asks for (24 bits go straight to the
// row callback, anything else through the filter's work bitmap) and into a
// bitmap of another depth (the other road, with rows wider or narrower than the
// filter's lines). A third load answers 0 from the row callback part way.
// Checks: no crash or out-of-bounds access; rows in order with the right flags;
// the load answers the status the memory load answers, and a successful one
// gives the same pixels; nothing left held, whatever road and however the load
// ended.
#include "fuzz_support.h"

using namespace jlstest;

namespace {

void CheckCompleteLoad(const FileLoadResult &loaded, const StreamShape &shape) {
    FUZZ_CHECK(loaded.badRows == 0, "%d rows out of order or with wrong flags", loaded.badRows);
    if (loaded.status == StatusSuccess)
        FUZZ_CHECK(loaded.rowsDelivered == static_cast<int32_t>(shape.height), "%d of %u rows delivered",
                   loaded.rowsDelivered, shape.height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    StreamShape shape;
    int32_t infoStatus = 0;
    if (!jlsfuzz::ShapeOfInput(data, size, &shape, &infoStatus) || shape.width == 0 || shape.height == 0) return 0;
    const TempFile &file = jlsfuzz::ScratchFile();

    const bool packed = FileLoadPacks(shape);
    const uint32_t lineBytes = static_cast<uint32_t>(LoadedRowBytes(shape, packed));
    const int32_t reportedBits = ReportedBitsPerPixel(shape);

    // The road fltInfo asks for, compared with the memory load.
    const FileLoadResult loaded = LoadFromFile(file.path(), shape, reportedBits, lineBytes);
    jlsfuzz::CheckNothingHeld("fltLoad");
    CheckCompleteLoad(loaded, shape);
    const DecodedRows inMemory = LoadFromMemory(data, size, shape, packed ? 12 : 16);
    FUZZ_CHECK(inMemory.status == loaded.status, "fltLoad answered %d, fltLoadBuffer %d", loaded.status,
               inMemory.status);
    if (loaded.status == StatusSuccess && inMemory.status == StatusSuccess) {
        const Image fromFile =
            FromFilterRows(loaded.rows.data(), shape.width, shape.height, shape.components, shape.bits, packed);
        FUZZ_CHECK(MaxDifference(fromFile, RowsToImage(inMemory, shape)) == 0,
                   "fltLoad and fltLoadBuffer decoded different pixels");
    }

    // The other road: a 32-bit bitmap for colour (work bitmap, rows wider than
    // the lines), a 24-bit bitmap for grey (direct road).
    const FileLoadResult other = LoadFromFile(file.path(), shape, reportedBits == 24 ? 32 : 24, lineBytes);
    jlsfuzz::CheckNothingHeld("fltLoad on the other road");
    CheckCompleteLoad(other, shape);

    // The toolkit refuses a row part way through.
    const int32_t refusedRow = static_cast<int32_t>(size % shape.height);
    const FileLoadResult refused = LoadFromFile(file.path(), shape, reportedBits, lineBytes, refusedRow);
    jlsfuzz::CheckNothingHeld("fltLoad with a refused row");
    if (refused.rowsDelivered > refusedRow)
        FUZZ_CHECK(refused.status == 0 && refused.rowsDelivered == refusedRow + 1,
                   "the refusal of row %d gave status %d after %d rows", refusedRow, refused.status,
                   refused.rowsDelivered);
    return 0;
}
