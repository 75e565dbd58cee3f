// Placeholder for the command-line program.
#include <cstdio>
#include <cstring>
int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) { std::puts("jls " JLS_VERSION); return 0; }
    std::puts("usage: jls --help | --version");
    return argc > 1 && std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
}
