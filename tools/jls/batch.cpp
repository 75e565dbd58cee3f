/*
 * Runs the jls commands over their input files and turns the outcomes into one exit status.
 * Decoding, encoding and checking each build a list of jobs and a work function. RunSingle runs
 * one job on the calling thread and passes on the exit status of its error, while RunMany shares
 * the list among threads through an atomic index and returns ExitFailed when a job failed.
 * Describing files uses neither: it takes the inputs in order on the calling thread.
 */
#include "batch.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "file_io.h"
#include "tool_error.h"

namespace jls {
namespace {

struct Job {
    std::string input;
    std::string output;
};

// The work on one job; throws ToolError on failure.
using Work = std::function<FileResult(const Job &job, Progress *rows)>;

// Workers change the counters only while holding lock; RunMany reads them without it, which is
// sound only after the threads are joined.
struct Totals {
    std::mutex lock;
    uint64_t done = 0, failed = 0, bytesIn = 0, bytesOut = 0;
};

// Counts in decimal megabytes: 45200000 bytes give "45.2 MB".
std::string Megabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    return text;
}

// "jls: encoded 12 files (1 failed): 45.2 MB in, 20.1 MB out, ratio 2.25, 1.23 s, 36.7 MB/s"
// The ratio and the rate count the image side: the input of an encode, the
// output of a decode.
std::string Summary(const char *verb, const Totals &totals, size_t files, double seconds, bool imageIsInput) {
    const uint64_t image = imageIsInput ? totals.bytesIn : totals.bytesOut;
    const uint64_t coded = imageIsInput ? totals.bytesOut : totals.bytesIn;
    char text[256];
    // Both divisions are guarded: with no coded bytes, as when every job failed, the ratio prints
    // as 0.00, and a zero duration gives a rate of 0.0.
    std::snprintf(text, sizeof text, "jls: %s %zu file%s (%llu failed): %s in, %s out, ratio %.2f, %.2f s, %.1f MB/s",
                  verb, files, files == 1 ? "" : "s", static_cast<unsigned long long>(totals.failed),
                  Megabytes(totals.bytesIn).c_str(), Megabytes(totals.bytesOut).c_str(),
                  coded == 0 ? 0.0 : double(image) / double(coded), seconds,
                  seconds > 0 ? double(std::max(image, coded)) / 1e6 / seconds : 0.0);
    return text;
}

// One job with the exit status of its error; rows progress on a terminal.
int RunSingle(const Job &job, const BatchSettings &settings, const Work &work, const char *verb, bool imageIsInput) {
    const auto start = std::chrono::steady_clock::now();
    Progress rows(Progress::StderrIsTerminal() && !settings.quiet);
    Totals totals;
    try {
        const FileResult result = work(job, &rows);
        totals.bytesIn = result.bytesIn;
        totals.bytesOut = result.bytesOut;
    } catch (const ToolError &error) {
        // Cleared on the failure path too, before the message goes to the same terminal.
        rows.Clear();
        std::fprintf(stderr, "jls: %s\n", error.what());
        return error.exitStatus;
    }
    rows.Clear();
    // A single job gives its summary only when verbose, whereas RunMany gives one unless quiet.
    if (settings.verbose && !settings.quiet) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "%s\n", Summary(verb, totals, 1, seconds, imageIsInput).c_str());
    }
    return ExitSuccess;
}

void Worker(const std::vector<Job> &jobs, std::atomic<size_t> &next, const Work &work, Totals &totals,
            Progress &progress) {
    // The atomic increment hands each index to exactly one worker, so no job runs twice. A worker
    // stops at its first index past the end; with 3 jobs and 2 workers, next finishes at 5.
    for (size_t i = next++; i < jobs.size(); i = next++) {
        try {
            // No row progress here, since the workers share one display that counts whole files.
            const FileResult result = work(jobs[i], nullptr);
            std::lock_guard<std::mutex> guard(totals.lock);
            ++totals.done;
            totals.bytesIn += result.bytesIn;
            totals.bytesOut += result.bytesOut;
            progress.Add(1, result.bytesIn);
        } catch (const ToolError &error) {
            {
                // The inner block releases the lock before printing, so a slow terminal does not
                // hold up workers that are adding their results.
                std::lock_guard<std::mutex> guard(totals.lock);
                ++totals.failed;
            }
            progress.Print(std::string("jls: ") + error.what());
            progress.Add(1, 0);
        }
    }
}

// Every job on the workers; exit 1 when any failed.
int RunMany(const std::vector<Job> &jobs, const BatchSettings &settings, const Work &work, const char *verb,
            bool imageIsInput) {
    const auto start = std::chrono::steady_clock::now();
    Progress progress(Progress::StderrIsTerminal() && !settings.quiet);
    progress.Start(jobs.size(), "files");
    Totals totals;
    std::atomic<size_t> next{0};
    // The calling thread is one of the workers, so the loop below starts at 1: 8 workers and 3
    // files give a count of 3 and start 2 threads. With a count of 0 the call to Worker below
    // still takes whatever jobs there are.
    const unsigned count = unsigned(std::min<size_t>(settings.workers, jobs.size()));
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < count; ++i) {
        threads.emplace_back(Worker, std::cref(jobs), std::ref(next), std::cref(work), std::ref(totals),
                             std::ref(progress));
    }
    Worker(jobs, next, work, totals, progress);
    // The threads hold references to this function's locals and to work, so they must all end
    // before the totals are read or the function returns.
    for (std::thread &thread : threads) thread.join();
    progress.Clear();
    if (!settings.quiet) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "%s\n", Summary(verb, totals, jobs.size(), seconds, imageIsInput).c_str());
    }
    return totals.failed == 0 ? ExitSuccess : ExitFailed;
}

[[noreturn]] void UsageError(const std::string &message) { Fail(ExitUsage, "", message + " (see jls --help)"); }

// The jobs of a command that writes: IN OUT, or INPUT... -o DIR. Outputs named
// twice in one batch would overwrite each other: the later inputs fail.
std::vector<Job> WritingJobs(const BatchSettings &settings, const std::function<std::string(const std::string &)> &name) {
    std::vector<Job> jobs;
    // Without a folder the result is exactly one job, which lets the callers take jobs[0]
    // unchecked.
    if (settings.folder.empty()) {
        if (settings.files.size() != 2) {
            UsageError("give IN OUT, or several inputs with -o DIR (got " + std::to_string(settings.files.size()) +
                       " file name(s))");
        }
        jobs.push_back({settings.files[0], settings.files[1]});
        return jobs;
    }
    std::error_code error;
    // The error of this call is not examined; the is_directory test that follows decides, whether
    // the folder was there before or has just been made.
    std::filesystem::create_directories(NameFromArgument(settings.folder).path, error);
    if (!std::filesystem::is_directory(NameFromArgument(settings.folder).path, error)) {
        Fail(ExitUsage, settings.folder, "is not a folder and cannot be made one");
    }
    for (const std::string &input : settings.files) jobs.push_back({input, name(input)});
    return jobs;
}

// Wraps work so that each input whose output name occurs more than once fails before anything is
// written, the first one included: two jobs for out/a.jls both fail. Names are compared as exact
// strings. The set is filled before the workers start and only read afterwards, so it needs no
// lock, and copies of the returned function share it.
Work Twice(const std::vector<Job> &jobs, Work work) {
    auto counts = std::make_shared<std::multiset<std::string>>();
    for (const Job &job : jobs) counts->insert(job.output);
    return [counts, work](const Job &job, Progress *rows) {
        if (counts->count(job.output) > 1) {
            Fail(ExitFailed, job.input, "its output " + job.output + " would be written by another input too");
        }
        return work(job, rows);
    };
}

}  // namespace

int RunInfo(const BatchSettings &settings, bool json) {
    int status = ExitSuccess;
    for (const std::string &input : settings.files) {
        try {
            std::fputs(DescribeFile(input, json).c_str(), stdout);
            if (json) std::fputc('\n', stdout);
        } catch (const ToolError &error) {
            if (json) {
                std::string reason = error.what();
                // Drops a leading "input: " from the message, because DescribeFailure is given the
                // input separately; for "a.jls" that is 7 characters.
                if (reason.compare(0, input.size() + 2, input + ": ") == 0) reason = reason.substr(input.size() + 2);
                std::printf("%s\n", DescribeFailure(input, reason).c_str());
            }
            std::fprintf(stderr, "jls: %s\n", error.what());
            // One file keeps its error's own status, several give ExitFailed, and a later success
            // does not reset it.
            status = settings.files.size() == 1 ? error.exitStatus : ExitFailed;
        }
        // Compares addresses rather than names, so an input listed twice is not mistaken for the
        // last one.
        if (!json && settings.files.size() > 1 && &input != &settings.files.back()) std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    return status;
}

int RunCheck(const BatchSettings &settings) {
    std::vector<Job> jobs;
    for (const std::string &input : settings.files) jobs.push_back({input, ""});
    std::mutex printLock;
    const Work work = [&](const Job &job, Progress *rows) {
        const FileResult result = CheckFile(job.input, rows);
        if (!settings.quiet) {
            // Workers run this concurrently; the lock keeps each line together with its flush.
            std::lock_guard<std::mutex> guard(printLock);
            std::printf("%s: ok\n", job.input.c_str());
            std::fflush(stdout);
        }
        return result;
    };
    if (jobs.size() == 1) {
        const int status = RunSingle(jobs[0], settings, work, "checked", false);
        // Any failure becomes ExitFailed, so one file and many report alike.
        return status == ExitSuccess ? status : ExitFailed;
    }
    // Not wrapped in Twice: these jobs all carry the same output string and would all be refused.
    return RunMany(jobs, settings, work, "checked", false);
}

int RunDecode(const BatchSettings &settings, const DecodeOptions &options) {
    const std::vector<Job> jobs = WritingJobs(settings, [&](const std::string &input) {
        return OutputInFolder(settings.folder, input, DecodedExtension(input, options.to));
    });
    const Work work = [&](const Job &job, Progress *rows) { return DecodeFile(job.input, job.output, options, rows); };
    // The folder decides, not the number of inputs: one input with a folder still goes through
    // RunMany, and its failure gives ExitFailed.
    if (settings.folder.empty()) return RunSingle(jobs[0], settings, work, "decoded", false);
    return RunMany(jobs, settings, Twice(jobs, work), "decoded", false);
}

int RunEncode(const BatchSettings &settings, const EncodeOptions &options) {
    const std::vector<Job> jobs = WritingJobs(settings, [&](const std::string &input) {
        return OutputInFolder(settings.folder, input, ".jls");
    });
    // Captures options by reference, which holds because both runners finish all work before they
    // return.
    const Work work = [&](const Job &job, Progress *rows) { return EncodeFile(job.input, job.output, options, rows); };
    if (settings.folder.empty()) return RunSingle(jobs[0], settings, work, "encoded", true);
    return RunMany(jobs, settings, Twice(jobs, work), "encoded", true);
}

}  // namespace jls
