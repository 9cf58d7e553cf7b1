// Loads pflik.mexw64 the way a Windows host does (LoadLibrary, then
// GetProcAddress of mexFunction), calls it through the substitute host
// pflik_test_host.dll and checks every result against the library's own
// particle_filter run in this process: same platform, so the bits must agree.
//
//   test_mexw64.exe [PATH\TO\pflik.mexw64]
//
// Without an argument the module is looked for next to this program. Prints
// one line per failed check, then "N passed, M failed"; exits 1 on failure.
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "mex.h"
#include "pflik/filter.hpp"
#include "pflik/layout.hpp"
#include "common/model_builder.hpp"

namespace {

int g_passed = 0;
int g_failed = 0;

void check(bool ok, const std::string& what) {
    if (ok) {
        ++g_passed;
    } else {
        ++g_failed;
        std::printf("FAIL %s\n", what.c_str());
    }
}

struct Module {
    HMODULE handle = nullptr;
    pflik_test_host_entry entry = nullptr;
};

std::string module_path(int argc, char** argv) {
    if (argc > 1) return argv[1];
    char exe[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string dir(exe, n);
    const std::size_t slash = dir.find_last_of("\\/");
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
    return dir + "pflik.mexw64";
}

mxArray* column(const std::vector<double>& v) {
    mxArray* a = pflik_test_host_create(mxDOUBLE_CLASS, v.size(), 1, false, false);
    if (!v.empty()) std::memcpy(mxGetPr(a), v.data(), v.size() * sizeof(double));
    return a;
}

// What the library computes in this process for the packed vector v, or
// the identifier of its rejection.
struct Expected {
    bool ok = false;
    std::string identifier;
    std::vector<double> loglik;
};

Expected direct(const std::vector<double>& v) {
    Expected e;
    const pflik::Unpacked in = pflik::unpack(v.data(), static_cast<std::int64_t>(v.size()));
    if (!in.ok) {
        e.identifier = in.identifier;
        return e;
    }
    e.loglik.assign(static_cast<std::size_t>(in.counts.n_periods), 0.0);
    pflik::particle_filter(in.counts, in.model, e.loglik.data());
    e.ok = true;
    return e;
}

bool same_bits(const double* got, const std::vector<double>& want) {
    for (std::size_t i = 0; i < want.size(); ++i)
        if (pflik::test::bits(got[i]) != pflik::test::bits(want[i])) return false;
    return true;
}

struct Outcome {
    int status = -1;  // 0 returned, 1 raised an error
    mxArray* result = nullptr;
    std::string identifier;
    std::string message;
    long leaked = 0;
};

Outcome call(const Module& m, int nlhs, std::vector<const mxArray*> inputs) {
    mxArray* plhs[4] = {nullptr, nullptr, nullptr, nullptr};
    Outcome o;
    o.status = pflik_test_host_call(m.entry, nlhs, plhs, static_cast<int>(inputs.size()),
                                    inputs.empty() ? nullptr : inputs.data());
    o.result = plhs[0];
    for (int i = 1; i < 4; ++i)
        if (plhs[i] != nullptr) {
            check(false, "only the first output slot is written");
            mxDestroyArray(plhs[i]);
        }
    if (o.status == 1) {
        o.identifier = pflik_test_host_error_id();
        o.message = pflik_test_host_error_message();
    }
    o.leaked = pflik_test_host_leaked_arrays();
    return o;
}

// A call expected to succeed with exactly want as an n x 1 real double
// column; the result is destroyed afterwards.
void expect_result(const Module& m, const std::string& name, int nlhs,
                   std::vector<const mxArray*> inputs, const std::vector<double>& want) {
    const long live_before = pflik_test_host_live_arrays();
    const Outcome o = call(m, nlhs, inputs);
    check(o.status == 0, name + ": returns normally (got error " + o.identifier + ": " +
                             o.message + ")");
    if (o.status != 0) return;
    check(o.result != nullptr, name + ": result in the first output slot");
    if (o.result == nullptr) return;
    check(o.leaked == 0, name + ": no host array left behind");
    check(pflik_test_host_live_arrays() == live_before + 1, name + ": exactly one new array");
    check(mxIsDouble(o.result) && !mxIsComplex(o.result) && !mxIsSparse(o.result),
          name + ": result is a real full double array");
    const bool shape = mxGetM(o.result) == want.size() && mxGetN(o.result) == 1;
    check(shape, name + ": result is " + std::to_string(want.size()) + " x 1, got " +
                     std::to_string(mxGetM(o.result)) + " x " + std::to_string(mxGetN(o.result)));
    if (shape && !want.empty())
        check(same_bits(mxGetPr(o.result), want), name + ": bit-identical to particle_filter");
    mxDestroyArray(o.result);
}

// A call expected to be rejected with this identifier, leaving no array.
void expect_error(const Module& m, const std::string& name, std::vector<const mxArray*> inputs,
                  const std::string& identifier) {
    const long live_before = pflik_test_host_live_arrays();
    const Outcome o = call(m, 1, inputs);
    check(o.status == 1, name + ": raises an error");
    check(o.identifier == identifier,
          name + ": identifier " + identifier + ", got '" + o.identifier + "'");
    check(!o.message.empty(), name + ": the error has a message");
    check(o.result == nullptr, name + ": no result");
    check(pflik_test_host_live_arrays() == live_before, name + ": no array left alive");
    if (o.status == 0 && o.result != nullptr) mxDestroyArray(o.result);
}

bool unchanged(const mxArray* a, const std::vector<double>& v) {
    return mxGetM(a) == v.size() &&
           (v.empty() || std::memcmp(mxGetPr(a), v.data(), v.size() * sizeof(double)) == 0);
}

// x87 control word of this thread. Its precision control is 53 bits in a
// new Windows x64 process and 64 bits under Wine; the MinGW-w64 log and exp
// compute on the x87 unit, so their last bits can depend on it.
unsigned short x87_control_word() {
    unsigned short cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

void set_x87_control_word(unsigned short cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

// Runs the models, each through the module and directly; returns the
// direct results in model order.
std::vector<std::vector<double>> valid_models(const Module& m, const std::string& label) {
    std::vector<std::vector<double>> results;
    // n_particles, n_states, n_quad, n_obs, n_periods
    const int shapes[][5] = {{50, 2, 1, 2, 8}, {1, 1, 0, 1, 5},  {20, 3, 2, 1, 10},
                             {7, 0, 2, 2, 4},  {13, 4, 3, 3, 6}, {3, 0, 0, 2, 3},
                             {1, 8, 0, 8, 1},  {200, 2, 2, 2, 30}, {5, 1, 1, 1, 0}};
    std::mt19937_64 rng(20240611);
    for (const auto& s : shapes) {
        const std::vector<double> v =
            pflik::test::random_model(rng, s[0], s[1], s[2], s[3], s[4]).pack();
        const std::string name = "model N" + std::to_string(s[0]) + " s" + std::to_string(s[1]) +
                                 " q" + std::to_string(s[2]) + " o" + std::to_string(s[3]) +
                                 " T" + std::to_string(s[4]) + label;
        const Expected want = direct(v);
        results.push_back(want.loglik);
        check(want.ok, name + ": accepted by the library");
        if (!want.ok) continue;
        if (s[4] > 0) {
            bool finite = true;
            for (double x : want.loglik) finite = finite && std::isfinite(x);
            check(finite, name + ": finite log-likelihoods");
        }
        mxArray* in = column(v);
        expect_result(m, name, 1, {in}, want.loglik);
        check(unchanged(in, v), name + ": input left unchanged");
        expect_result(m, name + " again", 1, {in}, want.loglik);
        mxDestroyArray(in);
    }
    return results;
}

// The same models with the x87 unit at 53 bits, as on Windows: module and
// library must still agree bit for bit, and the values must stay within
// 1e-10 relative of those computed at the start-up precision.
void x87_double_precision(const Module& m, const std::vector<std::vector<double>>& at_start) {
    const unsigned short start = x87_control_word();
    set_x87_control_word(static_cast<unsigned short>((start & ~0x0300u) | 0x0200u));
    const std::vector<std::vector<double>> at53 = valid_models(m, " [x87 53-bit]");
    set_x87_control_word(start);
    int values = 0, identical = 0;
    bool close = at53.size() == at_start.size();
    for (std::size_t k = 0; close && k < at_start.size(); ++k) {
        close = at53[k].size() == at_start[k].size();
        for (std::size_t t = 0; close && t < at_start[k].size(); ++t) {
            const double a = at_start[k][t], b = at53[k][t];
            ++values;
            if (pflik::test::bits(a) == pflik::test::bits(b)) {
                ++identical;
            } else {
                close = std::isfinite(a) && std::isfinite(b) &&
                        std::fabs(a - b) <= 1e-10 * std::fmax(std::fabs(a), std::fabs(b));
            }
        }
    }
    check(close, "x87 at 53 bits: results within 1e-10 relative of those at start-up");
    std::printf("x87 precision 53 bits vs start-up (%s bits): %d of %d values bit-identical\n",
                (start & 0x0300u) == 0x0300u ? "64" : "53", identical, values);
}

void edges(const Module& m) {
    std::mt19937_64 rng(77);
    const std::vector<double> v = pflik::test::random_model(rng, 30, 2, 1, 2, 6).pack();
    const Expected want = direct(v);
    check(want.ok && want.loglik.size() == 6, "edge model accepted by the library");
    mxArray* in = column(v);

    // No periods: an empty 0 x 1 real column.
    std::vector<double> v0 = pflik::test::random_model(rng, 4, 2, 1, 2, 0).pack();
    mxArray* in0 = column(v0);
    expect_result(m, "n_periods 0", 1, {in0}, {});

    // Elements past the required length are not read.
    std::vector<double> longer = v;
    longer.insert(longer.end(), {std::nan(""), 1e300, -2.0});
    mxArray* in_longer = column(longer);
    expect_result(m, "trailing elements", 1, {in_longer}, want.loglik);

    // A matrix: its first column is the vector.
    mxArray* in_matrix = pflik_test_host_create(mxDOUBLE_CLASS, v.size(), 3, false, false);
    double* pm = mxGetPr(in_matrix);
    for (std::size_t j = 0; j < 3; ++j)
        for (std::size_t i = 0; i < v.size(); ++i)
            pm[i + j * v.size()] = j == 0 ? v[i] : std::nan("");
    expect_result(m, "first column of a matrix", 1, {in_matrix}, want.loglik);

    // Further inputs are ignored; no requested output still sets plhs[0].
    expect_result(m, "extra inputs", 1, {in, in0, in_matrix}, want.loglik);
    expect_result(m, "nlhs 0", 0, {in}, want.loglik);

    // A fractional header truncates toward zero.
    std::vector<double> fractional = v;
    fractional[0] += fractional[0] < 0 ? -0.75 : 0.75;
    fractional[1] += 0.9;
    mxArray* in_fractional = column(fractional);
    expect_result(m, "fractional header", 1, {in_fractional}, want.loglik);

    mxDestroyArray(in_fractional);
    mxDestroyArray(in_matrix);
    mxDestroyArray(in_longer);
    mxDestroyArray(in0);
    mxDestroyArray(in);
}

void malformed(const Module& m) {
    std::mt19937_64 rng(5);
    const std::vector<double> good = pflik::test::random_model(rng, 10, 1, 1, 2, 3).pack();

    expect_error(m, "no input", {}, "pflik:nargin");

    struct Kind {
        const char* name;
        mxClassID id;
        bool is_complex, is_sparse;
    };
    const Kind kinds[] = {{"single", mxSINGLE_CLASS, false, false},
                          {"char", mxCHAR_CLASS, false, false},
                          {"int32", mxINT32_CLASS, false, false},
                          {"logical", mxLOGICAL_CLASS, false, false},
                          {"cell", mxCELL_CLASS, false, false},
                          {"complex double", mxDOUBLE_CLASS, true, false},
                          {"sparse double", mxDOUBLE_CLASS, false, true}};
    for (const Kind& k : kinds) {
        mxArray* a = pflik_test_host_create(k.id, good.size(), 1, k.is_complex, k.is_sparse);
        expect_error(m, std::string(k.name) + " input", {a}, "pflik:notRealDouble");
        mxDestroyArray(a);
    }

    // Vectors whose rejection follows from the input layout; the library's
    // own verdict in this process must name the same identifier.
    struct Bad {
        std::string name;
        std::vector<double> v;
        std::string identifier;
    };
    std::vector<Bad> bad;
    bad.push_back({"empty vector", {}, "pflik:shortInput"});
    bad.push_back({"five values", {1, 1, 0, 0, 0}, "pflik:shortInput"});
    bad.push_back({"one element short", std::vector<double>(good.begin(), good.end() - 1),
                   "pflik:shortInput"});
    auto with = [&](std::size_t pos, double x) {
        std::vector<double> v = good;
        v[pos] = x;
        return v;
    };
    bad.push_back({"NaN seed", with(0, std::nan("")), "pflik:badHeader"});
    bad.push_back({"Inf n_particles", with(1, std::numeric_limits<double>::infinity()),
                   "pflik:badHeader"});
    bad.push_back({"n_states 2^31", with(2, 2147483648.0), "pflik:badHeader"});
    bad.push_back({"negative n_obs", with(4, -1.0), "pflik:negativeCount"});
    bad.push_back({"negative n_periods", with(5, -3.5), "pflik:negativeCount"});
    bad.push_back({"no particles", with(1, 0.0), "pflik:noParticles"});
    bad.push_back({"n_vars overflow", {0, 1, 2147483647, 1, 0, 0}, "pflik:badHeader"});
    bad.push_back({"length overflow", {0, 1, 0, 2000000000, 0, 0}, "pflik:outOfMemory"});
    std::vector<double> huge = {0, 2147483647, 0, 10, 0, 0};
    huge.resize(huge.size() + 10 * (1 + 10 + 100), 0.0);
    bad.push_back({"huge workspace", huge, "pflik:outOfMemory"});

    for (const Bad& b : bad) {
        const Expected lib = direct(b.v);
        check(!lib.ok && lib.identifier == b.identifier,
              b.name + ": the library rejects it with " + b.identifier + ", got '" +
                  lib.identifier + "'");
        mxArray* a = column(b.v);
        expect_error(m, b.name, {a}, b.identifier);
        check(unchanged(a, b.v), b.name + ": input left unchanged");
        mxDestroyArray(a);
    }

    // A 1 x L row vector is a vector of length 1.
    mxArray* row = pflik_test_host_create(mxDOUBLE_CLASS, 1, good.size(), false, false);
    std::memcpy(mxGetPr(row), good.data(), good.size() * sizeof(double));
    expect_error(m, "row vector", {row}, "pflik:shortInput");
    mxDestroyArray(row);

    // After all these rejections a valid call still works.
    const Expected want = direct(good);
    mxArray* in = column(good);
    expect_result(m, "valid call after the errors", 1, {in}, want.loglik);
    mxDestroyArray(in);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = module_path(argc, argv);
    Module m;
    m.handle = LoadLibraryA(path.c_str());
    if (m.handle == nullptr) {
        std::printf("FAIL cannot load %s (error %lu)\n", path.c_str(), GetLastError());
        return 1;
    }
    m.entry = reinterpret_cast<pflik_test_host_entry>(
        reinterpret_cast<void*>(GetProcAddress(m.handle, "mexFunction")));
    check(m.entry != nullptr, "the module exports mexFunction");
    if (m.entry != nullptr) {
        const long live_at_start = pflik_test_host_live_arrays();
        const std::vector<std::vector<double>> at_start = valid_models(m, "");
        x87_double_precision(m, at_start);
        edges(m);
        malformed(m);
        check(pflik_test_host_live_arrays() == live_at_start, "every host array released");
    }
    check(FreeLibrary(m.handle) != 0, "the module unloads");
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
