#pragma once
// The tools' common arguments: --help prints what the tool does, its arguments and options on
// standard output and exits 0; an option the tool does not take is refused with exit 2, before
// any argument is read as a path (so "--help" is never written as a file or a folder).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace zltool {

// usage: the whole help text. options: every option the tool takes ("--name"), without their
// values. Arguments after "--", a lone "-" and negative numbers are never options.
inline void answer_help(int argc, char** argv, const char* usage, std::initializer_list<const char*> options = {}) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            std::exit(0);
        }
    }
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const char* a = argv[i];
        // A lone "-" and negative numbers are values, not options.
        if (a[0] != '-' || a[1] == '\0' || (a[1] >= '0' && a[1] <= '9') || a[1] == '.') continue;
        bool known = false;
        for (const char* o : options) known = known || std::strcmp(a, o) == 0;
        if (!known) {
            std::fprintf(stderr, "%s: unknown option %s\n", argv[0], a);
            std::fputs(usage, stderr);
            std::exit(2);
        }
    }
}

}  // namespace zltool
