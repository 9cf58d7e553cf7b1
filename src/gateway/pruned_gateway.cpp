// The compiled half of pflik_pack_pruned: v = pruned_pack(g_x, g_u, g_xx,
// g_xu, g_uu, g_ss, ybar, state_idx, obs_idx, Sigma, meas_sd,
// observations, seed, n_particles), each a real double array (the helper
// checks the struct and converts the fields first), v the packed column of
// pflik::pack_pruned with 1-based positions in its messages.
//
// The spectral radius of g_x's state rows comes from the host's own eig
// (mexCallMATLABWithTrap, so that a failure returns here instead of
// unwinding through the library). Errors are raised only from
// mexFunction's frame, once the library's storage is released; the
// result's bytes are asked of the C allocator first (host_memory.hpp), so
// that the host is not asked for more than it can give.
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

// The packed vector of the fourteen arguments, into *out (null on failure).
void pack_flow(const mxArray* prhs[], mxArray** out, Failure& failure) {
    std::vector<double> v;
    guarded(failure, "packing the pruned model", [&] {
        pflik::PrunedFields f;
        pflik::PrunedField* fields[kFieldCount] = {
            &f.g_x, &f.g_u, &f.g_xx, &f.g_xu, &f.g_uu, &f.g_ss, &f.ybar, &f.state_idx,
            &f.obs_idx, &f.Sigma, &f.meas_sd, &f.observations, &f.seed, &f.n_particles};
        for (int i = 0; i < kFieldCount; ++i) *fields[i] = field(prhs[i]);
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
    if (nrhs != kFieldCount || nlhs > 1) {
        set_failure(failure, "pflik:internal", "pruned_pack takes 14 arrays and gives one");
    }
    for (int i = 0; i < nrhs && !failure.failed; ++i)
        if (!mxIsDouble(prhs[i]) || mxIsComplex(prhs[i]) || mxIsSparse(prhs[i]))
            set_failure(failure, "pflik:internal", "pruned_pack takes real double arrays");
    if (!failure.failed) pack_flow(prhs, &plhs[0], failure);
    if (failure.failed) mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message);
}
