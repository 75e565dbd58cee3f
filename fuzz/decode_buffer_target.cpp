// Fuzz target: decoding arbitrary bytes from memory. The toolkit learns the
// image's shape from fltInfo and hands fltLoadBuffer pixel memory of exactly that
// size; this target does the same, and the sanitizers watch every write.
// Checks: no crash or out-of-bounds access, only the filter's own statuses, the
// same pixels when the same stream is decoded twice, nothing left held.
#include "fuzz_support.h"

using namespace jlstest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > UINT32_MAX) return 0;
    const TempFile &file = jlsfuzz::ScratchFile();
    if (!file.write(data, size)) return 0;
    const InfoResult info = QueryInfo(file.path());
    jlsfuzz::CheckNothingHeld("fltInfo");
    FUZZ_CHECK(jlsfuzz::IsFilterStatus(info.status), "fltInfo answered %d", info.status);
    StreamShape shape;
    if (info.status != StatusSuccess || !ShapeFromInfo(info.info, &shape) || !jlsfuzz::WithinBound(shape)) return 0;

    std::vector<int> bitsWanted{shape.bits <= 8 ? 8 : 16};
    if (shape.bits == 12) bitsWanted.push_back(12);
    for (int wanted : bitsWanted) {
        const DecodedRows first = LoadFromMemory(data, size, shape, wanted);
        jlsfuzz::CheckNothingHeld("fltLoadBuffer");
        FUZZ_CHECK(jlsfuzz::IsFilterStatus(first.status), "fltLoadBuffer answered %d", first.status);
        if (first.status != StatusSuccess) continue;
        const DecodedRows again = LoadFromMemory(data, size, shape, wanted);
        FUZZ_CHECK(again.status == StatusSuccess, "a second decode answered %d", again.status);
        FUZZ_CHECK(MaxDifference(RowsToImage(first, shape), RowsToImage(again, shape)) == 0,
                   "two decodes of one stream differ");
    }
    return 0;
}
