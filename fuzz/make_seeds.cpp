// Writes the seed corpora of the fuzz targets: small valid streams made by the
// peer library (and by the filter itself, once it encodes), hostile variants of
// them (cut short, runs of 0xFF, markers inside the coded data, impossible or
// huge header values, segments out of place), and encoding requests.
//
//   jls_fuzz_seeds CORPUS_FOLDER     (writes CORPUS_FOLDER/<target>/<name>, and the
//                                     seeds longer than the file window to
//                                     CORPUS_FOLDER-large/<target>/<name>)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "filter_roads.h"
#include "peer_codec.h"

using namespace jlstest;
using Bytes = std::vector<uint8_t>;

namespace {

std::filesystem::path corpus;
int written = 0;

// Seeds go to CORPUS/<target>; those of a target named "large/<target>" to the
// large corpus beside it, CORPUS-large/<target>.
void Write(const std::string &target, const std::string &name, const Bytes &bytes) {
    const std::string large = "large/";
    const std::filesystem::path folder =
        target.rfind(large, 0) == 0 ? corpus.parent_path() / (corpus.filename().string() + "-large") / target.substr(large.size())
                                    : corpus / target;
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ++written;
}

Bytes Peer(uint32_t width, uint32_t height, int components, int bits, int ilv, int nearValue, Pattern pattern,
           std::optional<PeerPresets> presets = std::nullopt) {
    PeerOptions options;
    options.ilv = ilv;
    options.nearValue = nearValue;
    options.presets = presets;
    std::string error;
    Bytes stream = PeerEncode(MakeImage(width, height, components, bits, pattern, width + height), options, &error);
    if (stream.empty()) std::fprintf(stderr, "peer: %s\n", error.c_str());
    return stream;
}

// Offset of the first byte after the first scan header, or 0.
size_t CodedDataStart(const Bytes &stream) {
    for (size_t i = 0; i + 3 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == 0xDA) return i + 2 + (static_cast<size_t>(stream[i + 2]) << 8) + stream[i + 3];
    return 0;
}

// Offset of the first segment with the given marker code, or 0.
size_t SegmentAt(const Bytes &stream, uint8_t code) {
    for (size_t i = 0; i + 1 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == code) return i;
    return 0;
}

Bytes Cut(const Bytes &stream, size_t length) { return Bytes(stream.begin(), stream.begin() + static_cast<long>(std::min(length, stream.size()))); }

Bytes Insert(Bytes stream, size_t at, const Bytes &bytes) {
    stream.insert(stream.begin() + static_cast<long>(at), bytes.begin(), bytes.end());
    return stream;
}

// The headers of stream followed by the given coded bytes and an end of image.
Bytes WithCodedData(const Bytes &stream, const Bytes &coded) {
    Bytes out = Cut(stream, CodedDataStart(stream));
    out.insert(out.end(), coded.begin(), coded.end());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

void Put16(Bytes &stream, size_t at, uint32_t value) {
    stream[at] = static_cast<uint8_t>(value >> 8);
    stream[at + 1] = static_cast<uint8_t>(value);
}

// The frame header's fields: P at +4, Y at +5, X at +7, Nf at +9 from its marker.
Bytes WithFrame(Bytes stream, int bits, int height, int width, int components) {
    const size_t sof = SegmentAt(stream, 0xF7);
    if (bits >= 0) stream[sof + 4] = static_cast<uint8_t>(bits);
    if (height >= 0) Put16(stream, sof + 5, static_cast<uint32_t>(height));
    if (width >= 0) Put16(stream, sof + 7, static_cast<uint32_t>(width));
    if (components >= 0) stream[sof + 9] = static_cast<uint8_t>(components);
    return stream;
}

// A preset-parameters segment of ID 1 (or another ID) placed before the scan header.
Bytes WithPresets(const Bytes &stream, uint8_t id, uint32_t maxval, uint32_t t1, uint32_t t2, uint32_t t3,
                  uint32_t reset) {
    Bytes segment{0xFF, 0xF8, 0x00, 0x0D, id, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Put16(segment, 5, maxval);
    Put16(segment, 7, t1);
    Put16(segment, 9, t2);
    Put16(segment, 11, t3);
    Put16(segment, 13, reset);
    return Insert(stream, SegmentAt(stream, 0xDA), segment);
}

void DecodeSeeds() {
    const Bytes grey = Peer(16, 16, 1, 8, 0, 0, Pattern::NoisyGradient);
    const Bytes colour = Peer(8, 8, 3, 8, 0, 0, Pattern::NoisyGradient);
    const std::string d = "decode_buffer";

    // Valid streams of every layout the filter reads.
    Write(d, "grey8-ilv0", grey);
    Write(d, "grey8-near3", Peer(16, 16, 1, 8, 0, 3, Pattern::NoisyGradient));
    Write(d, "grey8-flat-runs", Peer(40, 3, 1, 8, 0, 0, Pattern::Flat));
    Write(d, "grey8-one-pixel", Peer(1, 1, 1, 8, 0, 0, Pattern::Noise));
    Write(d, "grey8-presets", Peer(12, 12, 1, 8, 0, 0, Pattern::NoisyGradient, PeerPresets{255, 9, 9, 9, 31}));
    Write(d, "grey12", Peer(9, 5, 1, 12, 0, 0, Pattern::NoisyGradient));
    Write(d, "grey16-near2", Peer(7, 6, 1, 16, 0, 2, Pattern::Stripes));
    Write(d, "grey4", Peer(8, 8, 1, 4, 0, 0, Pattern::NoisyGradient));
    Write(d, "rgb8-ilv0", colour);
    Write(d, "rgb8-ilv1", Peer(8, 8, 3, 8, 1, 0, Pattern::Stripes));
    Write(d, "rgb8-ilv2", Peer(8, 8, 3, 8, 2, 0, Pattern::NoisyGradient));
    Write(d, "rgb8-ilv2-near2", Peer(8, 8, 3, 8, 2, 2, Pattern::Noise));
    Write(d, "rgb8-ilv2-runs", Peer(24, 6, 3, 8, 2, 0, Pattern::Stripes));
    Write(d, "grey8-runs-interrupted", Peer(30, 5, 1, 8, 0, 0, Pattern::Stripes));
    Write(d, "rgb16-ilv1", Peer(5, 4, 3, 16, 1, 0, Pattern::NoisyGradient));
    const EncodedStream ours = SaveToMemory(MakeImage(32, 8, 1, 8, Pattern::NoisyGradient, 5), 0, 0);
    if (ours.status == StatusSuccess) Write(d, "ours-grey8", ours.bytes);
    const EncodedStream oursColour = SaveToMemory(MakeImage(16, 8, 3, 8, Pattern::Stripes, 5), 0, 1);
    if (oursColour.status == StatusSuccess) Write(d, "ours-rgb8-ilv0-near1", oursColour.bytes);

    // Cut short anywhere.
    const size_t start = CodedDataStart(grey);
    for (size_t length : {size_t{1}, size_t{2}, size_t{3}, size_t{10}, start - 1, start, start + 1,
                          (start + grey.size()) / 2, grey.size() - 2})
        Write(d, "cut-" + std::to_string(length), Cut(grey, length));
    Write(d, "cut-rgb8-ilv0-second-scan", Cut(colour, CodedDataStart(colour) + (colour.size() - CodedDataStart(colour)) / 2));

    // Coded data that is all 0xFF, stuffed bytes, zeros, or interrupted by markers.
    Write(d, "data-ff-run", WithCodedData(grey, Bytes(48, 0xFF)));
    Bytes stuffed;
    for (int i = 0; i < 40; ++i) stuffed.insert(stuffed.end(), {0xFF, 0x7F});
    Write(d, "data-stuffed", WithCodedData(grey, stuffed));
    Write(d, "data-zeros", WithCodedData(grey, Bytes(40, 0x00)));
    Write(d, "data-ones", WithCodedData(grey, Bytes(40, 0x7F)));
    const size_t middle = (start + grey.size()) / 2;
    Write(d, "marker-eoi-inside", Insert(grey, middle, {0xFF, 0xD9}));
    Write(d, "marker-sos-inside", Insert(grey, middle, {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}));
    Write(d, "marker-ff-last-byte", Cut(grey, grey.size() - 1));
    Write(d, "fill-byte-before-frame", Insert(grey, 2, {0xFF}));

    // Header values the filter must refuse or survive.
    Write(d, "frame-65535x1", WithFrame(grey, -1, 1, 65535, -1));
    Write(d, "frame-1x65535", WithFrame(grey, -1, 65535, 1, -1));
    Write(d, "frame-2048x2048", WithFrame(grey, -1, 2048, 2048, -1));
    Write(d, "frame-65535x65535", WithFrame(grey, -1, 65535, 65535, -1));
    Write(d, "frame-width0", WithFrame(grey, -1, -1, 0, -1));
    Write(d, "frame-height0", WithFrame(grey, -1, 0, -1, -1));
    for (int components : {0, 2, 4, 255}) Write(d, "frame-nf" + std::to_string(components), WithFrame(grey, -1, -1, -1, components));
    for (int bits : {0, 1, 7, 17, 255}) Write(d, "frame-p" + std::to_string(bits), WithFrame(grey, bits, -1, -1, -1));
    Write(d, "frame-p16-on-8bit-data", WithFrame(grey, 16, -1, -1, -1));
    Write(d, "frame-rgb-nf1", WithFrame(colour, -1, -1, -1, 1));
    Write(d, "frame-twice", Insert(grey, SegmentAt(grey, 0xDA), {0xFF, 0xF7, 0x00, 0x0B, 0x08, 0x00, 0x40, 0x00, 0x40, 0x01, 0x01, 0x11, 0x00}));
    Bytes scanFirst = grey;
    const size_t sof = SegmentAt(grey, 0xF7);
    scanFirst.erase(scanFirst.begin() + static_cast<long>(sof), scanFirst.begin() + static_cast<long>(sof) + 13);
    Write(d, "frame-missing", scanFirst);
    Bytes ilv3 = colour;
    ilv3[CodedDataStart(colour) - 2] = 3;
    Write(d, "scan-ilv3", ilv3);
    Bytes near255 = grey;
    near255[CodedDataStart(grey) - 3] = 255;
    Write(d, "scan-near255", near255);
    Bytes colourMissingScans = colour;
    for (size_t i = CodedDataStart(colour); i + 1 < colourMissingScans.size(); ++i)
        if (colourMissingScans[i] == 0xFF && colourMissingScans[i + 1] == 0xDA) colourMissingScans[i + 1] = 0xD0;
    Write(d, "scan-rgb8-ilv0-missing-scans", colourMissingScans);
    Write(d, "scan-header-inside-comment",
          Insert(colour, 2, {0xFF, 0xFE, 0x00, 0x06, 0xFF, 0xDA, 0x00, 0x02}));

    // Preset parameters.
    Write(d, "lse-id2", WithPresets(grey, 2, 255, 3, 7, 21, 64));
    Write(d, "lse-zeros", WithPresets(grey, 1, 0, 0, 0, 0, 0));
    Write(d, "lse-thresholds-descending", WithPresets(grey, 1, 255, 200, 20, 2, 64));
    Write(d, "lse-maxval65535-p8", WithPresets(grey, 1, 65535, 3, 7, 21, 64));
    Write(d, "lse-maxval1", WithPresets(grey, 1, 1, 3, 7, 21, 64));
    Write(d, "lse-reset1", WithPresets(grey, 1, 255, 3, 7, 21, 1));
    Write(d, "lse-reset65535", WithPresets(grey, 1, 255, 3, 7, 21, 65535));
    Write(d, "lse-near255-maxval255", WithPresets(near255, 1, 255, 3, 7, 21, 64));

    // Segments the reader skips or refuses, and lengths that do not fit.
    Write(d, "app1", Insert(grey, 2, {0xFF, 0xE1, 0x00, 0x04, 0x00, 0x00}));
    Bytes app0{0xFF, 0xE0, 0x00, 0x10};
    app0.resize(18, 0x4A);
    Write(d, "app0-16", Insert(grey, 2, app0));
    Write(d, "com-length0", Insert(grey, 2, {0xFF, 0xFE, 0x00, 0x00}));
    Write(d, "com-length1", Insert(grey, 2, {0xFF, 0xFE, 0x00, 0x01}));
    Write(d, "com-length-past-end", Insert(grey, 2, {0xFF, 0xFE, 0xFF, 0xFF}));
    Write(d, "only-soi", {0xFF, 0xD8});
    Write(d, "soi-ff", {0xFF, 0xD8, 0xFF});
    Write(d, "not-jpeg-ls", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});

    // Longer than the 10240-byte file window: refills inside lines and, for the
    // non-interleaved colour stream, a new window position for every component line.
    const std::string f = "large/decode_file";
    const Bytes long_grey = Peer(104, 100, 1, 8, 0, 0, Pattern::Noise);
    Write(f, "grey8-noise-past-window", long_grey);
    Write(f, "grey8-noise-cut-after-window", Cut(long_grey, 10241));
    Write(f, "rgb8-ilv0-noise-past-window", Peer(60, 60, 3, 8, 0, 0, Pattern::Noise));

    // Non-interleaved colour with more than 16 KB of coded data, which memory
    // and file loads decode on threads: textured lossless and NEAR 3, 16-bit
    // noise, and cut short inside the last component (and inside the second,
    // where the scan search finds no third scan before any thread starts).
    const Bytes threadedTextured = Peer(192, 192, 3, 8, 0, 0, Pattern::NoisyGradient);
    Write(f, "rgb8-ilv0-textured-threaded", threadedTextured);
    Write(f, "rgb8-ilv0-textured-long-cut-in-second-component", Cut(threadedTextured, threadedTextured.size() * 3 / 5));
    const Bytes threadedNear3 = Peer(150, 150, 3, 8, 0, 3, Pattern::Noise);
    Write(f, "rgb8-ilv0-near3-threaded", threadedNear3);
    Write(f, "rgb8-ilv0-near3-threaded-cut-in-last-component", Cut(threadedNear3, threadedNear3.size() - 300));
    Write(f, "rgb16-ilv0-noise-threaded", Peer(90, 90, 3, 16, 0, 0, Pattern::Noise));
}

void EncodeSeeds() {
    const std::string e = "encode";
    std::mt19937 random(7);
    auto request = [&](uint8_t kind, uint8_t nearByte, uint8_t widthLess1, uint8_t heightLess1, size_t samples) {
        Bytes bytes{kind, nearByte, widthLess1, heightLess1};
        for (size_t i = 0; i < samples; ++i) bytes.push_back(static_cast<uint8_t>(random() % 32 + i % 64));
        return bytes;
    };
    Write(e, "grey8-lossless", request(0, 0, 15, 7, 128));
    Write(e, "grey12-near3", request(1, 3, 8, 4, 90));
    Write(e, "grey16-near1", request(2, 1, 4, 4, 50));
    Write(e, "rgb8-ilv0", request(3, 0, 6, 6, 147));
    Write(e, "rgb8-ilv1-near1", request(4, 1, 6, 6, 147));
    Write(e, "rgb8-ilv2-near2", request(5, 2, 6, 6, 147));
    Write(e, "grey8-near300", request(0, 255, 31, 3, 128));
    Write(e, "grey8-near128", request(0, 224, 31, 3, 128));
    Write(e, "grey8-one-pixel-too-small", request(0, 0, 0, 0, 1));
    Write(e, "grey8-4x10-headers-fill", request(0, 0, 3, 9, 40));
    // Repeated with a period that does not divide the rows: still incompressible.
    Bytes noise{5, 0, 255, 63};
    for (int i = 0; i < 1021; ++i) noise.push_back(static_cast<uint8_t>(random()));
    Write(e, "rgb8-noise-past-capacity", noise);

    // 256 x 64 non-interleaved colour, as many sample bytes as samples: the
    // threaded saves (from 16384 samples a component, textured enough to pay).
    const std::string largeEncode = "large/encode";
    Write(largeEncode, "rgb8-ilv0-256x64-textured-threaded", request(3, 0, 255, 63, 256 * 64 * 3));
    Write(largeEncode, "rgb8-ilv0-256x64-near3-threaded", request(3, 3, 255, 63, 256 * 64 * 3));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: jls_fuzz_seeds CORPUS_FOLDER\n");
        return 2;
    }
    corpus = argv[1];
    DecodeSeeds();
    EncodeSeeds();
    std::printf("%d seeds written under %s\n", written, corpus.string().c_str());
    return 0;
}
