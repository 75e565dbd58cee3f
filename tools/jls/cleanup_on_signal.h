// Temporary files that must not outlive the program: each is armed here while
// it exists, and a handler installed for every signal that ends the program by
// default (and can be caught) removes the armed files before the signal takes
// its usual course. Safe to use from several threads at once.
#ifndef JLS_TOOL_CLEANUP_ON_SIGNAL_H
#define JLS_TOOL_CLEANUP_ON_SIGNAL_H

#include <filesystem>

namespace jls {

// Installs the handlers; called once at start.
void InstallSignalCleanup();

// A slot holding one armed name; 0 when every slot is taken (the file is then
// only removed by ordinary cleanup).
int ArmForRemoval(const std::filesystem::path &path);

// The file of the slot is gone or kept on purpose: the handler no longer
// touches it. 0 is ignored.
void Disarm(int slot);

// Creates a fresh file "<folder>/<stem><random>" for writing and arms it, with
// signals held back in between so that none can come between the two.
// Answers the descriptor (created and slot set), or -1 with errno set.
int CreateArmedFile(const std::filesystem::path &folder, const std::u8string &stem, std::filesystem::path &created,
                    int &slot);

}  // namespace jls

#endif  // JLS_TOOL_CLEANUP_ON_SIGNAL_H
