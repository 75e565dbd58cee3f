// Fuzz target: decoding arbitrary bytes from memory. The toolkit learns the
// image's shape from fltInfo and hands fltLoadBuffer pixel memory of exactly that
// size; this target does the same, and the sanitizers watch every write.
// Checks: no crash or out-of-bounds access, only the filter's own statuses, the
// same pixels when the same stream is decoded twice, nothing left held.
#include "fuzz_support.h"

using namespace jlstest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    StreamShape shape;
    int32_t infoStatus = 0;
    const bool known = jlsfuzz::ShapeOfInput(data, size, &shape, &infoStatus);
    FUZZ_CHECK(infoStatus == 0 || jlsfuzz::IsFilterStatus(infoStatus), "fltInfo answered %d", infoStatus);
    if (!known) return 0;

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
