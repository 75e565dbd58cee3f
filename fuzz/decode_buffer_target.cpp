// Fuzz target: decoding arbitrary bytes from memory. The toolkit learns the
// image's shape from fltInfo and hands fltLoadBuffer pixel memory of exactly that
// size; this target does the same, and the sanitizers watch every write.
// Checks: no crash or out-of-bounds access, only the filter's own statuses, the
// peer's samples whenever the peer decodes the stream, an allocation failed (one
// chosen from the input) never answered by success with other pixels, and
// nothing left held.
#include "fuzz_support.h"

using namespace jlstest;

namespace {

// fltLoadBuffer with one of the allocations that a clean load made failing.
void CheckLoadWithFault(const uint8_t *data, size_t size, const StreamShape &shape, int wanted,
                        const DecodedRows &clean, const jlsfuzz::CallCounts &counts) {
    const std::optional<jlsfuzz::Fault> fault =
        jlsfuzz::ChooseFault(jlsfuzz::InputHash(data, size) + static_cast<uint64_t>(wanted), counts);
    if (!fault) return;
    jlsfuzz::ArmFault(*fault);
    const DecodedRows faulted = LoadFromMemory(data, size, shape, wanted);
    jlsfuzz::CheckFaultedOutcome("fltLoadBuffer", *fault, faulted.status, clean.status, faulted.rows == clean.rows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    StreamShape shape;
    int32_t infoStatus = 0;
    const bool known = jlsfuzz::ShapeOfInput(data, size, &shape, &infoStatus);
    FUZZ_CHECK(infoStatus == 0 || jlsfuzz::IsFilterStatus(infoStatus), "fltInfo answered %d", infoStatus);
    if (!known) return 0;

    std::vector<int> bitsWanted{shape.bits <= 8 ? 8 : 16};
    if (shape.bits == 12) bitsWanted.push_back(12);
    for (int wanted : bitsWanted) {
        TavkernResetControls();
        const DecodedRows first = LoadFromMemory(data, size, shape, wanted);
        const jlsfuzz::CallCounts counts = jlsfuzz::CountedCalls();
        jlsfuzz::CheckNothingHeld("fltLoadBuffer");
        FUZZ_CHECK(jlsfuzz::IsFilterStatus(first.status), "fltLoadBuffer answered %d", first.status);
        CheckLoadWithFault(data, size, shape, wanted, first, counts);
        if (wanted == bitsWanted.front())
            jlsfuzz::CheckAgainstPeer(data, size, shape, first.status, [&] { return RowsToImage(first, shape); });
    }
    return 0;
}
