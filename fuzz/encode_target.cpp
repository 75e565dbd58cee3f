// Fuzz target: encoding an arbitrary small image through fltSaveBuffer and
// fltSave, then decoding it again.
//
// Input: byte 0 picks the kind (grey 8, 12 or 16 bits; colour with ILV 0, 1 or
// 2), byte 1 NEAR (mostly small, sometimes up to 252, 255 asks for 300), byte 2
// the width - 1, byte 3 the height - 1 (modulo the rows that keep the image
// within MaxEncodedSamples, and at most 64); the rest are the samples, repeated
// as often as needed (1 byte each for 8 bits, 2 little-endian bytes otherwise,
// 12-bit samples keeping their low 12 bits).
//
// Checks: nothing written outside the output buffer, which holds exactly the
// capacity the memory save assumes; a failed save reports length 0; a stream
// that was written decodes, with the filter and with the peer, exactly when
// NEAR is 0 and within NEAR otherwise, the peer to the filter's own samples;
// the file save writes the same bytes when both succeed and releases the image
// exactly once; with one allocation or write of a clean save failing or falling
// short (chosen from the input), a save fails or writes the same stream;
// nothing left held.
#include "fuzz_support.h"

using namespace jlstest;

namespace {

// Images above this many samples are cut to fewer rows: every input stays a
// fraction of a millisecond, with lines of every width up to 256 pixels. An
// input that holds more samples than this (longer than fuzz/run.sh's longest)
// keeps as many as it holds, so that a seed of a 256 x 64 colour image reaches
// the threaded saves, which start from 16384 samples a component.
constexpr uint32_t MaxEncodedSamples = 1024;

struct Request {
    Image image;
    int ilv = 0;
    int32_t nearValue = 0;
};

Request ReadRequest(const uint8_t *data, size_t size) {
    Request request;
    const int kind = data[0] % 6;
    const int bits = kind == 1 ? 12 : kind == 2 ? 16 : 8;
    const int components = kind >= 3 ? 3 : 1;
    request.ilv = kind >= 3 ? kind - 3 : 0;
    const uint8_t nearByte = data[1];
    request.nearValue = nearByte == 255 ? 300 : nearByte >= 192 ? (nearByte - 192) * 4 : nearByte % 6;
    const uint32_t width = 1u + data[2];
    const uint32_t rowSamples = width * static_cast<uint32_t>(components);
    const uint8_t *samples = data + 4;
    const size_t available = size - 4;
    const size_t step = bits == 8 ? 1 : 2;
    const uint32_t maxSamples = static_cast<uint32_t>(std::clamp<size_t>(available / step, MaxEncodedSamples, 1u << 16));
    const uint32_t height = 1u + data[3] % std::clamp(maxSamples / rowSamples, 1u, 64u);
    request.image = BlankImage(width, height, components, bits);
    size_t at = 0;
    for (uint16_t &sample : request.image.samples) {
        if (available < step) break;
        uint32_t value = samples[at % available];
        if (step == 2) value |= static_cast<uint32_t>(samples[(at + 1) % available]) << 8;
        at += step;
        sample = static_cast<uint16_t>(bits == 12 ? value & 0xFFF : value);
    }
    return request;
}

// The filter's and the peer's decodings of a stream the memory save wrote.
void CheckWrittenStream(const Request &request, const EncodedStream &encoded) {
    const Image &image = request.image;
    const int effectiveNear = std::min<int32_t>(request.nearValue, 255);
    const size_t capacity = AssumedOutputCapacity(image);
    FUZZ_CHECK(encoded.outputLength > 0 && static_cast<size_t>(encoded.outputLength) <= capacity,
               "length %d for a capacity of %zu", encoded.outputLength, capacity);
    const std::vector<uint8_t> &stream = encoded.bytes;
    FUZZ_CHECK(stream.size() >= 2 && stream[stream.size() - 2] == 0xFF && stream.back() == 0xD9,
               "the stream does not end with the end-of-image marker");
    const StreamShape shape{image.width, image.height, image.components, image.bits, request.ilv};
    const DecodedRows decoded = LoadFromMemory(stream.data(), stream.size(), shape, image.bits);
    jlsfuzz::CheckNothingHeld("fltLoadBuffer");
    FUZZ_CHECK(decoded.status == StatusSuccess, "the filter's own stream decodes with status %d", decoded.status);
    const Image ours = RowsToImage(decoded, shape);
    const int difference = MaxDifference(ours, image);
    FUZZ_CHECK(difference >= 0 && difference <= effectiveNear, "decoded %d away from the source at NEAR %d",
               difference, effectiveNear);
#ifdef JLS_FUZZ_WITH_PEER
    Image peer;
    std::string error;
    FUZZ_CHECK(PeerDecode(stream, &peer, &error), "the peer cannot decode the stream: %s", error.c_str());
    FUZZ_CHECK(MaxDifference(peer, ours) == 0, "the peer decodes other samples than the filter: %s",
               FirstDifference(peer, ours).c_str());
#endif
}

// One of the saves again (the input decides which) with one of the
// allocations or writes that its clean run made failing or falling short.
void CheckSaveWithFault(const uint8_t *data, size_t size, const Request &request, const EncodedStream &encoded,
                         const jlsfuzz::CallCounts &memoryCounts, const FileSaveResult &saved,
                         const std::vector<uint8_t> &savedBytes, const jlsfuzz::CallCounts &fileCounts) {
    const uint64_t choice = jlsfuzz::InputHash(data, size);
    if (choice % 2 == 0) {
        const std::optional<jlsfuzz::Fault> fault = jlsfuzz::ChooseFault(choice >> 1, memoryCounts);
        if (!fault) return;
        jlsfuzz::ArmFault(*fault);
        const EncodedStream faulted = SaveToMemory(request.image, request.ilv, request.nearValue);
        jlsfuzz::CheckFaultedOutcome("fltSaveBuffer", *fault, faulted.status, encoded.status,
                                     faulted.bytes == encoded.bytes);
        if (faulted.status != StatusSuccess)
            FUZZ_CHECK(faulted.outputLength == 0, "a failed save reported length %d", faulted.outputLength);
        return;
    }
    if (const std::optional<jlsfuzz::Fault> fault = jlsfuzz::ChooseFault(choice >> 1, fileCounts)) {
        const jlsfuzz::ScratchFileRecord &file = jlsfuzz::ScratchFile();
        jlsfuzz::ArmFault(*fault);
        const FileSaveResult faulted = SaveToFile(file.path(), request.image, request.ilv, request.nearValue);
        jlsfuzz::CheckFaultedOutcome("fltSave", *fault, faulted.status, saved.status,
                                     faulted.status == StatusSuccess && file.read() == savedBytes);
        FUZZ_CHECK(faulted.releaseCalls == faulted.prepareCalls,
                   "prepareImage called %d times, releaseImage %d with %s failing", faulted.prepareCalls,
                   faulted.releaseCalls, jlsfuzz::DescribeFault(*fault).c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const Request request = ReadRequest(data, size);
    const Image &image = request.image;

    TavkernResetControls();
    const EncodedStream encoded = SaveToMemory(image, request.ilv, request.nearValue);
    const jlsfuzz::CallCounts memoryCounts = jlsfuzz::CountedCalls();
    jlsfuzz::CheckNothingHeld("fltSaveBuffer");
    FUZZ_CHECK(jlsfuzz::IsFilterStatus(encoded.status), "fltSaveBuffer answered %d", encoded.status);
    if (encoded.status != StatusSuccess)
        FUZZ_CHECK(encoded.outputLength == 0, "a failed save reported length %d", encoded.outputLength);
    else
        CheckWrittenStream(request, encoded);

    const jlsfuzz::ScratchFileRecord &file = jlsfuzz::ScratchFile();
    TavkernResetControls();
    const FileSaveResult saved = SaveToFile(file.path(), image, request.ilv, request.nearValue);
    const jlsfuzz::CallCounts fileCounts = jlsfuzz::CountedCalls();
    jlsfuzz::CheckNothingHeld("fltSave");
    FUZZ_CHECK(saved.releaseCalls == saved.prepareCalls, "prepareImage called %d times, releaseImage %d",
               saved.prepareCalls, saved.releaseCalls);
    const std::vector<uint8_t> savedBytes = saved.status == StatusSuccess ? file.read() : std::vector<uint8_t>{};
    if (saved.status == StatusSuccess && encoded.status == StatusSuccess)
        FUZZ_CHECK(savedBytes == encoded.bytes, "fltSave and fltSaveBuffer wrote different streams");

    CheckSaveWithFault(data, size, request, encoded, memoryCounts, saved, savedBytes, fileCounts);
    return 0;
}
