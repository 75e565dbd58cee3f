// Whole-image benchmarks: every image of a corpus folder decoded and encoded by
// the filter, through memory (fltLoadBuffer, fltSaveBuffer) and through files
// (fltLoad into a toolkit bitmap, fltSave from the toolkit's callbacks), side by
// side with the peer library. Decoding runs on the peer's lossless stream of each
// interleave mode; encoding at NEAR 0 and 3. Each road is verified once before it
// is timed. The rate counter MB/s counts the raw pixels (1 or 2 bytes per sample).
//
//   jls_bench [--corpus DIR] [--smoke] [benchmark options]
// The folder may also come from JLS_CORPUS. --smoke times one tiny made-up image
// once, for a quick check that every road works.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "corpus.h"
#include "filter_roads.h"
#include "peer_codec.h"

using namespace jlstest;

namespace {

// ---- One image and what its benchmarks share. ----

struct Subject {
    std::string name;
    std::string imageClass;  // e.g. "photo rgb8": the first and last word of the name
    Image image;
};

// The corpus names its files kind-subject-layout (photo-autumn-rgb8); files
// without a kind of their own are photographs (astronaut-rgb8).
std::string ClassOf(const std::string &name) {
    const size_t first = name.find('-');
    const size_t last = name.rfind('-');
    if (first == std::string::npos) return name;
    const std::string kind = name.substr(0, first);
    const bool named = kind == "photo" || kind == "render" || kind == "graphic";
    return (named ? kind : std::string("photo")) + " " + name.substr(last + 1);
}

void CountRate(benchmark::State &state, size_t rawBytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rawBytes));
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(rawBytes) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// The image as the filter writes it: 8, 12 and 16-bit grey and 8-bit colour;
// other grey precisions go out as 16-bit samples of the same values.
Image AsFilterWrites(const Image &image) {
    Image copy = image;
    if (copy.components == 1 && copy.bits > 8 && copy.bits != 12) copy.bits = 16;
    return copy;
}

// ---- The peer's side, timed without the conversions of peer_codec.h. ----

struct PeerCoding {
    std::vector<uint8_t> pixels;  // in the peer's buffer order for the ILV
    std::vector<uint8_t> stream;
};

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
                    std::vector<uint8_t> &stream, size_t *written) {
    charls_jpegls_encoder *encoder = charls_jpegls_encoder_create();
    const charls_frame_info frame{image.width, image.height, image.bits, image.components};
    bool ok = encoder != nullptr &&
              charls_jpegls_encoder_set_frame_info(encoder, &frame) == charls::jpegls_errc::success &&
              charls_jpegls_encoder_set_interleave_mode(encoder, static_cast<charls::interleave_mode>(ilv)) ==
                  charls::jpegls_errc::success &&
              charls_jpegls_encoder_set_near_lossless(encoder, nearValue) == charls::jpegls_errc::success &&
              charls_jpegls_encoder_set_destination_buffer(encoder, stream.data(), stream.size()) ==
                  charls::jpegls_errc::success &&
              charls_jpegls_encoder_encode_from_buffer(encoder, pixels.data(), pixels.size(), 0) ==
                  charls::jpegls_errc::success &&
              charls_jpegls_encoder_get_bytes_written(encoder, written) == charls::jpegls_errc::success;
    charls_jpegls_encoder_destroy(encoder);
    return ok;
}

// ---- Registration. ----

using Body = std::function<void(benchmark::State &)>;

void Register(const std::string &name, size_t rawBytes, Body body, bool smoke) {
    auto *benchmark = benchmark::RegisterBenchmark(name.c_str(), [rawBytes, body](benchmark::State &state) {
        body(state);
        CountRate(state, rawBytes);
    });
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
    if (smoke) benchmark->Iterations(1);
}

void RegisterFailure(const std::string &name, const std::string &why) {
    benchmark::RegisterBenchmark(name.c_str(), [why](benchmark::State &state) {
        state.SkipWithError(why.c_str());
        for (auto _ : state) {
        }
    })->Iterations(1);
}

// Decoding the peer's lossless stream of one interleave mode.
void RegisterDecoding(const std::shared_ptr<const Subject> &subject, int ilv, bool smoke) {
    const Image &image = subject->image;
    const std::string base = "decode/" + subject->name + "/ilv" + std::to_string(ilv) + "/";
    std::string error;
    PeerOptions options;
    options.ilv = ilv;
    auto stream = std::make_shared<const std::vector<uint8_t>>(PeerEncode(image, options, &error));
    if (stream->empty()) {
        RegisterFailure(base + "peer", error);
        return;
    }
    const StreamShape shape{image.width, image.height, image.components, image.bits, ilv};
    const size_t raw = image.rawBytes();

    // Memory road.
    const DecodedRows once = LoadFromMemory(stream->data(), stream->size(), shape, image.bits == 12 ? 16 : 8);
    if (once.status != StatusSuccess || MaxDifference(RowsToImage(once, shape), image) != 0) {
        RegisterFailure(base + "ours-memory", "fltLoadBuffer does not give the image back (status " +
                                                  std::to_string(once.status) + ")");
    } else {
        Register(base + "ours-memory", raw, [stream, shape, size = once.rows.size()](benchmark::State &state) {
            std::vector<uint8_t> rows(size);
            for (auto _ : state) {
                const int32_t status = fltLoadBuffer(stream->data(), static_cast<uint32_t>(stream->size()),
                                                     rows.data(), 0, 0, 0, 16, 0, 0);
                if (status != StatusSuccess) state.SkipWithError("fltLoadBuffer failed");
                benchmark::DoNotOptimize(rows.data());
            }
        }, smoke);
    }

    // File road: a file written once, a bitmap made once, rows copied into it.
    auto file = std::make_shared<TempFile>("bench");
    Image fromFile;
    if (!file->write(*stream) || LoadFileAsReported(file->path(), shape, &fromFile).status != StatusSuccess ||
        MaxDifference(fromFile, image) != 0) {
        RegisterFailure(base + "ours-file", "fltLoad does not give the image back");
    } else {
        Register(base + "ours-file", raw, [file, shape](benchmark::State &state) {
            LoadTarget target{};
            target.lineBytes = static_cast<uint32_t>(LoadedRowBytes(shape, FileLoadPacks(shape)));
            target.failAtRow = -1;
            if (HostCreateBitmap(&target.bitmap, static_cast<int32_t>(sizeof(BitmapRecord)), 1,
                                 static_cast<int32_t>(shape.width), static_cast<int32_t>(shape.height),
                                 ReportedBitsPerPixel(shape), 0, 0, 0, 0, 0) != 1) {
                state.SkipWithError("no bitmap");
                return;
            }
            const std::u16string name = Utf16Name(file->path());
            LoadRecord record{};
            record.fileName = name.c_str();
            record.bitmap = &target.bitmap;
            record.rowCallback = CopyRowIntoBitmap;
            for (auto _ : state) {
                target.nextRow = 0;
                if (fltLoad(&record) != StatusSuccess) state.SkipWithError("fltLoad failed");
            }
            HostFreeBitmap(&target.bitmap);
        }, smoke);
    }

    // The peer.
    Register(base + "peer", raw, [stream, raw](benchmark::State &state) {
        std::vector<uint8_t> pixels(raw);
        for (auto _ : state) {
            if (!PeerDecodeOnce(*stream, pixels)) state.SkipWithError("peer decode failed");
            benchmark::DoNotOptimize(pixels.data());
        }
    }, smoke);
}

// Encoding at one NEAR and interleave mode.
void RegisterEncoding(const std::shared_ptr<const Subject> &subject, int ilv, int nearValue, bool smoke) {
    const std::string base = "encode/" + subject->name + "/near" + std::to_string(nearValue) + "/ilv" +
                             std::to_string(ilv) + "/";
    auto ours = std::make_shared<const Image>(AsFilterWrites(subject->image));
    const size_t raw = subject->image.rawBytes();
    const bool packed = SaveBitsPerPixel(*ours) == 12;
    auto rows = std::make_shared<const std::vector<uint8_t>>(ToFilterRows(*ours, packed));

    // Memory road: the stream must decode in the peer within NEAR of the image.
    const EncodedStream once = SaveToMemory(*ours, ilv, nearValue);
    Image peerView;
    std::string error;
    if (once.status != StatusSuccess || !PeerDecode(once.bytes, &peerView, &error) ||
        MaxDifference(peerView, *ours) > nearValue || MaxDifference(peerView, *ours) < 0) {
        RegisterFailure(base + "ours-memory", "fltSaveBuffer's stream does not decode to the image (status " +
                                                  std::to_string(once.status) + ") " + error);
    } else {
        Register(base + "ours-memory", raw, [ours, rows, ilv, nearValue](benchmark::State &state) {
            std::vector<uint8_t> work(rows->size());
            std::vector<uint8_t> output(JlsSaveBufferOutputBytes(ours->width, ours->height, SaveBitsPerPixel(*ours)));
            const std::vector<uint8_t> header =
                BitmapInfoHeader(static_cast<int32_t>(ours->width), static_cast<int32_t>(ours->height),
                                 static_cast<uint16_t>(SaveBitsPerPixel(*ours)));
            for (auto _ : state) {
                // The pixel rows are the call's working memory: a fresh copy each time.
                state.PauseTiming();
                std::memcpy(work.data(), rows->data(), rows->size());
                state.ResumeTiming();
                int32_t length = 0;
                if (fltSaveBuffer(work.data(), header.data(), output.data(), &length, nearValue, 0,
                                  FormatCodeOfIlv(ilv), 0, 0) != StatusSuccess)
                    state.SkipWithError("fltSaveBuffer failed");
                benchmark::DoNotOptimize(output.data());
            }
        }, smoke);
    }

    // File road: the same bytes in the file.
    auto file = std::make_shared<TempFile>("bench");
    if (once.status != StatusSuccess || SaveToFile(file->path(), *ours, ilv, nearValue).status != StatusSuccess ||
        file->read() != once.bytes) {
        RegisterFailure(base + "ours-file", "fltSave does not write what fltSaveBuffer writes");
    } else {
        Register(base + "ours-file", raw, [ours, rows, file, ilv, nearValue](benchmark::State &state) {
            std::vector<uint8_t> block(rows->size());
            for (auto _ : state) {
                if (SaveToFileFromRows(file->path(), *ours, rows->data(), block.data(), ilv, nearValue).status !=
                    StatusSuccess)
                    state.SkipWithError("fltSave failed");
            }
        }, smoke);
    }

    // The peer, at the image's own precision.
    const Image &image = subject->image;
    auto coding = std::make_shared<PeerCoding>();
    coding->pixels = detail::PeerBuffer(image, ilv);
    coding->stream.resize(coding->pixels.size() * 2 + 65536);
    Register(base + "peer", raw, [subject, coding, ilv, nearValue](benchmark::State &state) {
        for (auto _ : state) {
            size_t written = 0;
            if (!PeerEncodeOnce(subject->image, ilv, nearValue, coding->pixels, coding->stream, &written))
                state.SkipWithError("peer encode failed");
            benchmark::DoNotOptimize(coding->stream.data());
        }
    }, smoke);
}

void RegisterSubject(const std::shared_ptr<const Subject> &subject, bool smoke) {
    const std::vector<int> ilvs = subject->image.components == 3 ? std::vector<int>{0, 1, 2} : std::vector<int>{0};
    for (int ilv : ilvs) RegisterDecoding(subject, ilv, smoke);
    for (int nearValue : {0, 3})
        for (int ilv : ilvs) RegisterEncoding(subject, ilv, nearValue, smoke);
}

// ---- The summary table: MB/s per image and per image class. ----

class TableReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that logs stay plain text.
    TableReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

    // With repetitions the median stands for a benchmark, else its one run.
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) continue;
            const auto rate = run.counters.find("MB/s");
            if (rate == run.counters.end()) continue;
            const std::string &name = run.run_name.function_name;
            if (median) medians_.insert(name);
            if (median || medians_.count(name) == 0) rates_[name] = rate->second.value;
        }
    }

    // name = "<direction>/<image>/<mode...>/<road>"
    void PrintTable(const std::map<std::string, std::string> &classes) const {
        struct Row {
            std::map<std::string, double> byRoad;
        };
        std::map<std::string, Row> rows;                                 // "<direction>/<image>/<mode>"
        std::map<std::string, std::map<std::string, std::vector<double>>> byClass;  // class+mode -> road -> rates
        for (const auto &[name, rate] : rates_) {
            const size_t cut = name.rfind('/');
            const std::string key = name.substr(0, cut);
            const std::string road = name.substr(cut + 1);
            rows[key].byRoad[road] = rate;
            const size_t first = key.find('/');
            const size_t second = key.find('/', first + 1);
            const std::string image = key.substr(first + 1, second - first - 1);
            const auto found = classes.find(image);
            const std::string classKey = key.substr(0, first) + "/" + (found != classes.end() ? found->second : image) +
                                         "/" + key.substr(second + 1);
            byClass[classKey][road].push_back(rate);
        }
        const char *roads[] = {"ours-memory", "ours-file", "peer"};
        auto printRow = [&](const std::string &label, const std::map<std::string, double> &values) {
            std::printf("%-58s", label.c_str());
            for (const char *road : roads) {
                const auto found = values.find(road);
                if (found != values.end())
                    std::printf(" %12.1f", found->second);
                else
                    std::printf(" %12s", "-");
            }
            const auto ours = values.find("ours-memory");
            const auto peer = values.find("peer");
            if (ours != values.end() && peer != values.end() && peer->second > 0)
                std::printf(" %10.2f", ours->second / peer->second);
            std::printf("\n");
        };
        std::printf("\nMB/s of raw pixels (higher is better); ratio = ours-memory / peer\n");
        std::printf("%-58s %12s %12s %12s %10s\n", "image / mode", "ours-memory", "ours-file", "peer", "ratio");
        for (const auto &[key, row] : rows) printRow(key, row.byRoad);
        std::printf("\nBy image class (geometric mean of the images' MB/s)\n");
        std::printf("%-58s %12s %12s %12s %10s\n", "class / mode", "ours-memory", "ours-file", "peer", "ratio");
        for (const auto &[key, perRoad] : byClass) {
            std::map<std::string, double> means;
            for (const auto &[road, values] : perRoad) {
                double logSum = 0;
                for (double value : values) logSum += std::log(value);
                means[road] = std::exp(logSum / static_cast<double>(values.size()));
            }
            printRow(key, means);
        }
    }

private:
    std::map<std::string, double> rates_;
    std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char **argv) {
    std::string folder = std::getenv("JLS_CORPUS") != nullptr ? std::getenv("JLS_CORPUS") : "";
    bool smoke = false;
    std::vector<char *> passOn{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
        } else if (std::strcmp(argv[i], "--corpus") == 0 && i + 1 < argc) {
            folder = argv[++i];
        } else {
            passOn.push_back(argv[i]);
        }
    }
    std::vector<std::shared_ptr<const Subject>> subjects;
    if (smoke) {
        subjects.push_back(std::make_shared<const Subject>(
            Subject{"smoke-grey8", "smoke grey8", MakeImage(64, 16, 1, 8, Pattern::NoisyGradient, 1)}));
        subjects.push_back(std::make_shared<const Subject>(
            Subject{"smoke-rgb8", "smoke rgb8", MakeImage(32, 16, 3, 8, Pattern::NoisyGradient, 2)}));
    } else if (!folder.empty()) {
        for (jlsbench::CorpusImage &entry : jlsbench::ReadCorpus(folder))
            subjects.push_back(std::make_shared<const Subject>(Subject{entry.name, ClassOf(entry.name), std::move(entry.image)}));
    }
    std::map<std::string, std::string> classes;
    for (const auto &subject : subjects) {
        classes[subject->name] = subject->imageClass;
        RegisterSubject(subject, smoke);
    }
    int passCount = static_cast<int>(passOn.size());
    benchmark::Initialize(&passCount, passOn.data());
    if (subjects.empty()) {
        std::fprintf(stderr, "jls_bench: no images: give --corpus DIR or JLS_CORPUS (made by make-corpus), or --smoke\n");
        return 2;
    }
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintTable(classes);
    benchmark::Shutdown();
    return 0;
}
