// Several threads loading and saving at once through every road: the memory
// save and load, the file save, the information query and the file load on
// both delivery roads (direct and through the work bitmap). Each call keeps
// everything it needs in its own records, so every thread gets exactly its own
// image back.
#include <gtest/gtest.h>

#include <jlsfilter/jlsfilter.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "load_support.h"
#include "support/temp_dir.h"
#include "tavkern_controls.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One thread's image and the records its calls use. The toolkit's callbacks
// carry no pointer to it: they find it from the bitmap record they are given,
// which is the first member.
struct Job {
    BitmapRecord bitmap;  // the image to save, then the target of the file load
    BitmapRecord prepared;
    int32_t width = 0, height = 0, bitsPerPixel = 0, formatCode = 0;
    uint32_t stride = 0;
    Bytes rows;       // the image: stride bytes a row
    Bytes delivered;  // rows handed to the row callback
    Bytes block;
    std::string path;
};
static_assert(offsetof(Job, bitmap) == 0, "callbacks find the job from its bitmap");

Job *JobOf(BitmapRecord *bitmap) { return reinterpret_cast<Job *>(bitmap); }

int32_t JLS_STDCALL Prepare(BitmapRecord *source, BitmapRecord **prepared, int32_t, uint32_t *, uint8_t **block,
                            int32_t, int32_t, int32_t, int32_t *) {
    Job *job = JobOf(source);
    job->prepared = job->bitmap;
    job->prepared.bytesPerRow = static_cast<int32_t>(job->stride);
    job->block.assign(job->rows.size(), 0);
    *prepared = &job->prepared;
    *block = job->block.data();
    return 1;
}

int32_t JLS_STDCALL GetRows(BitmapRecord *source, BitmapRecord *, uint8_t *destination, int32_t first,
                            int32_t count, uint32_t, int32_t, int32_t, int32_t) {
    const Job *job = JobOf(source);
    std::memcpy(destination, job->rows.data() + job->stride * static_cast<size_t>(first),
                job->stride * static_cast<size_t>(count));
    return 1;
}

int32_t JLS_STDCALL Release(BitmapRecord *, BitmapRecord **prepared, uint32_t *, uint8_t **block, int32_t *) {
    *prepared = nullptr;
    *block = nullptr;
    return 1;
}

int32_t JLS_STDCALL KeepRow(int32_t, BitmapRecord *bitmap, uint8_t *bytes, int32_t, int32_t, int32_t, int32_t) {
    Job *job = JobOf(bitmap);
    job->delivered.insert(job->delivered.end(), bytes, bytes + job->stride);
    return 1;
}

std::u16string Wide(const std::string &narrow) { return std::u16string(narrow.begin(), narrow.end()); }

int32_t SaveFile(Job *job) {
    job->bitmap = BitmapRecord{};
    job->bitmap.width = job->width;
    job->bitmap.height = job->height;
    job->bitmap.bitsPerPixel = job->bitsPerPixel;
    const std::u16string name = Wide(job->path);
    SaveRecord record{};
    record.fileName = name.c_str();
    record.bitmap = &job->bitmap;
    record.bitsPerPixel = job->bitsPerPixel;
    record.formatCode = job->formatCode;
    record.prepareImage = Prepare;
    record.getRows = GetRows;
    record.releaseImage = Release;
    return fltSave(&record);
}

// The file load into a target of targetBits bits a pixel whose rows are the
// image's stride long: 24 bits takes the direct road, others the work bitmap.
int32_t LoadFile(Job *job, int32_t targetBits) {
    job->bitmap = BitmapRecord{};
    job->bitmap.width = job->width;
    job->bitmap.height = job->height;
    job->bitmap.bitsPerPixel = targetBits;
    job->bitmap.bytesPerRow = static_cast<int32_t>(job->stride);
    job->delivered.clear();
    const std::u16string name = Wide(job->path);
    LoadRecord record{};
    record.fileName = name.c_str();
    record.bitmap = &job->bitmap;
    record.rowCallback = KeepRow;
    const int32_t status = fltLoad(&record);
    HostFreeBitmap(&job->bitmap);  // drops the palette an 8-bit target gets
    return status;
}

int32_t QueryInfo(const Job &job, FileInfoRecord *info) {
    const std::u16string name = Wide(job.path);
    return loadtest::QueryFileInfo(name.c_str(), info);
}

Bytes SaveMemory(Job *job) {
    uint8_t header[40] = {};
    const uint16_t bitCount = static_cast<uint16_t>(job->bitsPerPixel);
    std::memcpy(header + 4, &job->width, 4);
    std::memcpy(header + 8, &job->height, 4);
    std::memcpy(header + 14, &bitCount, 2);
    Bytes pixels = job->rows;  // working memory of the call
    Bytes out(JlsSaveBufferOutputBytes(static_cast<uint32_t>(job->width), static_cast<uint32_t>(job->height),
                                       job->bitsPerPixel) + 4096);
    int32_t length = 0;
    const int32_t status = fltSaveBuffer(pixels.data(), header, out.data(), &length, 0, 0, job->formatCode, 0, 0);
    out.resize(status == StatusSuccess ? static_cast<size_t>(length) : 0);
    return out;
}

// Every road once for the job's image; the first difference is reported.
std::string RunEveryRoad(Job *job) {
    const Bytes stream = SaveMemory(job);
    if (stream.empty()) return "memory save";
    Bytes pixels(job->rows.size(), 0);
    if (fltLoadBuffer(stream.data(), static_cast<uint32_t>(stream.size()), pixels.data(), 0, 0, 0, 0, 0, 0) !=
            StatusSuccess ||
        pixels != job->rows)
        return "memory load";
    if (SaveFile(job) != StatusSuccess || jlstest::ReadFileBytes(job->path) != stream) return "file save";
    FileInfoRecord info{};
    if (QueryInfo(*job, &info) != StatusSuccess || info.width != job->width || info.height != job->height)
        return "information query";
    const int32_t workBits = job->bitsPerPixel == 24 ? 32 : 8;
    for (const int32_t targetBits : {24, workBits})
        if (LoadFile(job, targetBits) != StatusSuccess || job->delivered != job->rows)
            return "file load into " + std::to_string(targetBits) + " bits";
    return "";
}

Job MakeJob(uint32_t seed) {
    std::mt19937 rng(seed);
    Job job;
    job.width = 20 + static_cast<int32_t>(seed % 7) * 9;
    job.height = 30 + static_cast<int32_t>(seed % 5) * 11;
    job.bitsPerPixel = seed % 2 == 0 ? 8 : 24;
    const int32_t formats[3] = {FormatJlsNonInterleaved, FormatJlsLineInterleaved, FormatJlsSampleInterleaved};
    job.formatCode = formats[seed / 2 % 3];
    if (seed == 1) {
        // Colour, non-interleaved, and coded to enough bytes that the loads
        // decode its scans on threads of their own.
        job.width = 240;
        job.height = 160;
    }
    const uint32_t pixelBytes = static_cast<uint32_t>(job.bitsPerPixel) / 8;
    job.stride = (pixelBytes * static_cast<uint32_t>(job.width) + 3) / 4 * 4;
    job.rows.assign(static_cast<size_t>(job.stride) * static_cast<size_t>(job.height), 0);
    // Smooth areas with noise, so that runs and regular codes both occur.
    for (int32_t y = 0; y < job.height; ++y)
        for (uint32_t i = 0; i < pixelBytes * static_cast<uint32_t>(job.width); ++i)
            job.rows[static_cast<size_t>(y) * job.stride + i] =
                static_cast<uint8_t>((y / 4 * 16 + i / 8 * 8 + (rng() % 4 == 0 ? rng() % 32 : 0)) & 0xFF);
    job.path = jlstest::TempPath("reentrancy-" + std::to_string(seed));
    return job;
}

}  // namespace

TEST(Reentrancy, ThreadsLoadAndSaveThroughEveryRoadAtOnce) {
    constexpr uint32_t kThreads = 8;
    constexpr int kRounds = 12;
    TavkernResetControls();
    std::vector<Job> jobs;
    for (uint32_t t = 0; t < kThreads; ++t) jobs.push_back(MakeJob(t));
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&jobs, &failures, t] {
            for (int round = 0; round < kRounds && failures[t].empty(); ++round) failures[t] = RunEveryRoad(&jobs[t]);
        });
    for (std::thread &thread : threads) thread.join();
    for (uint32_t t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t << " (" << jobs[t].bitsPerPixel << " bits, format "
                                   << jobs[t].formatCode << ")";
        std::remove(jobs[t].path.c_str());
    }
    EXPECT_EQ(TavkernBlocksHeld(), 0);
    EXPECT_EQ(TavkernBitmapsHeld(), 0);
    EXPECT_EQ(TavkernFilesOpen(), 0);
}
