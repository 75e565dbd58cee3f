#include "cleanup_on_signal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>
#include <string>

#ifdef _WIN32
#include <io.h>

#include <cstdio>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace jls {
namespace {

// The handler may only call async-signal-safe functions, so the names live in
// fixed storage and a slot's state says whether its name is complete.
constexpr int SlotCount = 128;
constexpr size_t NameBytes = 4096;

enum SlotState : int { Free = 0, Claimed = 1, Armed = 2 };

struct Slot {
    std::atomic<int> state{Free};
#ifdef _WIN32
    wchar_t name[NameBytes];
#else
    char name[NameBytes];
#endif
};

Slot slots[SlotCount];

void RemoveArmed() {
    for (Slot &slot : slots) {
        if (slot.state.load(std::memory_order_acquire) != Armed) continue;
#ifdef _WIN32
        _wremove(slot.name);
#else
        unlink(slot.name);
#endif
    }
}

#ifdef _WIN32
const int CaughtSignals[] = {SIGINT, SIGTERM, SIGBREAK, SIGABRT};

void OnSignal(int signalNumber) {
    RemoveArmed();
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void Install(int signalNumber) { std::signal(signalNumber, OnSignal); }
#else
// Every signal whose default action ends the process and that a program may
// catch. SIGPIPE is among them: a closed pipe must not leave a half-written
// file next to the output.
const int CaughtSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,
                             SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM, SIGXCPU, SIGXFSZ,
                             SIGVTALRM, SIGPROF, SIGSYS};

void OnSignal(int signalNumber) {
    const int savedErrno = errno;
    RemoveArmed();
    // The signal's own action then ends the program with the status a caller
    // expects from it.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(signalNumber, &plain, nullptr);
    raise(signalNumber);
    errno = savedErrno;
}

void Install(int signalNumber) {
    struct sigaction current {};
    // A signal ignored when the program started (nohup, a parent ignoring
    // SIGPIPE) stays ignored, and one that already has a handler (a
    // sanitizer's, for the fault signals) keeps it.
    if (sigaction(signalNumber, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(signalNumber, &action, nullptr);
}
#endif

}  // namespace

void InstallSignalCleanup() {
    for (int signalNumber : CaughtSignals) Install(signalNumber);
}

int ArmForRemoval(const std::filesystem::path &path) {
    const auto &native = path.native();
    if (native.size() + 1 > NameBytes) return 0;
    for (int i = 0; i < SlotCount; ++i) {
        int expected = Free;
        if (!slots[i].state.compare_exchange_strong(expected, Claimed)) continue;
        std::memcpy(slots[i].name, native.c_str(), (native.size() + 1) * sizeof native[0]);
        slots[i].state.store(Armed, std::memory_order_release);
        return i + 1;
    }
    return 0;
}

void Disarm(int slot) {
    if (slot <= 0 || slot > SlotCount) return;
    slots[slot - 1].state.store(Free, std::memory_order_release);
}

// Creates a fresh file "<folder>/<stem>-<random>" and arms it for removal on a
// signal, with signals held back in between so that no signal can come
// between the two. Answers the descriptor; -1 with errno set on failure.
int CreateArmedFile(const std::filesystem::path &folder, const std::u8string &stem, std::filesystem::path &created,
                int &slot) {
    std::random_device entropy;
#ifndef _WIN32
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
#endif
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        const std::string suffix = std::to_string(entropy() % 100000000u);
        created = folder / (stem + std::u8string(suffix.begin(), suffix.end()));
#ifdef _WIN32
        fd = _wopen(created.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        fd = ::open(created.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
#endif
        if (fd < 0 && errno != EEXIST) break;
    }
    const int saved = errno;
    if (fd >= 0) slot = ArmForRemoval(created);
#ifndef _WIN32
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
    errno = saved;
    return fd;
}

}  // namespace jls
