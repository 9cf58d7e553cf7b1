// pflik-bench-gen: writes a benchmark workload as a packed input vector,
// one number per line with 17 significant digits, for pflik-cli.
//
//   pflik-bench-gen NAME [--particles N] [--periods T]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "workloads.hpp"

int main(int argc, char** argv) {
    std::string name;
    long particles = 0, periods = 0;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if ((arg == "--particles" || arg == "--periods") && a + 1 < argc) {
            (arg == "--particles" ? particles : periods) = std::strtol(argv[++a], nullptr, 10);
        } else if (name.empty() && !arg.empty() && arg[0] != '-') {
            name = arg;
        } else {
            name.clear();
            break;
        }
    }
    if (name.empty()) {
        std::fprintf(stderr, "usage: pflik-bench-gen {dsge|small|wide} [--particles N] [--periods T]\n");
        return 2;
    }
    try {
        const pflik::bench::Workload w = pflik::bench::make_workload(
            name, static_cast<std::int32_t>(particles), static_cast<std::int32_t>(periods));
        for (double x : w.pack()) std::printf("%.17g\n", x);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pflik-bench-gen: %s\n", e.what());
        return 2;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
