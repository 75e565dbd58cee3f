// Checks the filter DLL the way the toolkit meets it: loaded with LoadLibrary,
// its five entry points found by their undecorated names, each called with
// arguments its checks refuse. Every call is made from a small assembly thunk
// that measures how many argument bytes the callee removed from the stack, so a
// wrong calling convention or argument count shows even when the status is right.
//
// Prints one line per check and "N passed, M failed"; exits 1 on any failure.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

int passed = 0;
int failed = 0;

void Check(bool ok, const char *what) {
    std::printf("%s: %s\n", ok ? "PASS" : "FAIL", what);
    (ok ? passed : failed) += 1;
}

struct CallResult {
    int32_t status;
    uint32_t bytesRemoved;  // argument bytes the callee took off the stack
};

// Pushes count 32-bit arguments (last first), calls function, and measures the
// stack pointer after the return against the one before the pushes. The stack
// pointer is restored whatever the callee did.
CallResult CallMeasured(const void *function, const uint32_t *arguments, uint32_t count) {
    int32_t status;
    uint32_t leftOnStack;
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "movl %[count], %%ecx\n\t"
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "pushl -4(%[arguments],%%ecx,4)\n\t"
        "decl %%ecx\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "call *%[function]\n\t"
        "movl %%esi, %%ecx\n\t"
        "subl %%esp, %%ecx\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(status), "=&c"(leftOnStack)
        : [function] "b"(function), [arguments] "D"(arguments), [count] "m"(count)
        : "esi", "edx", "memory", "cc");
    return CallResult{status, count * 4 - leftOnStack};
}

uint32_t Word(const void *pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

void CheckCall(const char *what, const void *function, const uint32_t *arguments, uint32_t count,
               int32_t expectedStatus) {
    const CallResult result = CallMeasured(function, arguments, count);
    char line[200];
    std::snprintf(line, sizeof line, "%s answers %d (expected %d)", what, static_cast<int>(result.status),
                  static_cast<int>(expectedStatus));
    Check(result.status == expectedStatus, line);
    std::snprintf(line, sizeof line, "%s removes %u argument bytes (expected %u)", what,
                  static_cast<unsigned>(result.bytesRemoved), static_cast<unsigned>(count * 4));
    Check(result.bytesRemoved == count * 4, line);
}

// Probes of known conventions: the thunk must see the caller clean up after the
// first and the callee after the second, or its measurements prove nothing.
__attribute__((cdecl, noinline)) int32_t CallerCleansUp(int32_t a, int32_t b) { return a + b; }
__attribute__((stdcall, noinline)) int32_t CalleeCleansUp(int32_t a, int32_t b) { return a - b; }

void CheckTheMeasurement() {
    const uint32_t arguments[2] = {7, 5};
    const CallResult callerCleans = CallMeasured(reinterpret_cast<const void *>(&CallerCleansUp), arguments, 2);
    Check(callerCleans.status == 12 && callerCleans.bytesRemoved == 0, "the thunk sees a cdecl callee remove nothing");
    const CallResult calleeCleans = CallMeasured(reinterpret_cast<const void *>(&CalleeCleansUp), arguments, 2);
    Check(calleeCleans.status == 2 && calleeCleans.bytesRemoved == 8, "the thunk sees a stdcall callee remove 8 bytes");
}

}  // namespace

int main() {
    CheckTheMeasurement();
    const int32_t invalidArgument = -13;
    HMODULE filter = LoadLibraryA("jlsfilter.dll");
    Check(filter != nullptr, "LoadLibrary(jlsfilter.dll)");
    if (filter == nullptr) {
        std::printf("%d passed, %d failed\n", passed, failed);
        return 1;
    }

    const char *names[] = {"fltInfo", "fltLoad", "fltSave", "fltLoadBuffer", "fltSaveBuffer"};
    const void *entries[5] = {};
    for (int i = 0; i < 5; ++i) {
        entries[i] = reinterpret_cast<const void *>(GetProcAddress(filter, names[i]));
        char line[80];
        std::snprintf(line, sizeof line, "GetProcAddress(%s)", names[i]);
        Check(entries[i] != nullptr, line);
    }
    Check(GetProcAddress(filter, "fltInfo@4") == nullptr && GetProcAddress(filter, "_fltInfo@4") == nullptr,
          "no decorated export names");

    if (entries[0] && entries[1] && entries[2] && entries[3] && entries[4]) {
        const uint32_t nullRecord[1] = {0};
        CheckCall("fltInfo(null)", entries[0], nullRecord, 1, invalidArgument);
        CheckCall("fltLoad(null)", entries[1], nullRecord, 1, invalidArgument);
        CheckCall("fltSave(null)", entries[2], nullRecord, 1, invalidArgument);

        static uint8_t stream[64];
        static uint8_t pixels[4096];
        static uint8_t output[4096];
        static uint8_t header[40];
        header[4] = 16;
        header[8] = 16;
        header[14] = 8;
        const uint32_t noStream[9] = {0, 64, Word(pixels), 0, 0, 0, 8, 0, 0};
        const uint32_t noLength[9] = {Word(stream), 0, Word(pixels), 0, 0, 0, 8, 0, 0};
        const uint32_t noPixels[9] = {Word(stream), 64, 0, 0, 0, 0, 8, 0, 0};
        CheckCall("fltLoadBuffer(null stream)", entries[3], noStream, 9, invalidArgument);
        CheckCall("fltLoadBuffer(length 0)", entries[3], noLength, 9, invalidArgument);
        CheckCall("fltLoadBuffer(null pixels)", entries[3], noPixels, 9, invalidArgument);

        int32_t length = 12345;
        struct SaveCase {
            const char *what;
            uint32_t arguments[9];
        };
        const SaveCase saves[] = {
            {"fltSaveBuffer(null pixels)", {0, Word(header), Word(output), Word(&length), 0, 0, 356, 0, 0}},
            {"fltSaveBuffer(null header)", {Word(pixels), 0, Word(output), Word(&length), 0, 0, 356, 0, 0}},
            {"fltSaveBuffer(null output)", {Word(pixels), Word(header), 0, Word(&length), 0, 0, 356, 0, 0}},
            {"fltSaveBuffer(null length)", {Word(pixels), Word(header), Word(output), 0, 0, 0, 356, 0, 0}},
            {"fltSaveBuffer(format 357)", {Word(pixels), Word(header), Word(output), Word(&length), 0, 0, 357, 0, 0}},
        };
        for (const SaveCase &save : saves) {
            length = 12345;
            CheckCall(save.what, entries[4], save.arguments, 9, invalidArgument);
            char line[120];
            std::snprintf(line, sizeof line, "%s leaves argument 4 untouched", save.what);
            Check(length == 12345, line);
        }
    }

    FreeLibrary(filter);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
