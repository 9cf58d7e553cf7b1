// The compiled half of pflik_pack_pruned: [v, fits] = pruned_pack(m), m the
// helper's scalar struct of decision rules. When each of the fourteen
// fields is there and a full real double array, v is the packed column of
// pflik::pack_pruned (1-based positions in its messages) and fits is true;
// otherwise v is empty and fits false, and the helper checks and converts
// the fields itself (its messages for a missing field or another class)
// and calls again with a struct that fits.
//
// The spectral radius of g_x's state rows comes from the host's own eig
// (mexCallMATLABWithTrap, so that a failure returns here instead of
// unwinding through the library). Errors are raised only from
// mexFunction's frame, once the library's storage is released; the
// result's bytes are asked of the C allocator first, so that the host is
// not asked for more than it can give.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "failure.hpp"
#include "mex.h"
#include "pflik/pruned.hpp"

namespace {

using namespace pflik_gateway;

constexpr int kFieldCount = 14;
constexpr const char* kFieldNames[kFieldCount] = {
    "g_x",       "g_u",     "g_xx",  "g_xu",    "g_uu",         "g_ss", "ybar",
    "state_idx", "obs_idx", "Sigma", "meas_sd", "observations", "seed", "n_particles"};

// The fields of the struct m in packing order, or false when one is
// missing or not a full real double array.
bool fitting_fields(const mxArray* m, const mxArray* (&out)[kFieldCount]) {
    for (int i = 0; i < kFieldCount; ++i) {
        const mxArray* a = mxGetField(m, 0, kFieldNames[i]);
        if (!a || !mxIsDouble(a) || mxIsComplex(a) || mxIsSparse(a)) return false;
        out[i] = a;
    }
    return true;
}

// The field of argument a: its values and its dimensions.
pflik::PrunedField field(const mxArray* a) {
    const mwSize ndim = mxGetNumberOfDimensions(a);
    const mwSize* dims = mxGetDimensions(a);
    pflik::PrunedField f;
    f.data = mxGetPr(a);
    for (mwSize i = 0; i < ndim; ++i) f.dims.push_back(static_cast<std::int64_t>(dims[i]));
    return f;
}

// max |eig(A)| of the n x n matrix A (column-major), from the host's eig
// and abs.
double host_spectral_radius(const double* a, std::int64_t n) {
    mxArray* matrix = mxCreateDoubleMatrix(static_cast<mwSize>(n), static_cast<mwSize>(n), mxREAL);
    std::memcpy(mxGetPr(matrix), a, static_cast<std::size_t>(n * n) * sizeof(double));
    mxArray* values = nullptr;
    mxArray* moduli = nullptr;
    mxArray* failed = mexCallMATLABWithTrap(1, &values, 1, &matrix, "eig");
    if (!failed) failed = mexCallMATLABWithTrap(1, &moduli, 1, &values, "abs");
    double radius = 0.0;
    if (!failed) {
        const double* m = mxGetPr(moduli);
        for (std::size_t i = 0, count = mxGetNumberOfElements(moduli); i < count; ++i)
            radius = std::fmax(radius, m[i]);
    }
    for (mxArray* x : {matrix, values, moduli, failed})
        if (x) mxDestroyArray(x);
    if (failed) throw pflik::Error("pflik:internal", "eig of g_x(state_idx, :) failed");
    return radius;
}

// The packed vector of the fourteen fields, into *out (null on failure).
void pack_flow(const mxArray* const (&fields_in)[kFieldCount], mxArray** out, Failure& failure) {
    std::vector<double> v;
    guarded(failure, "packing the pruned model", [&] {
        pflik::PrunedFields f;
        pflik::PrunedField* fields[kFieldCount] = {
            &f.g_x,     &f.g_u,          &f.g_xx,      &f.g_xu,       &f.g_uu,
            &f.g_ss,    &f.ybar,         &f.state_idx, &f.obs_idx,    &f.Sigma,
            &f.meas_sd, &f.observations, &f.seed,      &f.n_particles};
        for (int i = 0; i < kFieldCount; ++i) *fields[i] = field(fields_in[i]);
        pflik::PrunedConventions conventions;
        conventions.spectral_radius = host_spectral_radius;
        v = pflik::pack_pruned(f, conventions);
    });
    if (failure.failed) return;
    void* probe = std::malloc(v.size() * sizeof(double));
    if (!probe) {
        set_failure(failure, "pflik:outOfMemory", "out of memory for the packed vector");
        return;
    }
    std::free(probe);
    *out = mxCreateDoubleMatrix(static_cast<mwSize>(v.size()), 1, mxREAL);
    if (!v.empty()) std::memcpy(mxGetPr(*out), v.data(), v.size() * sizeof(double));
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    Failure failure;
    if (nrhs != 1 || nlhs > 2 || !mxIsStruct(prhs[0]) || mxGetNumberOfElements(prhs[0]) != 1)
        set_failure(failure, "pflik:internal", "pruned_pack takes one scalar struct");
    const mxArray* fields[kFieldCount] = {};
    const bool fits = !failure.failed && fitting_fields(prhs[0], fields);
    if (!failure.failed && fits) pack_flow(fields, &plhs[0], failure);
    if (failure.failed) mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message);
    if (!fits) plhs[0] = mxCreateDoubleMatrix(0, 0, mxREAL);
    if (nlhs > 1) plhs[1] = mxCreateLogicalScalar(fits);
}
