// Whole-image speed of the filter against the peer library, in one table per
// build. Every image of a corpus folder is decoded (the peer's stream at NEAR 0
// and 3, every interleave mode for colour) and encoded (NEAR 0 and 3) through
// memory (fltLoadBuffer, fltSaveBuffer) and through files (fltLoad into a
// toolkit bitmap, fltSave from the toolkit's callbacks). Each of our timings
// alternates with one of the peer doing the same work, so that a busy machine
// slows both alike; a cell's rate is the median of the repetitions. MB/s counts
// the raw pixels (1 or 2 bytes per sample).
//
//   jls_bench [--corpus DIR] [--small] [--check] [--digest FILE] [--reps N]
//             [--min-time SECONDS] [--filter TEXT] [--smoke] [--faults]
// Every road's result is verified before it is timed (the decoded pixels are
// the image, or within NEAR of it; our stream decodes in the peer within NEAR;
// the file road writes the memory road's bytes); --check verifies and reports
// without timing, and fails when any check fails. --digest writes one line
// per cell and road with the status and a hash of what that road produced, so
// that two builds can be compared byte for byte (bench/compare-builds.sh).
// --faults (with --check) adds to every decode cell the file road's fault
// sweep (FileFaultSweep): its reads failing in turn and rows refused, and the
// damaged copies of its stream on both roads (DamagedStreamSweep), and to
// every encode cell the file save's writes failing in turn (SaveFaultSweep).
// --small crops each image to its central 512 x 512 pixels. --smoke runs two
// tiny made-up images once. The folder may also come from JLS_CORPUS.
// The file roads' temporary files go to TMPDIR when it is set, else to a
// memory-backed folder (/dev/shm) when there is one, so that a timed save
// measures the filter and not the disk writing back a rewritten file; the
// table's first line names the folder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "corpus.h"
#include "filter_roads.h"
#include "peer_codec.h"
#include "tavkern_controls.h"
#include "../tests/support/temp_dir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

using namespace jlstest;
using jlsbench::CorpusImage;

namespace {

struct Options {
    std::string folder;
    bool small = false;
    bool smoke = false;
    bool time = true;
    bool faults = false;
    std::string digest;
    std::string filter;
    int reps = 5;
    double minTime = 0.05;
};

// ---- What a road produced, for --digest. ----

uint64_t Fnv1a(const uint8_t *bytes, size_t length, uint64_t hash = 1469598103934665603ull) {
    for (size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

uint64_t Fnv1a(const std::vector<uint8_t> &bytes) { return Fnv1a(bytes.data(), bytes.size()); }

// ---- The peer's side, without the conversions of peer_codec.h. ----

bool PeerDecodeOnce(const std::vector<uint8_t> &stream, std::vector<uint8_t> &pixels) {
    charls_jpegls_decoder *decoder = charls_jpegls_decoder_create();
    bool ok = decoder != nullptr &&
              charls_jpegls_decoder_set_source_buffer(decoder, stream.data(), stream.size()) == charls::jpegls_errc::success &&
              charls_jpegls_decoder_read_header(decoder) == charls::jpegls_errc::success &&
              charls_jpegls_decoder_decode_to_buffer(decoder, pixels.data(), pixels.size(), 0) ==
                  charls::jpegls_errc::success;
    charls_jpegls_decoder_destroy(decoder);
    return ok;
}

bool PeerEncodeOnce(const Image &image, int ilv, int nearValue, const std::vector<uint8_t> &pixels,
                    std::vector<uint8_t> &stream) {
    charls_jpegls_encoder *encoder = charls_jpegls_encoder_create();
    const charls_frame_info frame{image.width, image.height, image.bits, image.components};
    size_t written = 0;
    bool ok = encoder != nullptr &&
              charls_jpegls_encoder_set_frame_info(encoder, &frame) == charls::jpegls_errc::success &&
              charls_jpegls_encoder_set_interleave_mode(encoder, static_cast<charls::interleave_mode>(ilv)) ==
                  charls::jpegls_errc::success &&
              charls_jpegls_encoder_set_near_lossless(encoder, nearValue) == charls::jpegls_errc::success &&
              charls_jpegls_encoder_set_destination_buffer(encoder, stream.data(), stream.size()) ==
                  charls::jpegls_errc::success &&
              charls_jpegls_encoder_encode_from_buffer(encoder, pixels.data(), pixels.size(), 0) ==
                  charls::jpegls_errc::success &&
              charls_jpegls_encoder_get_bytes_written(encoder, &written) == charls::jpegls_errc::success;
    charls_jpegls_encoder_destroy(encoder);
    return ok;
}

// The image as the filter writes it: 8, 12 and 16-bit grey and 8-bit colour;
// other grey precisions go out as 16-bit samples of the same values.
Image AsFilterWrites(const Image &image) {
    Image copy = image;
    if (copy.components == 1 && copy.bits > 8 && copy.bits != 12) copy.bits = 16;
    return copy;
}

// The central part of an image, at most side x side pixels.
Image Cropped(const Image &image, uint32_t side) {
    const uint32_t width = std::min(image.width, side);
    const uint32_t height = std::min(image.height, side);
    const uint32_t left = (image.width - width) / 2;
    const uint32_t top = (image.height - height) / 2;
    Image part = BlankImage(width, height, image.components, image.bits);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < image.components; ++c) part.at(x, y, c) = image.at(left + x, top + y, c);
    return part;
}

// ---- One cell: an image in one mode, our roads and the peer. ----

using Work = std::function<bool()>;  // false when the work failed

// A toolkit bitmap for the file loads, freed with the last work that uses it.
struct TargetBitmap {
    LoadTarget target{};
    bool made = false;
    TargetBitmap() = default;
    TargetBitmap(const TargetBitmap &) = delete;
    TargetBitmap &operator=(const TargetBitmap &) = delete;
    ~TargetBitmap() {
        if (made) HostFreeBitmap(&target.bitmap);
    }
};

struct Road {
    std::string name;  // "memory" or "file"
    Work work;         // empty when the check failed
    Work prepare;      // untimed, before each run of work (may be empty)
    std::string failure;
    std::string digest;  // status and hash of the verified result
    double rate = 0;
};

struct Cell {
    std::string image, mode;  // "decode near0 ilv1", "encode near3 ilv0"
    size_t rawBytes = 0;
    std::vector<Road> roads;
    Work peer;
    double peerRate = 0;
    bool peerFailed = false;
};

std::string Hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// The peer's stream of an image, to decode.
std::shared_ptr<const std::vector<uint8_t>> PeerStream(const Image &image, int ilv, int nearValue, std::string *error) {
    PeerOptions options;
    options.ilv = ilv;
    options.nearValue = nearValue;
    return std::make_shared<const std::vector<uint8_t>>(PeerEncode(image, options, error));
}

// The file road again with each read of the clean load falling short in turn
// (to nothing and to half of what it asks) and with the toolkit refusing a row
// (the first, the second, the middle one, the last), as one road whose digest
// hashes every outcome: status, rows delivered, rows out of order, pixels and
// the reads and seeks made. Two builds that must make the same reads in the
// same order and deliver the same rows around a failure (the threaded and the
// one-thread file drivers) then compare under faults as well. A faulted load
// answering success with other pixels than the clean one fails the road.
Road FileFaultSweep(const std::string &path, const StreamShape &shape) {
    Road sweep{"file-faults", {}, {}, "", "", 0};
    const bool packed = FileLoadPacks(shape);
    const int32_t bits = ReportedBitsPerPixel(shape);
    const uint32_t lineBytes = static_cast<uint32_t>(LoadedRowBytes(shape, packed));
    TavkernResetControls();
    const FileLoadResult clean = LoadFromFile(path, shape, bits, lineBytes);
    const int32_t reads = TavkernReadCount();
    uint64_t hash = Fnv1a(nullptr, 0);
    int loads = 0;
    auto take = [&](const FileLoadResult &outcome, bool refusedRow) {
        const int32_t fields[] = {outcome.status, outcome.rowsDelivered, outcome.badRows, TavkernReadCount(),
                                  TavkernSeekCount()};
        hash = Fnv1a(reinterpret_cast<const uint8_t *>(fields), sizeof fields, hash);
        hash = Fnv1a(outcome.rows.data(), outcome.rows.size(), hash);
        ++loads;
        if (!refusedRow && outcome.status == StatusSuccess &&
            (clean.status != StatusSuccess || outcome.rows != clean.rows) && sweep.failure.empty())
            sweep.failure = "fltLoad answered success with other pixels, read fault " + std::to_string(loads);
    };
    for (int32_t nth = 1; nth <= reads; ++nth)
        for (const int32_t shortTo : {0, -1}) {
            TavkernResetControls();
            TavkernShortRead(nth, shortTo);
            take(LoadFromFile(path, shape, bits, lineBytes), false);
        }
    const int32_t last = static_cast<int32_t>(shape.height) - 1;
    for (const int32_t row : {0, 1, last / 2, last}) {
        TavkernResetControls();
        take(LoadFromFile(path, shape, bits, lineBytes, row), true);
    }
    TavkernResetControls();
    sweep.digest = std::to_string(clean.status) + " " + std::to_string(reads) + " reads " + std::to_string(loads) +
                   " loads " + Hex(hash);
    return sweep;
}

// The stream damaged at 16 places spread over its coded data, each in three
// ways (the byte inverted, the byte made 0xFF, the stream cut there), loaded
// through memory and from a file, as one road whose digest hashes every
// outcome: the statuses, the rows the file load delivered and their order, and
// the pixels of a load that succeeds. The threaded drivers then compare with
// the one-thread ones on damaged streams too. Both roads must answer alike.
Road DamagedStreamSweep(const std::vector<uint8_t> &stream, const StreamShape &shape, int bitsWanted) {
    Road sweep{"damaged", {}, {}, "", "", 0};
    const bool packed = FileLoadPacks(shape);
    const int32_t bits = ReportedBitsPerPixel(shape);
    const uint32_t lineBytes = static_cast<uint32_t>(LoadedRowBytes(shape, packed));
    size_t start = 0;
    for (size_t i = 0; i + 3 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == 0xDA) {
            start = i + 2 + (size_t{stream[i + 2]} << 8 | stream[i + 3]);
            break;
        }
    if (start == 0 || start + 2 >= stream.size()) {
        sweep.failure = "no coded data found";
        return sweep;
    }
    TempFile file("bench-damaged");
    uint64_t hash = Fnv1a(nullptr, 0);
    constexpr size_t kPlaces = 16;
    for (size_t place = 0; place < kPlaces; ++place) {
        const size_t at = start + (stream.size() - 2 - start) * (2 * place + 1) / (2 * kPlaces);
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<uint8_t> damaged(stream.begin(), kind == 2 ? stream.begin() + static_cast<std::ptrdiff_t>(at)
                                                                   : stream.end());
            if (kind == 0) damaged[at] = static_cast<uint8_t>(~damaged[at]);
            if (kind == 1) damaged[at] = 0xFF;
            const DecodedRows memory = LoadFromMemory(damaged.data(), damaged.size(), shape, bitsWanted);
            const FileLoadResult loaded =
                file.write(damaged) ? LoadFromFile(file.path(), shape, bits, lineBytes) : FileLoadResult{};
            const int32_t fields[] = {memory.status, loaded.status, loaded.rowsDelivered, loaded.badRows};
            hash = Fnv1a(reinterpret_cast<const uint8_t *>(fields), sizeof fields, hash);
            if (memory.status == StatusSuccess) hash = Fnv1a(memory.rows.data(), memory.rows.size(), hash);
            hash = Fnv1a(loaded.rows.data(), loaded.rows.size(), hash);
            if (memory.status != loaded.status && sweep.failure.empty())
                sweep.failure = "fltLoadBuffer answered " + std::to_string(memory.status) + " and fltLoad " +
                                std::to_string(loaded.status) + " at byte " + std::to_string(at) + ", damage " +
                                std::to_string(kind);
        }
    }
    sweep.digest = Hex(hash);
    return sweep;
}

Cell DecodeCell(const std::string &name, const Image &image, int ilv, int nearValue, bool faults) {
    Cell cell{name, "decode near" + std::to_string(nearValue) + " ilv" + std::to_string(ilv), image.rawBytes(), {}, {}};
    std::string error;
    auto stream = PeerStream(image, ilv, nearValue, &error);
    if (stream->empty()) {
        cell.roads.push_back({"memory", {}, {}, "no peer stream: " + error, "", 0});
        return cell;
    }
    const StreamShape shape{image.width, image.height, image.components, image.bits, ilv};
    auto sameAsImage = [&](const Image &decoded) {
        const int difference = MaxDifference(decoded, image);
        return difference >= 0 && difference <= nearValue;
    };

    // Memory road: the decoded rows, hashed.
    Road memory{"memory", {}, {}, "", "", 0};
    const int bitsWanted = image.bits == 12 ? 16 : 8;
    const DecodedRows once = LoadFromMemory(stream->data(), stream->size(), shape, bitsWanted);
    memory.digest = std::to_string(once.status) + " " + Hex(Fnv1a(once.rows));
    if (once.status != StatusSuccess || !sameAsImage(RowsToImage(once, shape))) {
        memory.failure = "fltLoadBuffer does not give the image back (status " + std::to_string(once.status) + ")";
    } else {
        auto rows = std::make_shared<std::vector<uint8_t>>(once.rows.size());
        memory.work = [stream, rows, bitsWanted] {
            return fltLoadBuffer(stream->data(), static_cast<uint32_t>(stream->size()), rows->data(), 0, 0, 0,
                                 bitsWanted, 0, 0) == StatusSuccess;
        };
    }
    cell.roads.push_back(std::move(memory));

    // File road: a file written once, a bitmap made once, rows copied into it.
    Road fileRoad{"file", {}, {}, "", "", 0};
    auto file = std::make_shared<TempFile>("bench");
    const bool packed = FileLoadPacks(shape);
    const FileLoadResult loaded =
        file->write(*stream) ? LoadFromFile(file->path(), shape, ReportedBitsPerPixel(shape),
                                            static_cast<uint32_t>(LoadedRowBytes(shape, packed)))
                             : FileLoadResult{};
    fileRoad.digest = std::to_string(loaded.status) + " " + std::to_string(loaded.rowsDelivered) + " " +
                      std::to_string(loaded.badRows) + " " + Hex(Fnv1a(loaded.rows));
    if (loaded.status != StatusSuccess || loaded.badRows != 0 ||
        !sameAsImage(FromFilterRows(loaded.rows.data(), shape.width, shape.height, shape.components, shape.bits,
                                    packed))) {
        fileRoad.failure = "fltLoad does not give the image back (status " + std::to_string(loaded.status) + ")";
    } else {
        auto bitmap = std::make_shared<TargetBitmap>();
        bitmap->target.lineBytes = static_cast<uint32_t>(LoadedRowBytes(shape, packed));
        bitmap->target.failAtRow = -1;
        bitmap->made = HostCreateBitmap(&bitmap->target.bitmap, static_cast<int32_t>(sizeof(BitmapRecord)), 1,
                                        static_cast<int32_t>(shape.width), static_cast<int32_t>(shape.height),
                                        ReportedBitsPerPixel(shape), 0, 0, 0, 0, 0) == 1;
        if (!bitmap->made) {
            fileRoad.failure = "no bitmap";
        } else {
            auto name16 = std::make_shared<std::u16string>(Utf16Name(file->path()));
            fileRoad.work = [file, bitmap, name16] {
                LoadRecord record{};
                record.fileName = name16->c_str();
                record.bitmap = &bitmap->target.bitmap;
                record.rowCallback = CopyRowIntoBitmap;
                bitmap->target.nextRow = 0;
                return fltLoad(&record) == StatusSuccess;
            };
        }
    }
    cell.roads.push_back(std::move(fileRoad));
    if (faults) {
        cell.roads.push_back(FileFaultSweep(file->path(), shape));
        cell.roads.push_back(DamagedStreamSweep(*stream, shape, bitsWanted));
    }

    auto pixels = std::make_shared<std::vector<uint8_t>>(image.rawBytes());
    cell.peer = [stream, pixels] { return PeerDecodeOnce(*stream, *pixels); };
    return cell;
}

// The file save again with each write of the clean save falling short in turn
// (to nothing and to half of what it asks), as one road whose digest hashes
// every outcome: status, the toolkit's prepare and release calls, the writes
// made and the bytes the file holds. A faulted save that answers success with
// other bytes than the clean one fails the road.
Road SaveFaultSweep(const std::string &path, const Image &image, int ilv, int nearValue) {
    Road sweep{"save-faults", {}, {}, "", "", 0};
    TavkernResetControls();
    const FileSaveResult clean = SaveToFile(path, image, ilv, nearValue);
    const int32_t writes = TavkernWriteCount();
    const std::vector<uint8_t> cleanBytes = ReadFileBytes(path);
    uint64_t hash = Fnv1a(nullptr, 0);
    int saves = 0;
    for (int32_t nth = 1; nth <= writes; ++nth)
        for (const int32_t shortTo : {0, -1}) {
            TavkernResetControls();
            TavkernShortWrite(nth, shortTo);
            const FileSaveResult saved = SaveToFile(path, image, ilv, nearValue);
            const int32_t fields[] = {saved.status, saved.prepareCalls, saved.releaseCalls, TavkernWriteCount()};
            TavkernResetControls();
            const std::vector<uint8_t> bytes = ReadFileBytes(path);
            hash = Fnv1a(reinterpret_cast<const uint8_t *>(fields), sizeof fields, hash);
            hash = Fnv1a(bytes.data(), bytes.size(), hash);
            ++saves;
            if (saved.status == StatusSuccess && (clean.status != StatusSuccess || bytes != cleanBytes) &&
                sweep.failure.empty())
                sweep.failure = "fltSave answered success with other bytes, write fault " + std::to_string(saves);
        }
    sweep.digest = std::to_string(clean.status) + " " + std::to_string(writes) + " writes " + std::to_string(saves) +
                   " saves " + Hex(hash);
    return sweep;
}

Cell EncodeCell(const std::string &name, const Image &image, int ilv, int nearValue, bool faults) {
    Cell cell{name, "encode near" + std::to_string(nearValue) + " ilv" + std::to_string(ilv), image.rawBytes(), {}, {}};
    auto ours = std::make_shared<const Image>(AsFilterWrites(image));
    const bool packed = SaveBitsPerPixel(*ours) == 12;
    auto rows = std::make_shared<const std::vector<uint8_t>>(ToFilterRows(*ours, packed));

    // Memory road: the stream must decode in the peer within NEAR of the image.
    Road memory{"memory", {}, {}, "", "", 0};
    const EncodedStream once = SaveToMemory(*ours, ilv, nearValue);
    memory.digest = std::to_string(once.status) + " " + std::to_string(once.outputLength) + " " + Hex(Fnv1a(once.bytes));
    Image peerView;
    std::string error;
    const bool decodes = once.status == StatusSuccess && PeerDecode(once.bytes, &peerView, &error);
    const int difference = decodes ? MaxDifference(peerView, *ours) : -1;
    if (!decodes || difference < 0 || difference > nearValue) {
        memory.failure = "fltSaveBuffer's stream does not decode to the image (status " + std::to_string(once.status) +
                         ") " + error;
    } else {
        auto work = std::make_shared<std::vector<uint8_t>>(rows->size());
        auto output = std::make_shared<std::vector<uint8_t>>(std::max<size_t>(AssumedOutputCapacity(*ours), 1));
        auto header = std::make_shared<const std::vector<uint8_t>>(
            BitmapInfoHeader(static_cast<int32_t>(ours->width), static_cast<int32_t>(ours->height),
                             static_cast<uint16_t>(SaveBitsPerPixel(*ours))));
        // The pixel rows are the call's working memory: a fresh copy before
        // each call, not timed.
        memory.prepare = [rows, work] {
            std::memcpy(work->data(), rows->data(), rows->size());
            return true;
        };
        memory.work = [work, output, header, ilv, nearValue] {
            int32_t length = 0;
            return fltSaveBuffer(work->data(), header->data(), output->data(), &length, nearValue, 0,
                                 FormatCodeOfIlv(ilv), 0, 0) == StatusSuccess;
        };
    }
    cell.roads.push_back(std::move(memory));

    // File road: the same bytes in the file.
    Road fileRoad{"file", {}, {}, "", "", 0};
    auto file = std::make_shared<TempFile>("bench");
    const FileSaveResult saved = SaveToFile(file->path(), *ours, ilv, nearValue);
    const std::vector<uint8_t> written = file->read();
    fileRoad.digest = std::to_string(saved.status) + " " + std::to_string(saved.prepareCalls) + " " +
                      std::to_string(saved.releaseCalls) + " " + Hex(Fnv1a(written));
    if (saved.status != StatusSuccess || written != once.bytes) {
        fileRoad.failure = "fltSave does not write what fltSaveBuffer writes";
    } else {
        auto block = std::make_shared<std::vector<uint8_t>>(rows->size());
        fileRoad.work = [ours, rows, file, block, ilv, nearValue] {
            return SaveToFileFromRows(file->path(), *ours, rows->data(), block->data(), ilv, nearValue).status ==
                   StatusSuccess;
        };
    }
    cell.roads.push_back(std::move(fileRoad));
    if (faults) cell.roads.push_back(SaveFaultSweep(file->path(), *ours, ilv, nearValue));

    // The peer, at the image's own precision.
    auto source = std::make_shared<const Image>(image);
    auto pixels = std::make_shared<const std::vector<uint8_t>>(detail::PeerBuffer(image, ilv));
    auto stream = std::make_shared<std::vector<uint8_t>>(pixels->size() * 2 + 65536);
    cell.peer = [source, pixels, stream, ilv, nearValue] {
        return PeerEncodeOnce(*source, ilv, nearValue, *pixels, *stream);
    };
    return cell;
}

// ---- Timing. ----

using Clock = std::chrono::steady_clock;

// Seconds of `count` runs of work (each after an untimed prepare), or a
// negative number when one failed.
double TimeRuns(const Work &work, const Work &prepare, int count) {
    if (!prepare) {
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i)
            if (!work()) return -1;
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
    double seconds = 0;
    for (int i = 0; i < count; ++i) {
        prepare();
        const auto start = Clock::now();
        if (!work()) return -1;
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    return seconds;
}

// Runs per timing so that one timing lasts at least minTime.
int RunsFor(const Work &work, const Work &prepare, double minTime) {
    const double once = TimeRuns(work, prepare, 1);  // also the warm-up
    if (once <= 0) return 1;
    return std::max(1, static_cast<int>(minTime / once + 0.999));
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Times each road against the peer, interleaved: one timing of ours, one of the
// peer, `reps` times; the rates are the medians.
void TimeCell(Cell *cell, const Options &options) {
    const double megabytes = static_cast<double>(cell->rawBytes) / 1e6;
    std::vector<double> peerRates;
    const int peerRuns = RunsFor(cell->peer, {}, options.minTime);
    for (Road &road : cell->roads) {
        if (!road.work) continue;
        const int runs = RunsFor(road.work, road.prepare, options.minTime);
        std::vector<double> rates;
        for (int rep = 0; rep < options.reps; ++rep) {
            const double ours = TimeRuns(road.work, road.prepare, runs);
            const double peer = TimeRuns(cell->peer, {}, peerRuns);
            if (ours <= 0) {
                road.failure = "failed while timed";
                break;
            }
            if (peer <= 0) {
                cell->peerFailed = true;
            } else {
                peerRates.push_back(megabytes * peerRuns / peer);
            }
            rates.push_back(megabytes * runs / ours);
        }
        road.rate = road.failure.empty() ? Median(rates) : 0;
    }
    cell->peerRate = cell->peerFailed ? 0 : Median(peerRates);
}

// ---- The table. ----

void PrintHeader() {
    std::printf("%-24s %-18s %-7s %10s %10s %7s\n", "image", "mode", "road", "ours MB/s", "peer MB/s", "ratio");
}

// Prints the cell's rows and collects the ratios of its roads.
void PrintCell(const Cell &cell, std::vector<double> *ratios) {
    for (const Road &road : cell.roads) {
        std::printf("%-24s %-18s %-7s ", cell.image.c_str(), cell.mode.c_str(), road.name.c_str());
        if (!road.failure.empty()) {
            std::printf("FAILED: %s\n", road.failure.c_str());
            continue;
        }
        if (cell.peerFailed || cell.peerRate <= 0) {
            std::printf("%10.1f %10s %7s\n", road.rate, "failed", "-");
            continue;
        }
        const double ratio = road.rate / cell.peerRate;
        ratios->push_back(ratio);
        std::printf("%10.1f %10.1f %7.2f\n", road.rate, cell.peerRate, ratio);
    }
    std::fflush(stdout);
}

// ---- Set-up. ----

// Where the timed roads put their temporary files: TMPDIR when the caller set
// it; otherwise a memory-backed folder, when the machine has one that takes
// files, is made TMPDIR for the temporary files of this process.
std::string ChooseTempFolder(bool timed) {
#ifndef _WIN32
    const char *variable = std::getenv("TMPDIR");
    const bool callerChose = variable != nullptr && *variable != '\0';
    const char *memoryBacked = "/dev/shm";
    std::error_code ignored;
    if (timed && !callerChose && std::filesystem::is_directory(memoryBacked, ignored) &&
        access(memoryBacked, W_OK | X_OK) == 0)
        setenv("TMPDIR", memoryBacked, 1);
#else
    (void)timed;
#endif
    return TempFolder().string();
}

bool ParseArguments(int argc, char **argv, Options *options) {
    if (const char *corpus = std::getenv("JLS_CORPUS")) options->folder = corpus;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--smoke") {
            options->smoke = true;
        } else if (argument == "--small") {
            options->small = true;
        } else if (argument == "--check") {
            options->time = false;
        } else if (argument == "--faults") {
            options->faults = true;
        } else if (argument == "--corpus" && hasValue) {
            options->folder = argv[++i];
        } else if (argument == "--digest" && hasValue) {
            options->digest = argv[++i];
        } else if (argument == "--filter" && hasValue) {
            options->filter = argv[++i];
        } else if (argument == "--reps" && hasValue) {
            options->reps = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--min-time" && hasValue) {
            options->minTime = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "jls_bench: unknown argument %s\n", argument.c_str());
            return false;
        }
    }
    if (options->faults && options->time) {
        std::fprintf(stderr, "jls_bench: --faults goes with --check\n");
        return false;
    }
    if (options->smoke) {
        options->reps = 1;
        options->minTime = 0;
    }
    return true;
}

std::vector<CorpusImage> Subjects(const Options &options) {
    std::vector<CorpusImage> subjects;
    if (options.smoke) {
        subjects.push_back({"smoke-grey8", MakeImage(64, 16, 1, 8, Pattern::NoisyGradient, 1)});
        subjects.push_back({"smoke-rgb8", MakeImage(32, 16, 3, 8, Pattern::NoisyGradient, 2)});
        return subjects;
    }
    if (options.folder.empty()) return subjects;
    subjects = jlsbench::ReadCorpus(options.folder);
    if (options.small)
        for (CorpusImage &subject : subjects) subject.image = Cropped(subject.image, 512);
    return subjects;
}

// The cells of an image, each with its "image mode" label, made only when run.
struct PlannedCell {
    std::string label;
    std::function<Cell()> make;
};

std::vector<PlannedCell> CellsOf(const CorpusImage &subject, bool faults) {
    std::vector<PlannedCell> cells;
    const std::vector<int> ilvs = subject.image.components == 3 ? std::vector<int>{0, 1, 2} : std::vector<int>{0};
    const Image *image = &subject.image;
    const std::string name = subject.name;
    for (int direction = 0; direction < 2; ++direction)
        for (int nearValue : {0, 3})
            for (int ilv : ilvs) {
                const std::string label = name + (direction == 0 ? " decode" : " encode") + " near" +
                                          std::to_string(nearValue) + " ilv" + std::to_string(ilv);
                cells.push_back({label, [=] {
                                     return direction == 0 ? DecodeCell(name, *image, ilv, nearValue, faults)
                                                           : EncodeCell(name, *image, ilv, nearValue, faults);
                                 }});
            }
    return cells;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (!ParseArguments(argc, argv, &options)) return 2;
    const std::vector<CorpusImage> subjects = Subjects(options);
    if (subjects.empty()) {
        std::fprintf(stderr, "jls_bench: no images: give --corpus DIR or JLS_CORPUS (made by make-corpus), or --smoke\n");
        return 2;
    }
    FILE *digest = options.digest.empty() ? nullptr : std::fopen(options.digest.c_str(), "w");
    if (!options.digest.empty() && digest == nullptr) {
        std::fprintf(stderr, "jls_bench: cannot write %s\n", options.digest.c_str());
        return 2;
    }
    const char *corpus = options.smoke ? "smoke" : options.small ? "small (512 x 512 crops)" : "full";
    const std::string temporary = ChooseTempFolder(options.time && !options.smoke);
    if (options.time)
        std::printf("jls_bench: %zu-bit build, %s corpus, every result checked, medians of %d interleaved timings, "
                    "temporary files in %s\n",
                    sizeof(void *) * 8, corpus, options.reps, temporary.c_str());
    else
        std::printf("jls_bench: %zu-bit build, %s corpus, checking every result\n", sizeof(void *) * 8, corpus);
    if (options.time) PrintHeader();
    std::vector<double> ratios;
    int failures = 0;
    for (const CorpusImage &subject : subjects) {
        for (const PlannedCell &planned : CellsOf(subject, options.faults)) {
            if (!options.filter.empty() && planned.label.find(options.filter) == std::string::npos) continue;
            Cell cell = planned.make();
            for (const Road &road : cell.roads) {
                if (digest != nullptr)
                    std::fprintf(digest, "%s %s %s %s\n", cell.image.c_str(), cell.mode.c_str(), road.name.c_str(),
                                 road.digest.c_str());
                if (!road.failure.empty()) {
                    ++failures;
                    if (!options.time)
                        std::printf("%s %s %s FAILED: %s\n", cell.image.c_str(), cell.mode.c_str(), road.name.c_str(),
                                    road.failure.c_str());
                }
            }
            if (!options.time) continue;
            TimeCell(&cell, options);
            PrintCell(cell, &ratios);
        }
    }
    if (digest != nullptr) std::fclose(digest);
    if (options.time && !ratios.empty()) {
        std::printf("worst ratio %.2f\nmedian ratio %.2f\n", *std::min_element(ratios.begin(), ratios.end()),
                    Median(ratios));
    }
    if (failures > 0) std::printf("%d road(s) FAILED their check\n", failures);
    return failures > 0 ? 1 : 0;
}
