// jls: the command line of the JPEG-LS filter. It plays the toolkit's part:
// it reads and writes PGM, PPM and BMP files and moves their pixels through the
// filter's exports.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "cleanup_on_signal.h"
#include "commands.h"
#include "tool_error.h"

namespace {

const char *const HelpText =
    "usage:\n"
    "  jls info FILE.jls [--json]\n"
    "  jls decode IN.jls OUT.pgm|.ppm|.pnm|.bmp [--memory]\n"
    "  jls encode IN.pgm|.ppm|.bmp OUT.jls [--near N] [--ilv 0|1|2] [--memory]\n"
    "  jls --help | --version\n"
    "\n"
    "info    prints what the filter reports about a JPEG-LS file and the coding\n"
    "        parameters of its headers; --json prints them as one JSON object.\n"
    "decode  writes PGM/PPM (16-bit samples big-endian, maxval = the stream's MAXVAL)\n"
    "        or BMP (8-bit grey or 24-bit colour), by the output's extension.\n"
    "encode  reads binary PGM/PPM or BMP (8-bit grey palette or 24-bit) and writes\n"
    "        JPEG-LS: grey maxval <= 255 as 8 bits, 4095 as 12 bits, others as 16 bits;\n"
    "        colour with maxval <= 255 only. --near N (default 0, lossless) allows\n"
    "        samples to differ by up to N; --ilv chooses the interleave mode of colour\n"
    "        images (default 1) and is ignored, with a note, for grey ones.\n"
    "--memory  goes through the filter's memory exports instead of its file exports;\n"
    "        the files written are the same.\n"
    "\n"
    "Output files appear only when complete. Exit status: 0 success, 1 the filter\n"
    "failed (its status is shown), 2 usage error or an input or output file the tool\n"
    "cannot read, write or handle.\n";

[[noreturn]] void UsageError(const std::string &message) {
    throw jls::ToolError(jls::ExitUsage, message + " (see jls --help)");
}

// Command-line arguments as UTF-8, whatever the platform.
std::vector<std::string> Utf8Arguments(int argc, char **argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide != nullptr && i < count; ++i) {
        int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(size_t(bytes > 0 ? bytes : 1), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), bytes, nullptr, nullptr);
        text.resize(std::strlen(text.c_str()));
        arguments.push_back(text);
    }
    LocalFree(wide);
    return arguments;
#else
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

int ParseInteger(const std::string &option, const std::string &text, int lowest, int highest) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) {
        UsageError(option + " wants a number from " + std::to_string(lowest) + " to " + std::to_string(highest) +
                   ", not '" + text + "'");
    }
    int value = std::stoi(text);
    if (value < lowest || value > highest) {
        UsageError(option + " wants a number from " + std::to_string(lowest) + " to " + std::to_string(highest) +
                   ", not " + text);
    }
    return value;
}

// The arguments after the command word: positionals, flags and valued options
// (--name VALUE or --name=VALUE), each option allowed only where listed.
struct ParsedArguments {
    std::vector<std::string> positionals;
    std::vector<std::pair<std::string, std::string>> options;
};

ParsedArguments SplitArguments(const std::vector<std::string> &arguments, const std::vector<std::string> &flags,
                               const std::vector<std::string> &valued) {
    ParsedArguments parsed;
    auto listed = [](const std::vector<std::string> &names, const std::string &name) {
        for (const std::string &n : names) {
            if (n == name) return true;
        }
        return false;
    };
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (argument.size() < 3 || argument.compare(0, 2, "--") != 0) {
            parsed.positionals.push_back(argument);
            continue;
        }
        std::string name = argument;
        std::string value;
        bool hasValue = false;
        if (size_t equals = argument.find('='); equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            hasValue = true;
        }
        if (listed(flags, name) && !hasValue) {
            parsed.options.emplace_back(name, "");
        } else if (listed(valued, name)) {
            if (!hasValue) {
                if (i + 1 >= arguments.size()) UsageError(name + " wants a value");
                value = arguments[++i];
            }
            parsed.options.emplace_back(name, value);
        } else {
            UsageError("unknown option " + argument + " for " + arguments[0]);
        }
    }
    return parsed;
}

void ExpectPositionals(const ParsedArguments &parsed, size_t count, const std::string &command) {
    if (parsed.positionals.size() != count) {
        UsageError(command + " takes " + std::to_string(count) + " file name(s), got " +
                   std::to_string(parsed.positionals.size()));
    }
}

int Run(const std::vector<std::string> &arguments) {
    if (arguments.empty()) UsageError("no command given");
    const std::string &command = arguments[0];
    const bool helpAsked = std::find(arguments.begin(), arguments.end(), "--help") != arguments.end();
    if (helpAsked || command == "-h") {
        std::fputs(HelpText, stdout);
        return jls::ExitSuccess;
    }
    if (command == "--version") {
        std::puts("jls " JLS_VERSION);
        return jls::ExitSuccess;
    }
    if (command == "info") {
        ParsedArguments parsed = SplitArguments(arguments, {"--json"}, {});
        ExpectPositionals(parsed, 1, command);
        jls::InfoOptions options;
        options.input = parsed.positionals[0];
        options.json = !parsed.options.empty();
        return jls::RunInfo(options);
    }
    if (command == "decode") {
        ParsedArguments parsed = SplitArguments(arguments, {"--memory"}, {"--to"});
        ExpectPositionals(parsed, 2, command);
        jls::DecodeOptions options;
        options.input = parsed.positionals[0];
        options.output = parsed.positionals[1];
        for (const auto &[name, value] : parsed.options) {
            if (name == "--memory") options.memory = true;
            if (name == "--to") options.to = value;
        }
        return jls::RunDecode(options);
    }
    if (command == "encode") {
        ParsedArguments parsed = SplitArguments(arguments, {"--memory"}, {"--near", "--ilv"});
        ExpectPositionals(parsed, 2, command);
        jls::EncodeOptions options;
        options.input = parsed.positionals[0];
        options.output = parsed.positionals[1];
        for (const auto &[name, value] : parsed.options) {
            if (name == "--memory") options.memory = true;
            if (name == "--near") options.nearValue = ParseInteger(name, value, 0, 255);
            if (name == "--ilv") options.ilv = ParseInteger(name, value, 0, 2);
        }
        return jls::RunEncode(options);
    }
    UsageError("unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char **argv) {
    jls::InstallSignalCleanup();
    try {
        return Run(Utf8Arguments(argc, argv));
    } catch (const jls::ToolError &error) {
        std::fprintf(stderr, "jls: %s\n", error.what());
        return error.exitStatus;
    } catch (const std::bad_alloc &) {
        std::fputs("jls: out of memory\n", stderr);
        return jls::ExitFailed;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "jls: %s\n", error.what());
        return jls::ExitUsage;
    }
}
