// Differential run against the peer library: random images of 1 to 300 samples
// a side in every kind of content, coded in both directions and decoded on both
// of the filter's roads.
//
// - Filter cases: every layout the filter writes (8, 12 and 16 bits grey, three
//   8-bit components in ILV 0, 1 and 2), lossless or near-lossless, through
//   fltSaveBuffer and fltSave (the same stream whenever the memory save takes
//   the image; incompressible images do not fit its buffer). The peer
//   decodes the stream to the source (lossless) or to within NEAR of it, and
//   both fltLoadBuffer and fltLoad decode it to the peer's samples.
// - Peer cases: the peer encodes at every precision the filter reads (8 to 16
//   bits, fltInfo refuses lower ones), 1 or 3
//   components, every ILV, with NEAR, preset parameters and its colour
//   transforms now and then; fltInfo reports the stream's shape, and
//   fltLoadBuffer and fltLoad decode it exactly as the peer decodes it.
// - Every case whose stream decodes: the file load with the file's length
//   unknown and with one of its reads falling short, and the stream damaged
//   at one place (CheckDamagedDecodes).
//
//   jls_differential [--cases N] [--first K] [--seed S] [--verbose]
//
// Case i of seed S is always the same case, so a failure printed as "case i"
// is rerun alone with --first i --cases 1. Exits 1 when any case fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filter_roads.h"
#include "peer_codec.h"
#include "tavkern_controls.h"

using namespace jlstest;

namespace {

struct Options {
    uint64_t cases = 200;
    uint64_t first = 0;
    uint32_t seed = 1;
    bool verbose = false;
};

uint32_t Next(std::mt19937 &random) { return static_cast<uint32_t>(random()); }

// The kinds of content: the generator's patterns, flat areas crossed by a few
// sharp edges (long runs with interruptions), and drawings (filled shapes with
// soft edges on a flat ground, runs of lines equal to the line above).
constexpr int ContentKinds = 7;

const char *ContentName(int kind) {
    return kind < 5 ? PatternName(static_cast<Pattern>(kind)) : kind == 5 ? "sparse-edges" : "drawing";
}

// A drawing: rectangles and discs of one value per component over a flat
// ground, each edge pixel halfway to the ground (now and then a value off by
// one), and every few lines a line copied from the one above, so that a line
// decodes as runs, runs broken after one sample and lines that are wholly one
// run of the line above.
Image MakeDrawing(uint32_t width, uint32_t height, int components, int bits, std::mt19937 &random) {
    Image image = BlankImage(width, height, components, bits);
    const uint32_t maxval = static_cast<uint32_t>(image.maxval());
    std::vector<uint16_t> ground(static_cast<size_t>(components));
    for (uint16_t &value : ground) value = static_cast<uint16_t>(Next(random) % (maxval + 1));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) image.at(x, y, c) = ground[static_cast<size_t>(c)];
    const int shapes = 1 + static_cast<int>(Next(random) % 8);
    for (int s = 0; s < shapes; ++s) {
        const bool disc = Next(random) % 2 == 0;
        const int64_t cx = Next(random) % width, cy = Next(random) % height;
        const int64_t rx = 1 + Next(random) % (width / 2 + 1), ry = 1 + Next(random) % (height / 2 + 1);
        std::vector<uint16_t> fill(static_cast<size_t>(components));
        for (uint16_t &value : fill) value = static_cast<uint16_t>(Next(random) % (maxval + 1));
        for (int64_t y = std::max<int64_t>(0, cy - ry); y < std::min<int64_t>(height, cy + ry + 1); ++y)
            for (int64_t x = std::max<int64_t>(0, cx - rx); x < std::min<int64_t>(width, cx + rx + 1); ++x) {
                // Distance from the centre in units of the radii, squared for discs.
                const double dx = static_cast<double>(x - cx) / static_cast<double>(rx);
                const double dy = static_cast<double>(y - cy) / static_cast<double>(ry);
                const double at = disc ? dx * dx + dy * dy : std::max(dx * dx, dy * dy);
                if (at > 1.0) continue;
                const bool edge = at > 0.8;
                for (int c = 0; c < components; ++c) {
                    uint16_t &sample = image.at(static_cast<uint32_t>(x), static_cast<uint32_t>(y), c);
                    uint32_t value = edge ? (sample + fill[static_cast<size_t>(c)]) / 2u : fill[static_cast<size_t>(c)];
                    if (Next(random) % 61 == 0) value = std::min(maxval, value + 1);
                    sample = static_cast<uint16_t>(value);
                }
            }
    }
    for (uint32_t y = 1; y < height; ++y)
        if (Next(random) % 4 == 0)
            for (uint32_t x = 0; x < width; ++x)
                for (int c = 0; c < components; ++c) image.at(x, y, c) = image.at(x, y - 1, c);
    return image;
}

Image MakeContent(uint32_t width, uint32_t height, int components, int bits, int kind, std::mt19937 &random) {
    const uint32_t seed = Next(random);
    if (kind < 5) return MakeImage(width, height, components, bits, static_cast<Pattern>(kind), seed);
    if (kind == 6) return MakeDrawing(width, height, components, bits, random);
    Image image = MakeImage(width, height, components, bits, Pattern::Flat, seed);
    const int edges = 1 + static_cast<int>(Next(random) % 6);
    for (int e = 0; e < edges; ++e) {
        const uint32_t x0 = Next(random) % width, y0 = Next(random) % height;
        const uint32_t x1 = x0 + Next(random) % (width - x0) + 1, y1 = y0 + Next(random) % (height - y0) + 1;
        const uint16_t value = static_cast<uint16_t>(Next(random) % (static_cast<uint32_t>(image.maxval()) + 1));
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x)
                for (int c = 0; c < components; ++c) image.at(x, y, c) = value;
    }
    return image;
}

// Sides of 1 to 300, a third of them short (1 to 16), so that the edges of
// lines and images come up as often as long lines.
uint32_t RandomSide(std::mt19937 &random) {
    return Next(random) % 3 == 0 ? 1 + Next(random) % 16 : 1 + Next(random) % 300;
}

int RandomNear(std::mt19937 &random, int maxval) {
    if (Next(random) % 3 != 0) return 0;
    return static_cast<int>(1 + Next(random) % static_cast<uint32_t>(std::min(10, std::max(1, maxval / 2))));
}

std::string Describe(const Image &image, int ilv, int nearValue, int content) {
    return std::to_string(image.width) + "x" + std::to_string(image.height) + " " +
           std::to_string(image.components) + "x" + std::to_string(image.bits) + " bits ILV " + std::to_string(ilv) +
           " NEAR " + std::to_string(nearValue) + " " + ContentName(content);
}

// Where the first scan's coded data starts (0 when no scan header is found).
size_t CodedDataStart(const std::vector<uint8_t> &stream) {
    for (size_t i = 2; i + 3 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == 0xDA) return i + 2 + (size_t{stream[i + 2]} << 8 | stream[i + 3]);
    return 0;
}

// Whether stream byte `at` lies in the header of a scan that begins at or
// after `from`. Cut there, the header's last bytes (or the marker put back
// behind the cut) become that scan's first coded bytes: the decoder reads them
// as data, as it must, so neither the rows it hands over before failing nor
// the image it may decode are the expected ones. After the first scan's coded
// data starts, 0xFF 0xDA stands only at a scan header.
bool InsideLaterScanHeader(const std::vector<uint8_t> &stream, size_t from, size_t at) {
    for (size_t i = from; i + 3 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == 0xDA) {
            const size_t end = i + 2 + (size_t{stream[i + 2]} << 8 | stream[i + 3]);
            if (at >= i && at < end) return true;
        }
    return false;
}

// The stream damaged at one place of its coded data: cut there (with the
// end-of-image marker put back behind the cut or not), one byte inverted or
// made 0xFF. Both roads must answer alike and, when they succeed, decode the
// same pixels (a cut stream then the expected ones); the rows the file road
// hands over before a cut fails it are the expected rows. Neither holds for a
// cut in a later scan's header. The memory road reads an exactly sized copy, so
// the sanitizers see a read past the damaged end.
std::string CheckDamagedDecodes(const std::vector<uint8_t> &stream, const StreamShape &shape, const Image &expected,
                                std::mt19937 &random, std::string *damage) {
    const size_t start = CodedDataStart(stream);
    if (start == 0 || start + 2 >= stream.size()) return "";
    const size_t at = start + Next(random) % (stream.size() - 2 - start);
    const int kind = static_cast<int>(Next(random) % 4);
    std::vector<uint8_t> damaged(stream);
    if (kind <= 1) {
        damaged.resize(at);
        if (kind == 1) damaged.insert(damaged.end(), {0xFF, 0xD9});
    } else {
        damaged[at] = kind == 2 ? static_cast<uint8_t>(~damaged[at]) : 0xFF;
    }
    *damage = (kind == 0 ? "cut at " : kind == 1 ? "cut with the marker at " : kind == 2 ? "inverted byte " : "0xFF at ") +
              std::to_string(at);
    const int wanted = shape.bits <= 8 ? 8 : 16;
    const DecodedRows inMemory = LoadFromMemory(damaged.data(), damaged.size(), shape, wanted);
    const TempFile file("differential-damaged", damaged);
    const bool cutInCodedData = kind <= 1 && !InsideLaterScanHeader(stream, start, at);
    const bool packed = FileLoadPacks(shape);
    const FileLoadResult loaded = LoadFromFile(file.path(), shape, ReportedBitsPerPixel(shape),
                                               static_cast<uint32_t>(LoadedRowBytes(shape, packed)));
    if (TavkernBlocksHeld() != 0 || TavkernBitmapsHeld() != 0 || TavkernFilesOpen() != 0)
        return "something was left held after the damaged stream";
    if (inMemory.status != loaded.status)
        return "fltLoadBuffer answered " + std::to_string(inMemory.status) + " and fltLoad " +
               std::to_string(loaded.status);
    if (loaded.badRows != 0) return "fltLoad delivered rows out of order or with wrong flags";
    const Image fromFile =
        FromFilterRows(loaded.rows.data(), shape.width, shape.height, shape.components, shape.bits, packed);
    if (loaded.status == StatusSuccess) {
        const Image fromMemory = RowsToImage(inMemory, shape);
        if (MaxDifference(fromMemory, fromFile) != 0) return "the roads decode different pixels";
        if (cutInCodedData && MaxDifference(fromFile, expected) != 0)
            return "the cut stream decodes to other pixels: " + FirstDifference(fromFile, expected);
        return "";
    }
    if (cutInCodedData)
        for (uint32_t y = 0; y < static_cast<uint32_t>(loaded.rowsDelivered); ++y)
            for (uint32_t x = 0; x < shape.width; ++x)
                for (int c = 0; c < shape.components; ++c)
                    if (fromFile.at(x, y, c) != expected.at(x, y, c))
                        return "row " + std::to_string(y) + " of the " + std::to_string(loaded.rowsDelivered) +
                               " delivered before the failure differs";
    return "";
}

// The file load again with one of the reads that its clean run made falling
// short (to nothing, to one byte or to half): it fails, or gives the clean
// load's pixels.
std::string CheckShortReadLoad(const std::string &path, const StreamShape &shape, const FileLoadResult &clean,
                               int32_t reads, std::mt19937 &random) {
    if (reads <= 0) return "";
    const int32_t nth = 1 + static_cast<int32_t>(Next(random) % static_cast<uint32_t>(reads));
    static constexpr int32_t shortfalls[] = {0, 1, -1};
    const int32_t bytes = shortfalls[Next(random) % 3];
    TavkernResetControls();
    TavkernShortRead(nth, bytes);
    const bool packed = FileLoadPacks(shape);
    const FileLoadResult faulted = LoadFromFile(path, shape, ReportedBitsPerPixel(shape),
                                                static_cast<uint32_t>(LoadedRowBytes(shape, packed)));
    TavkernResetControls();
    const std::string fault = "read " + std::to_string(nth) + " of " + std::to_string(reads) + " moving " +
                              std::to_string(bytes);
    if (TavkernBlocksHeld() != 0 || TavkernBitmapsHeld() != 0 || TavkernFilesOpen() != 0)
        return "something was left held with " + fault + " falling short";
    if (faulted.badRows != 0) return "rows out of order or with wrong flags with " + fault + " falling short";
    if (faulted.status == StatusSuccess && faulted.rows != clean.rows)
        return "success with other pixels with " + fault + " falling short";
    if (faulted.status != StatusSuccess && JlsStatusName(faulted.status) == nullptr)
        return "status " + std::to_string(faulted.status) + " with " + fault + " falling short";
    return "";
}

// The file load again where the toolkit cannot tell the file's length (a seek
// to the end answers 0x7FFFFFFF): the filter learns it by reading, and must
// give the clean load's rows.
std::string CheckUnknownLengthLoad(const std::string &path, const StreamShape &shape, const FileLoadResult &clean) {
    TavkernResetControls();
    TavkernHugeLength(1);
    const bool packed = FileLoadPacks(shape);
    const FileLoadResult loaded = LoadFromFile(path, shape, ReportedBitsPerPixel(shape),
                                               static_cast<uint32_t>(LoadedRowBytes(shape, packed)));
    TavkernHugeLength(0);
    TavkernResetControls();
    if (TavkernBlocksHeld() != 0 || TavkernBitmapsHeld() != 0 || TavkernFilesOpen() != 0)
        return "something was left held with the file's length unknown";
    if (loaded.status != clean.status || loaded.rows != clean.rows || loaded.badRows != 0)
        return "with the file's length unknown fltLoad answered " + std::to_string(loaded.status) +
               (loaded.status == clean.status ? " with other rows" : "");
    return "";
}

// What the filter's two decode roads give for a stream, checked against the
// samples expected; an empty answer means they agree. Then the file load with
// the file's length unknown and with a read falling short, and the stream
// damaged.
std::string CheckFilterDecodes(const std::vector<uint8_t> &stream, const Image &expected, std::mt19937 &random) {
    const TempFile file("differential", stream);
    const InfoResult info = QueryInfo(file.path());
    StreamShape shape;
    if (info.status != StatusSuccess) return "fltInfo answered " + std::to_string(info.status);
    if (!ShapeFromInfo(info.info, &shape) || shape.width != expected.width || shape.height != expected.height ||
        shape.components != expected.components)
        return "fltInfo reports another shape";
    // 12-bit grey decodes from memory packed or at 2 bytes a sample, as asked.
    const int wanted = shape.bits <= 8 ? 8 : shape.bits == 12 && Next(random) % 2 == 0 ? 12 : 16;
    const DecodedRows inMemory = LoadFromMemory(stream.data(), stream.size(), shape, wanted);
    if (inMemory.status != StatusSuccess) return "fltLoadBuffer answered " + std::to_string(inMemory.status);
    const Image fromMemory = RowsToImage(inMemory, shape);
    if (MaxDifference(fromMemory, expected) != 0) return "fltLoadBuffer differs: " + FirstDifference(fromMemory, expected);
    Image fromFile;
    TavkernResetControls();
    const FileLoadResult loaded = LoadFileAsReported(file.path(), shape, &fromFile);
    const int32_t reads = TavkernReadCount();
    if (loaded.status != StatusSuccess) return "fltLoad answered " + std::to_string(loaded.status);
    if (loaded.badRows != 0) return "fltLoad delivered rows out of order or with wrong flags";
    if (MaxDifference(fromFile, expected) != 0) return "fltLoad differs: " + FirstDifference(fromFile, expected);
    if (TavkernBlocksHeld() != 0 || TavkernBitmapsHeld() != 0 || TavkernFilesOpen() != 0)
        return "something was left held";
    std::string failure = CheckUnknownLengthLoad(file.path(), shape, loaded);
    if (!failure.empty()) return failure;
    failure = CheckShortReadLoad(file.path(), shape, loaded, reads, random);
    if (!failure.empty()) return failure;
    std::string damage;
    failure = CheckDamagedDecodes(stream, shape, expected, random, &damage);
    return failure.empty() ? "" : damage + ": " + failure;
}

// A filter case: one of the layouts the filter writes.
std::string FilterCase(std::mt19937 &random, std::string *description) {
    static constexpr int kinds[][3] = {{1, 8, 0}, {1, 12, 0}, {1, 16, 0}, {3, 8, 0}, {3, 8, 1}, {3, 8, 2}};
    const auto &kind = kinds[Next(random) % 6];
    const int content = static_cast<int>(Next(random) % ContentKinds);
    const uint32_t width = RandomSide(random), height = RandomSide(random);
    const Image source = MakeContent(width, height, kind[0], kind[1], content, random);
    const int nearValue = RandomNear(random, source.maxval());
    const int ilv = kind[2];
    *description = "filter " + Describe(source, ilv, nearValue, content);

    // The memory save refuses an image too small for the headers, and one whose
    // stream does not fit the image's own size (incompressible content); the
    // file save has no such bound.
    const EncodedStream encoded = SaveToMemory(source, ilv, nearValue);
    const bool refused = encoded.status == StatusImageTooSmall || encoded.status == StatusNoCodedData;
    if (encoded.status != StatusSuccess && !refused) return "fltSaveBuffer answered " + std::to_string(encoded.status);
    const TempFile saved("differential-save");
    const FileSaveResult written = SaveToFile(saved.path(), source, ilv, nearValue);
    if (written.status != StatusSuccess) {
        if (refused && written.status == StatusImageTooSmall) {
            *description += " (refused: " + std::to_string(written.status) + ")";
            return "";
        }
        return "fltSave answered " + std::to_string(written.status);
    }
    const std::vector<uint8_t> stream = saved.read();
    if (refused)
        *description += " (memory save refused: " + std::to_string(encoded.status) + ")";
    else if (stream != encoded.bytes)
        return "fltSave and fltSaveBuffer wrote different streams";

    Image peer;
    std::string error;
    if (!PeerDecode(stream, &peer, &error)) return "the peer cannot decode the stream: " + error;
    const int difference = MaxDifference(peer, source);
    if (difference < 0 || difference > nearValue)
        return "the peer decodes " + std::to_string(difference) + " away from the source: " +
               FirstDifference(peer, source);
    return CheckFilterDecodes(stream, peer, random);
}

// A peer case: any precision, components, ILV and option the peer writes and
// the filter reads.
std::string PeerCase(std::mt19937 &random, std::string *description) {
    const int components = Next(random) % 2 == 0 ? 1 : 3;
    const int bits = static_cast<int>(8 + Next(random) % 9);
    const int content = static_cast<int>(Next(random) % ContentKinds);
    const uint32_t width = RandomSide(random), height = RandomSide(random);
    const Image source = MakeContent(width, height, components, bits, content, random);
    PeerOptions options;
    options.ilv = components == 3 ? static_cast<int>(Next(random) % 3) : 0;
    options.nearValue = RandomNear(random, source.maxval());
    // Preset thresholds now and then (not with ILV 2, whose streams with presets
    // the peer cannot read back itself; MAXVAL stays 2^P - 1).
    if (options.ilv != 2 && Next(random) % 5 == 0) {
        const int maxval = source.maxval();
        const int t1 = static_cast<int>(options.nearValue + 1 + Next(random) % static_cast<uint32_t>(std::max(1, maxval / 8)));
        const int t2 = t1 + static_cast<int>(Next(random) % static_cast<uint32_t>(std::max(1, maxval / 8)));
        const int t3 = t2 + static_cast<int>(Next(random) % static_cast<uint32_t>(std::max(1, maxval / 4)));
        options.presets = PeerPresets{maxval, std::min(t1, maxval), std::min(t2, maxval), std::min(t3, maxval),
                                      static_cast<int>(3 + Next(random) % 253)};
    }
    if (components == 3 && options.ilv != 0 && (bits == 8 || bits == 16) && Next(random) % 4 == 0)
        options.colorTransform = static_cast<int>(1 + Next(random) % 3);
    if (Next(random) % 8 == 0) options.comment = "differential";
    *description = "peer " + Describe(source, options.ilv, options.nearValue, content) +
                   (options.presets ? " presets" : "") +
                   (options.colorTransform ? " transform " + std::to_string(options.colorTransform) : "");

    std::string error;
    const std::vector<uint8_t> stream = PeerEncode(source, options, &error);
    Image peer;
    if (stream.empty() || !PeerDecode(stream, &peer, &error)) {
        // A combination the peer does not write or read back.
        *description += " (not written by the peer: " + error + ")";
        return "";
    }
    return CheckFilterDecodes(stream, peer, random);
}

bool ParseOptions(int argc, char **argv, Options *options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--cases" && hasValue) {
            options->cases = std::strtoull(argv[++i], nullptr, 10);
        } else if (argument == "--first" && hasValue) {
            options->first = std::strtoull(argv[++i], nullptr, 10);
        } else if (argument == "--seed" && hasValue) {
            options->seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (argument == "--verbose") {
            options->verbose = true;
        } else {
            std::fprintf(stderr, "usage: %s [--cases N] [--first K] [--seed S] [--verbose]\n", argv[0]);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) return 2;
    const auto start = std::chrono::steady_clock::now();
    uint64_t failures = 0, filterCases = 0, peerCases = 0, skipped = 0;
    for (uint64_t i = options.first; i < options.first + options.cases; ++i) {
        // Each case draws from its own generator, so any case reruns alone.
        std::seed_seq seeds{options.seed, static_cast<uint32_t>(i), static_cast<uint32_t>(i >> 32)};
        std::mt19937 random(seeds);
        std::string description;
        const bool filterCase = Next(random) % 2 == 0;
        const std::string failure = filterCase ? FilterCase(random, &description) : PeerCase(random, &description);
        (filterCase ? filterCases : peerCases) += 1;
        if (description.find(" (refused") != std::string::npos || description.find(" (not written") != std::string::npos)
            ++skipped;
        if (!failure.empty()) {
            ++failures;
            std::printf("case %llu (seed %u) FAILED: %s: %s\n", static_cast<unsigned long long>(i), options.seed,
                        description.c_str(), failure.c_str());
        } else if (options.verbose) {
            std::printf("case %llu: %s\n", static_cast<unsigned long long>(i), description.c_str());
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu cases from %llu (seed %u: %llu filter, %llu peer, %llu not coded) in %.1f s: %llu failed\n",
                static_cast<unsigned long long>(options.cases), static_cast<unsigned long long>(options.first),
                options.seed, static_cast<unsigned long long>(filterCases), static_cast<unsigned long long>(peerCases),
                static_cast<unsigned long long>(skipped), seconds, static_cast<unsigned long long>(failures));
    return failures == 0 ? 0 : 1;
}
