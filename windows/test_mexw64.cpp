// Loads pflik.mexw64 the way a Windows host does (LoadLibrary, then
// GetProcAddress of mexFunction), calls it through the substitute host
// pflik_test_host.dll and checks every result against the library's own
// particle_filter run in this process: same platform, so the bits must agree.
// That holds for ll, for the diagnostics of [ll, info] and for every
// 'threads' count; malformed inputs and options must raise their pflik:
// identifier and leave no host array behind.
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
#include "pflik/error.hpp"
#include "pflik/filter.hpp"
#include "pflik/layout.hpp"
#include "common/model_builder.hpp"
#include "common/same_result.hpp"

#include "check.hpp"

namespace {

using pflik_windows_test::check;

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
// the identifier of its rejection: loglik, and the diagnostics of a call
// with them (ess n_periods x 1, mean and std_dev n_periods x n_vars,
// column-major).
struct Expected {
    bool ok = false;
    std::string identifier;
    std::vector<double> loglik;
    std::vector<double> ess, mean, std_dev, khat;
    std::size_t n_periods = 0, n_vars = 0;
    double n_particles = 0;
};

Expected direct(const std::vector<double>& v,
               pflik::FilterOptions::Resample resample = pflik::FilterOptions::Resample::index) {
    Expected e;
    const pflik::Unpacked in = pflik::unpack(v.data(), static_cast<std::int64_t>(v.size()));
    if (!in.ok) {
        e.identifier = in.identifier;
        return e;
    }
    e.n_periods = static_cast<std::size_t>(in.counts.n_periods);
    e.n_vars = static_cast<std::size_t>(in.counts.n_vars);
    e.n_particles = in.counts.n_particles;
    e.loglik.assign(e.n_periods, 0.0);
    e.ess.assign(e.n_periods, 0.0);
    e.mean.assign(e.n_periods * e.n_vars, 0.0);
    e.std_dev.assign(e.n_periods * e.n_vars, 0.0);
    e.khat.assign(e.n_periods, 0.0);
    pflik::Diagnostics d;
    d.ess = e.ess.data();
    d.mean = e.mean.data();
    d.std_dev = e.std_dev.data();
    d.khat = e.khat.data();
    std::vector<double> scratch(e.n_periods, 0.0);
    try {
        pflik::FilterOptions options;
        options.resample = resample;
        pflik::particle_filter(in.counts, in.model, e.loglik.data(), options);
        pflik::particle_filter(in.counts, in.model, scratch.data(), options, d);
    } catch (const pflik::Error& error) {
        // Counts the layout accepts but the filter refuses (its storage).
        e.identifier = error.identifier();
        return e;
    }
    e.ok = true;
    return e;
}

// The same results: every value's bits, NaN as NaN (common/same_result.hpp).
bool same_bits(const double* got, const std::vector<double>& want) {
    for (std::size_t i = 0; i < want.size(); ++i)
        if (!pflik::test::same_result(got[i], want[i])) return false;
    return true;
}

constexpr int kSlots = 4;

struct Outcome {
    int status = -1;  // 0 returned, 1 raised an error
    mxArray* outputs[kSlots] = {nullptr, nullptr, nullptr, nullptr};
    std::string identifier;
    std::string message;
    long leaked = 0;
};

// Calls the module with nlhs outputs (up to kSlots); the host offers
// max(nlhs, 1) slots, and the module must write no other.
Outcome call(const Module& m, int nlhs, std::vector<const mxArray*> inputs) {
    Outcome o;
    o.status = pflik_test_host_call(m.entry, nlhs, o.outputs, static_cast<int>(inputs.size()),
                                    inputs.empty() ? nullptr : inputs.data());
    const int offered = nlhs > 0 ? nlhs : 1;
    for (int i = offered; i < kSlots; ++i)
        if (o.outputs[i] != nullptr) {
            check(false, "output slot " + std::to_string(i + 1) + " of " +
                             std::to_string(offered) + " offered is not written");
            o.outputs[i] = nullptr;  // not the module's to write; not touched again
        }
    if (o.status == 1) {
        o.identifier = pflik_test_host_error_id();
        o.message = pflik_test_host_error_message();
    }
    o.leaked = pflik_test_host_leaked_arrays();
    return o;
}

std::string shape(const mxArray* a) {
    return std::to_string(mxGetM(a)) + " x " + std::to_string(mxGetN(a));
}

// a is a real full double rows x cols array holding want, bit for bit.
void expect_doubles(const std::string& name, const mxArray* a, std::size_t rows,
                    std::size_t cols, const std::vector<double>& want) {
    check(a != nullptr, name + ": present");
    if (a == nullptr) return;
    check(mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a),
          name + ": a real full double array, got class " + mxGetClassName(a));
    const bool sized = mxGetM(a) == rows && mxGetN(a) == cols;
    check(sized, name + ": " + std::to_string(rows) + " x " + std::to_string(cols) + ", got " +
                     shape(a));
    if (sized && mxIsDouble(a) && !want.empty())
        check(same_bits(mxGetPr(a), want), name + ": bit-identical to particle_filter");
}

// A call expected to succeed with exactly want as an n x 1 real double
// column and no second output; the result is destroyed afterwards.
void expect_result(const Module& m, const std::string& name, int nlhs,
                   std::vector<const mxArray*> inputs, const std::vector<double>& want) {
    const long live_before = pflik_test_host_live_arrays();
    const Outcome o = call(m, nlhs, inputs);
    check(o.status == 0, name + ": returns normally (got error " + o.identifier + ": " +
                             o.message + ")");
    if (o.status != 0) return;
    check(o.outputs[0] != nullptr, name + ": result in the first output slot");
    if (o.outputs[0] == nullptr) return;
    check(o.leaked == 0, name + ": no host array left behind");
    check(pflik_test_host_live_arrays() == live_before + 1, name + ": exactly one new array");
    expect_doubles(name + ": ll", o.outputs[0], want.size(), 1, want);
    mxDestroyArray(o.outputs[0]);
    check(pflik_test_host_live_arrays() == live_before, name + ": nothing alive once ll is gone");
}

// [ll, info] = pflik(inputs...): ll as without info, info a 1 x 1 struct
// with the fields ess, mean, std, khat and n_particles (in that order)
// holding the library's diagnostics; seven new arrays in all, none left
// behind.
void expect_info(const Module& m, const std::string& name, std::vector<const mxArray*> inputs,
                 const Expected& want) {
    const long live_before = pflik_test_host_live_arrays();
    const Outcome o = call(m, 2, inputs);
    check(o.status == 0, name + ": returns normally (got error " + o.identifier + ": " +
                             o.message + ")");
    if (o.status != 0) return;
    check(o.leaked == 0, name + ": no host array left behind");
    check(pflik_test_host_live_arrays() == live_before + 7,
          name + ": seven new arrays (ll, info and its five fields), got " +
              std::to_string(pflik_test_host_live_arrays() - live_before));
    expect_doubles(name + ": ll", o.outputs[0], want.n_periods, 1, want.loglik);
    const mxArray* info = o.outputs[1];
    check(info != nullptr, name + ": info in the second output slot");
    if (info != nullptr) {
        check(mxIsStruct(info) && mxGetM(info) == 1 && mxGetN(info) == 1,
              name + ": info is a 1 x 1 struct, got a " + shape(info) + " " +
                  mxGetClassName(info));
        const char* const fields[] = {"ess", "mean", "std", "khat", "n_particles"};
        bool named = mxGetNumberOfFields(info) == 5;
        for (int f = 0; named && f < 5; ++f) {
            const char* got = mxGetFieldNameByNumber(info, f);
            named = got != nullptr && std::strcmp(got, fields[f]) == 0;
        }
        check(named, name + ": info has exactly the fields ess, mean, std, khat, n_particles");
        expect_doubles(name + ": info.ess", mxGetField(info, 0, "ess"), want.n_periods, 1,
                       want.ess);
        expect_doubles(name + ": info.mean", mxGetField(info, 0, "mean"), want.n_periods,
                       want.n_vars, want.mean);
        expect_doubles(name + ": info.std", mxGetField(info, 0, "std"), want.n_periods,
                       want.n_vars, want.std_dev);
        expect_doubles(name + ": info.khat", mxGetField(info, 0, "khat"), want.n_periods, 1,
                       want.khat);
        const mxArray* n = mxGetField(info, 0, "n_particles");
        expect_doubles(name + ": info.n_particles", n, 1, 1, {want.n_particles});
    }
    mxDestroyArray(o.outputs[0]);
    mxDestroyArray(o.outputs[1]);
    check(pflik_test_host_live_arrays() == live_before,
          name + ": nothing alive once ll and info are gone");
}

// A call with nlhs outputs expected to be rejected with this identifier,
// with a message containing mentions, leaving no array.
void expect_error(const Module& m, const std::string& name, std::vector<const mxArray*> inputs,
                  const std::string& identifier, int nlhs = 1, const std::string& mentions = "") {
    const long live_before = pflik_test_host_live_arrays();
    const Outcome o = call(m, nlhs, inputs);
    check(o.status == 1, name + ": raises an error");
    check(o.identifier == identifier,
          name + ": identifier " + identifier + ", got '" + o.identifier + "'");
    check(!o.message.empty(), name + ": the error has a message");
    if (!mentions.empty())
        check(o.message.find(mentions) != std::string::npos,
              name + ": the message mentions \"" + mentions + "\", got \"" + o.message + "\"");
    bool written = false;
    for (mxArray* a : o.outputs) written = written || a != nullptr;
    check(!written, name + ": no result");
    check(pflik_test_host_live_arrays() == live_before, name + ": no array left alive");
    if (o.status == 0)
        for (mxArray* a : o.outputs) mxDestroyArray(a);
}

// Option inputs.
mxArray* text(const char* s) { return mxCreateString(s); }

mxArray* number(double x) { return mxCreateDoubleScalar(x); }

// A 1 x 1 array of class id holding x.
mxArray* typed(mxClassID id, double x) {
    mxArray* a = pflik_test_host_create(id, 1, 1, false, false);
    pflik_test_host_set(a, 0, x);
    return a;
}

// An m x n char array of the column-major characters c.
mxArray* char_matrix(std::size_t rows, std::size_t cols, const char* c) {
    mxArray* a = pflik_test_host_create(mxCHAR_CLASS, rows, cols, false, false);
    for (std::size_t i = 0; i < rows * cols; ++i)
        pflik_test_host_set(a, i, static_cast<unsigned char>(c[i]));
    return a;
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
        // The second output: ll keeps its bits, info holds the diagnostics.
        expect_info(m, name + " [ll, info]", {in}, want);
        // Every thread count gives the same bits, with and without info: the
        // worker threads take on the calling thread's floating-point
        // environment, the x87 precision it set included, although a new
        // thread starts with the default (test_fp_environment.cpp checks
        // that on its own, with 4 threads on any machine).
        mxArray* key = text("threads");
        for (const double threads : {1.0, 2.0, 4.0}) {
            mxArray* n = number(threads);
            const std::string with = name + " threads " + std::to_string(int(threads));
            expect_result(m, with, 1, {in, key, n}, want.loglik);
            expect_info(m, with + " [ll, info]", {in, key, n}, want);
            mxDestroyArray(n);
        }
        // The call's own stream supplied gives the same bits; resampling
        // along the Hilbert curve gives the library's bits on every thread
        // count.
        mxArray* stream_key = text("stream");
        const Outcome stream = call(m, 1, {in, stream_key});
        check(stream.status == 0 && stream.outputs[0] != nullptr, name + ": pflik(v, 'stream')");
        if (stream.status == 0 && stream.outputs[0] != nullptr) {
            mxArray* uniforms_key = text("uniforms");
            expect_info(m, name + " with its stream", {in, uniforms_key, stream.outputs[0]}, want);
            const Expected sorted = direct(v, pflik::FilterOptions::Resample::hilbert);
            mxArray* resample_key = text("resample");
            mxArray* hilbert = text("Hilbert");
            for (const double threads : {1.0, 4.0}) {
                mxArray* n = number(threads);
                expect_info(m, name + " hilbert, threads " + std::to_string(int(threads)),
                            {in, resample_key, hilbert, key, n, uniforms_key, stream.outputs[0]},
                            sorted);
                mxDestroyArray(n);
            }
            for (mxArray* a : {uniforms_key, resample_key, hilbert, stream.outputs[0]}) mxDestroyArray(a);
        }
        mxDestroyArray(stream_key);
        mxDestroyArray(key);
        check(unchanged(in, v), name + ": input left unchanged by every call");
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
            if (pflik::test::same_result(a, b)) {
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

    // Further inputs that are not options are refused, and the module still
    // works afterwards; no requested output still sets plhs[0].
    expect_error(m, "extra inputs", {in, in0, in_matrix}, "pflik:badOption", 1, "input 2");
    expect_result(m, "valid call after extra inputs", 1, {in}, want.loglik);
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

// pflik(v, 'threads', n) in its accepted forms: the name in any case, n of
// any real numeric class, 0 (every core) and 1024, the option repeated (the
// last one counts). Each gives the bits of a call without options.
void accepted_options(const Module& m) {
    std::mt19937_64 rng(31);
    const std::vector<double> v = pflik::test::random_model(rng, 64, 2, 1, 2, 7).pack();
    const Expected want = direct(v);
    check(want.ok, "options model accepted by the library");
    mxArray* in = column(v);
    struct Row {
        std::string name;
        std::vector<mxArray*> options;
    };
    const std::vector<Row> rows = {
        {"'Threads', 2", {text("Threads"), number(2)}},
        {"'THREADS', 3", {text("THREADS"), number(3)}},
        {"'tHrEaDs', 1", {text("tHrEaDs"), number(1)}},
        {"'threads', int32(2)", {text("threads"), typed(mxINT32_CLASS, 2)}},
        {"'threads', uint8(4)", {text("threads"), typed(mxUINT8_CLASS, 4)}},
        {"'threads', single(2)", {text("threads"), typed(mxSINGLE_CLASS, 2)}},
        {"'threads', int64(3)", {text("threads"), typed(mxINT64_CLASS, 3)}},
        {"'threads', 0 (every core)", {text("threads"), number(0)}},
        {"'threads', uint16(0)", {text("threads"), typed(mxUINT16_CLASS, 0)}},
        {"'threads', 1024", {text("threads"), number(1024)}},
        {"'threads' twice", {text("threads"), number(8), text("threads"), number(2)}},
    };
    for (const Row& r : rows) {
        std::vector<const mxArray*> inputs = {in};
        inputs.insert(inputs.end(), r.options.begin(), r.options.end());
        expect_result(m, "option " + r.name, 1, inputs, want.loglik);
        expect_info(m, "option " + r.name + " [ll, info]", inputs, want);
        for (mxArray* a : r.options) mxDestroyArray(a);
    }
    check(unchanged(in, v), "options: input left unchanged");
    mxDestroyArray(in);
}

// Anything after the vector but 'threads' with a whole number from 0 to
// 1024 raises pflik:badOption, with one output or two, naming what was
// wrong, and leaves nothing behind; so do more than two outputs
// (pflik:nargout). The module keeps working afterwards.
void refused_options(const Module& m) {
    std::mt19937_64 rng(43);
    const std::vector<double> v = pflik::test::random_model(rng, 16, 1, 1, 1, 4).pack();
    const Expected want = direct(v);
    check(want.ok, "refused-options model accepted by the library");
    mxArray* in = column(v);

    mxArray* complex_two = pflik_test_host_create(mxDOUBLE_CLASS, 1, 1, true, false);
    pflik_test_host_set(complex_two, 0, 2);
    mxArray* sparse_two = pflik_test_host_create(mxDOUBLE_CLASS, 1, 1, false, true);
    pflik_test_host_set(sparse_two, 0, 2);
    mxArray* pair = pflik_test_host_create(mxDOUBLE_CLASS, 1, 2, false, false);
    pflik_test_host_set(pair, 0, 2);
    pflik_test_host_set(pair, 1, 2);

    struct Row {
        std::string name;
        std::vector<mxArray*> options;
        std::string mentions;  // part of the message naming the fault
    };
    const std::vector<Row> rows = {
        {"unknown name 'thread'", {text("thread"), number(2)}, "'thread'"},
        {"unknown name 'nthreads'", {text("nthreads"), number(2)}, "'nthreads'"},
        {"unknown name after a valid pair",
         {text("threads"), number(2), text("seed"), number(1)}, "'seed'"},
        {"missing value", {text("threads")}, "needs a value"},
        {"missing value after a valid pair", {text("threads"), number(2), text("threads")},
         "needs a value"},
        {"negative value", {text("threads"), number(-1)}, "-1"},
        {"negative int8 value", {text("threads"), typed(mxINT8_CLASS, -3)}, "-3"},
        {"fractional value", {text("threads"), number(2.5)}, "2.5"},
        {"fractional single value", {text("threads"), typed(mxSINGLE_CLASS, 0.5)}, "0.5"},
        {"value above 1024", {text("threads"), number(1025)}, "1025"},
        {"NaN value", {text("threads"), number(std::nan(""))}, "NaN"},
        {"Inf value", {text("threads"), number(std::numeric_limits<double>::infinity())}, "Inf"},
        {"1 x 2 value", {text("threads"), pair}, "1 x 2"},
        {"empty value", {text("threads"), pflik_test_host_create(mxDOUBLE_CLASS, 0, 0, false, false)},
         "0 x 0"},
        {"complex value", {text("threads"), complex_two}, "a complex 1 x 1 double array"},
        {"sparse value", {text("threads"), sparse_two}, "a sparse 1 x 1 double array"},
        {"logical value", {text("threads"), typed(mxLOGICAL_CLASS, 1)}, "logical"},
        {"char value '4'", {text("threads"), text("4")}, "char"},
        {"cell value", {text("threads"), pflik_test_host_create(mxCELL_CLASS, 1, 1, false, false)},
         "cell"},
        {"struct value", {text("threads"), mxCreateStructMatrix(1, 1, 0, nullptr)}, "struct"},
        {"a number as the name", {number(2)}, "input 2"},
        {"a name after a value", {text("threads"), number(2), number(3), number(4)}, "input 4"},
        {"the name as a column", {char_matrix(7, 1, "threads"), number(2)}, "input 2"},
        {"the name in two rows", {char_matrix(2, 7, "tthhrreeaaddss"), number(2)}, "input 2"},
        {"an empty name", {pflik_test_host_create(mxCHAR_CLASS, 0, 0, false, false), number(2)},
         "input 2"},
        {"a 40-character name", {text("threadsthreadsthreadsthreadsthreadsthrea"), number(2)}, ""},
        {"a NUL inside the name", {char_matrix(1, 8, "threads\0"), number(2)}, "NUL character"},
    };
    for (const Row& r : rows) {
        std::vector<const mxArray*> inputs = {in};
        inputs.insert(inputs.end(), r.options.begin(), r.options.end());
        for (const int nlhs : {1, 2})
            expect_error(m, "option " + r.name + " (" + std::to_string(nlhs) + " outputs)",
                         inputs, "pflik:badOption", nlhs, r.mentions);
        for (mxArray* a : r.options) mxDestroyArray(a);
    }

    // More than two outputs, with and without options.
    mxArray* key = text("threads");
    mxArray* two = number(2);
    for (const int nlhs : {3, 4}) {
        const std::string outputs = std::to_string(nlhs) + " outputs";
        expect_error(m, outputs, {in}, "pflik:nargout", nlhs);
        expect_error(m, outputs + " with 'threads', 2", {in, key, two}, "pflik:nargout", nlhs);
    }

    // The module still answers, with and without info and options.
    expect_result(m, "valid call after the refused options", 1, {in}, want.loglik);
    expect_info(m, "[ll, info] after the refused options", {in, key, two}, want);
    mxDestroyArray(two);
    mxDestroyArray(key);
    check(unchanged(in, v), "refused options: input left unchanged");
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
        accepted_options(m);
        refused_options(m);
        check(pflik_test_host_live_arrays() == live_at_start, "every host array released");
    }
    check(FreeLibrary(m.handle) != 0, "the module unloads");
    return pflik_windows_test::finish();
}
