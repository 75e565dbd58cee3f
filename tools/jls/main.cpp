// jls: the command line of the JPEG-LS filter. It plays the toolkit's part:
// it reads and writes image files and moves their pixels through the filter's
// exports, or through the codec calls for the depths the exports do not carry.
#include <CLI/CLI.hpp>
#include <jlsfilter/codec.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "batch.h"
#include "cleanup_on_signal.h"
#include "commands.h"
#include "tool_error.h"

namespace {

// Shared by the general help and the footers of info, check, decode and encode, so a change here
// shows in all of them.
const char *const ExitCodesText =
    "Exit status: 0 success; 1 a file failed (the filter or codec refused it, a\n"
    "write failed, memory ran out); 2 usage error, or an input the tool cannot\n"
    "open or handle, or an output it may not write.";

const char *const MainFooter =
    "Run 'jls help COMMAND' or 'jls COMMAND --help' for each command.\n"
    "'-' as a file name is standard input or output; '--' ends the options.\n"
    "Outputs are replaced: an existing file is overwritten (keeping its mode and\n"
    "links), devices and FIFOs are written as they are, and an output appears\n"
    "only when complete.\n";

// Command-line arguments as UTF-8, whatever the platform.
std::vector<std::string> Utf8Arguments(int argc, char **argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    // The argv of Windows is in the ANSI code page and can lose characters, so the command line is
    // fetched again as UTF-16 and converted.
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // Starts at 1 to leave out the program's name, as the other branch does with argv + 1. If the
    // split fails, wide is null and the list stays empty.
    for (int i = 1; wide != nullptr && i < count; ++i) {
        // With a length of -1 the count includes the terminating null. This first call only
        // measures; the second one converts.
        int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        // At least one null byte is kept, so that strlen below finds an end even when the
        // measuring call returned 0; the argument then becomes an empty string.
        std::string text(size_t(bytes > 0 ? bytes : 1), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), bytes, nullptr, nullptr);
        // Drops the terminating null that the conversion wrote into the string.
        text.resize(std::strlen(text.c_str()));
        arguments.push_back(text);
    }
    LocalFree(wide);
    return arguments;
#else
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

// One object serves all subcommands, which works because Run accepts at most one of them per call.
// The options are bound to these fields by reference, so the object must stay alive while the
// arguments are parsed.
struct Settings {
    std::vector<std::string> files;
    std::string folder;
    std::string helpTopic;
    // 0 means that -j was not given; the range check on the option keeps a user from entering it.
    unsigned workers = 0;
    bool json = false;
    bool quiet = false;
    bool verbose = false;
    jls::DecodeOptions decode;
    jls::EncodeOptions encode;
};

// With batch set, the command also gets an output folder and a job count. Both commands that write
// files, decode and encode, pass true.
void AddCommonOptions(CLI::App *command, Settings &settings, bool batch) {
    command->add_flag("-q,--quiet", settings.quiet, "print nothing but errors: no notes, progress or summary");
    command->add_flag("-v,--verbose", settings.verbose, "print a summary line for a single file too");
    if (batch) {
        command->add_option("-o,--output-dir", settings.folder,
                            "write one output per input into this folder (inputs keep their names)");
        command->add_option("-j,--jobs", settings.workers, "files worked on at once (default: the number of cores)")
            ->check(CLI::Range(1u, 1024u));
    }
}

void DefineCommands(CLI::App &app, Settings &settings) {
    CLI::App *info = app.add_subcommand("info", "print what JPEG-LS files hold");
    info->add_option("files", settings.files, "JPEG-LS files")->required();
    info->add_flag("--json", settings.json, "one JSON object per file and line, failures included");
    info->footer(ExitCodesText);

    CLI::App *check = app.add_subcommand("check", "decode JPEG-LS files without writing, and report each");
    check->add_option("files", settings.files, "JPEG-LS files")->required();
    AddCommonOptions(check, settings, false);
    // Added here and not through AddCommonOptions, because check has no output folder and words
    // the help differently.
    check->add_option("-j,--jobs", settings.workers, "files checked at once (default: the number of cores)")
        ->check(CLI::Range(1u, 1024u));
    check->footer(ExitCodesText);

    CLI::App *decode = app.add_subcommand("decode", "decode JPEG-LS to PGM, PPM, PAM, PNG or BMP");
    decode->add_option("files", settings.files, "IN.jls OUT, or IN.jls... with -o DIR")->required();
    decode->add_option("--to", settings.decode.to, "output format: pgm, ppm, pnm, pam, png or bmp "
                                                   "(default: from OUT's extension; pnm for '-')");
    decode->add_flag("--memory", settings.decode.memory,
                     "decode through the filter's memory export (holds the whole image)");
    AddCommonOptions(decode, settings, true);
    decode->footer(std::string("PNM and PAM keep the stream's MAXVAL (two big-endian bytes a sample above 255).\n"
                               "PNG takes 8 or 16-bit samples of full range; BMP 8-bit grey or colour.\n") +
                   ExitCodesText);

    CLI::App *encode = app.add_subcommand("encode", "encode PGM, PPM, PAM, PNG or BMP images to JPEG-LS");
    encode->add_option("files", settings.files, "IN OUT.jls, or IN... with -o DIR")->required();
    encode->add_option("--near", settings.encode.nearValue, "NEAR: samples may differ by up to N (default 0, lossless)")
        ->check(CLI::Range(0, 255));
    encode->add_option("--ilv", settings.encode.ilv, "interleave mode of colour images: 0, 1 (default) or 2")
        ->check(CLI::Range(0, 2));
    encode->add_flag("--memory", settings.encode.memory, "encode through the filter's memory export");
    AddCommonOptions(encode, settings, true);
    encode->footer(std::string("Every image is kept exactly: the precision is the bits its maxval needs (2 to 16),\n"
                               "and a maxval below 2^P - 1 is written in a preset-parameters segment.\n"
                               "Inputs: binary and ASCII PGM/PPM (P5, P6, P2, P3), PAM (P7) without alpha,\n"
                               "PNG of 8 or 16-bit grey or RGB, BMP of 8-bit grey or 24 bits.\n") +
                   ExitCodesText);

    CLI::App *help = app.add_subcommand("help", "print the help of a command");
    help->add_option("command", settings.helpTopic, "info, check, decode or encode");
}

// The tool's version is fixed when it is built, while the library's is asked from the library
// itself, so the two may differ.
std::string VersionText() {
    return std::string("jls ") + JLS_VERSION + " (jlsfilter library " + JlsCodecVersion() + ")";
}

int ShowHelp(CLI::App &app, const std::string &topic) {
    if (topic.empty()) {
        std::fputs(app.help().c_str(), stdout);
        return jls::ExitSuccess;
    }
    // The filter that accepts everything makes CLI11 list the defined subcommands; without a
    // filter it returns only those that were parsed.
    for (CLI::App *command : app.get_subcommands([](CLI::App *) { return true; })) {
        if (command->get_name() == topic && topic != "help") {
            std::fputs(command->help("jls").c_str(), stdout);
            return jls::ExitSuccess;
        }
    }
    std::fprintf(stderr, "jls: no command '%s' (see jls --help)\n", topic.c_str());
    return jls::ExitUsage;
}

int Dispatch(CLI::App &app, Settings &settings) {
    // Run allows zero subcommands, so a bare "jls" gets past the parser and is answered here with
    // its own message and the usage status.
    const auto chosen = app.get_subcommands();
    if (chosen.empty()) {
        std::fputs("jls: no command given (see jls --help)\n", stderr);
        return jls::ExitUsage;
    }
    const std::string command = chosen.front()->get_name();
    if (command == "help") return ShowHelp(app, settings.helpTopic);
    jls::BatchSettings batch;
    batch.files = settings.files;
    batch.folder = settings.folder;
    // hardware_concurrency() may return 0 when the count is unknown, hence the minimum of 1. On
    // eight cores, no -j gives 8 workers and -j 3 gives 3.
    batch.workers = settings.workers != 0 ? settings.workers : std::max(1u, std::thread::hardware_concurrency());
    batch.quiet = settings.quiet;
    batch.verbose = settings.verbose;
    // The -q flag is parsed into the shared field only, so it has to be copied into the encode
    // options before RunEncode gets them.
    settings.encode.quiet = settings.quiet;
    if (command == "info") return jls::RunInfo(batch, settings.json);
    if (command == "check") return jls::RunCheck(batch);
    if (command == "decode") return jls::RunDecode(batch, settings.decode);
    // Encode is the one name left: the parser rejects unknown commands, and the others have
    // returned above.
    return jls::RunEncode(batch, settings.encode);
}

int Run(const std::vector<std::string> &arguments) {
    CLI::App app{"jls: JPEG-LS files to and from PGM, PPM, PAM, PNG and BMP, through the jlsfilter codec", "jls"};
    // File names such as /tmp/x are names on every platform, never options.
    app.allow_windows_style_options(false);
    app.set_version_flag("-V,--version", VersionText());
    // Zero is allowed so that Dispatch can report a missing command; more than one would mix their
    // values in the shared settings.
    app.require_subcommand(0, 1);
    app.footer(std::string(MainFooter) + ExitCodesText);
    Settings settings;
    DefineCommands(app, settings);
    // CallForHelp and CallForVersion derive from ParseError, so their handlers must come first;
    // otherwise --help and --version would be reported as usage errors.
    try {
        // CLI11 takes arguments from the back of the vector, so they are passed in reverse:
        // "decode a.jls a.pgm" goes in as a.pgm, a.jls, decode.
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp &) {
        // If a subcommand was already reached, its own help is shown, otherwise the general one.
        const auto chosen = app.get_subcommands();
        return ShowHelp(app, chosen.empty() ? "" : chosen.front()->get_name());
    } catch (const CLI::CallForVersion &) {
        std::puts(VersionText().c_str());
        return jls::ExitSuccess;
    } catch (const CLI::ParseError &error) {
        std::fprintf(stderr, "jls: %s (see jls --help)\n", error.what());
        return jls::ExitUsage;
    }
    // Outside the try block, so that errors from the commands pass on to main, which turns them
    // into exit codes.
    return Dispatch(app, settings);
}

}  // namespace

int main(int argc, char **argv) {
    // Done before any command runs, so that the handlers are in place when the first temporary
    // file is created.
    jls::InstallSignalCleanup();
    // The handlers go from special to general: bad_alloc is also a std::exception and must be
    // caught before it. A ToolError brings its own exit status; the other two end with ExitFailed.
    try {
        return Run(Utf8Arguments(argc, argv));
    } catch (const jls::ToolError &error) {
        std::fprintf(stderr, "jls: %s\n", error.what());
        return error.exitStatus;
    } catch (const std::bad_alloc &) {
        // A fixed text, so that reporting the lack of memory does not need to build a string.
        std::fputs("jls: out of memory\n", stderr);
        return jls::ExitFailed;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "jls: %s\n", error.what());
        return jls::ExitFailed;
    }
}
