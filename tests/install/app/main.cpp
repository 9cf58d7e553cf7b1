// Reads a packed vector (whitespace-separated numbers) from the file named
// by its argument, filters it with the installed library and prints
// "version <v>", then the contribution of every period with 17 significant
// digits, one per line, as pflik-cli prints them. Two threads, so that the
// program needs the threads the package brings; the results have the bits
// of one. Exits with 1 when the library's version is not the one the
// package was found with.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "pflik/error.hpp"
#include "pflik/filter.hpp"
#include "pflik/layout.hpp"
#include "pflik/version.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pflik_install_app FILE\n");
        return 2;
    }
    std::printf("version %s\n", pflik::version());
    if (std::strcmp(pflik::version(), PFLIK_EXPECTED_VERSION) != 0) {
        std::fprintf(stderr, "library version %s, package version %s\n", pflik::version(),
                     PFLIK_EXPECTED_VERSION);
        return 1;
    }

    std::ifstream in(argv[1]);
    std::vector<double> v;
    for (double x; in >> x;) v.push_back(x);
    if (!in.eof()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }

    pflik::Unpacked model = pflik::unpack(v.data(), static_cast<std::int64_t>(v.size()));
    if (!model.ok) {
        std::fprintf(stderr, "%s: %s\n", model.identifier.c_str(), model.message.c_str());
        return 2;
    }
    std::vector<double> loglik(static_cast<std::size_t>(model.counts.n_periods));
    try {
        pflik::FilterOptions options;
        options.threads = 2;
        pflik::particle_filter(model.counts, model.model, loglik.data(), options);
    } catch (const pflik::Error& e) {
        std::fprintf(stderr, "%s: %s\n", e.identifier(), e.what());
        return 2;
    }
    for (double x : loglik) std::printf("%.17g\n", x);
    return 0;
}
