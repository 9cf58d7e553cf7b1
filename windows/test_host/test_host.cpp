// TEST DOUBLE - never shipped. A stand-in for the host's matrix and MEX
// libraries, built as pflik_test_host.dll, so that pflik.mexw64 can be
// loaded and called on Windows (or under Wine) without MATLAB.
//
// Arrays are plain heap objects. The host keeps a registry of the live ones,
// which lets a test see arrays a module created and never handed back.
//
// An error raised through mexErrMsgIdAndTxt unwinds the module's frames as a
// C++ exception of a type private to this DLL and is caught again here, in
// pflik_test_host_call, before it reaches the caller: throw and catch happen
// in the same module, with the same copy of the C++ runtime, while the
// module's own destructors still run on the way out (64-bit MinGW code
// unwinds through Windows structured exception handling, which crosses DLL
// boundaries).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "mex.h"

struct pflik_test_host_array {
    mxClassID class_id = mxUNKNOWN_CLASS;
    std::size_t rows = 0;
    std::size_t cols = 0;
    bool is_complex = false;
    bool is_sparse = false;
    std::vector<double> real;
    std::vector<double> imag;
};

namespace {

// Thrown by mexErrMsgIdAndTxt, caught only by pflik_test_host_call. Not
// derived from std::exception, so a module's catch (const std::exception&)
// cannot swallow it.
struct CallAbandoned {};

std::set<mxArray*> g_live;
std::set<mxArray*> g_created_in_call;
bool g_in_call = false;
long g_leaked = 0;
std::string g_error_id;
std::string g_error_message;

const char* class_name(mxClassID id) {
    switch (id) {
        case mxCELL_CLASS: return "cell";
        case mxSTRUCT_CLASS: return "struct";
        case mxLOGICAL_CLASS: return "logical";
        case mxCHAR_CLASS: return "char";
        case mxVOID_CLASS: return "void";
        case mxDOUBLE_CLASS: return "double";
        case mxSINGLE_CLASS: return "single";
        case mxINT8_CLASS: return "int8";
        case mxUINT8_CLASS: return "uint8";
        case mxINT16_CLASS: return "int16";
        case mxUINT16_CLASS: return "uint16";
        case mxINT32_CLASS: return "int32";
        case mxUINT32_CLASS: return "uint32";
        case mxINT64_CLASS: return "int64";
        case mxUINT64_CLASS: return "uint64";
        case mxFUNCTION_CLASS: return "function_handle";
        default: return "unknown";
    }
}

// A null or unknown handle is a module bug the real host would crash on;
// here it stops the test program with a clear message instead.
const mxArray* checked(const mxArray* pm, const char* function) {
    if (pm == nullptr || g_live.count(const_cast<mxArray*>(pm)) == 0) {
        std::fprintf(stderr, "pflik_test_host: %s called with %s array handle %p\n", function,
                     pm == nullptr ? "a null" : "an unknown", static_cast<const void*>(pm));
        std::abort();
    }
    return pm;
}

mxArray* make(mxClassID id, std::size_t m, std::size_t n, bool is_complex, bool is_sparse) {
    auto* a = new mxArray;
    a->class_id = id;
    a->rows = m;
    a->cols = n;
    a->is_complex = is_complex;
    a->is_sparse = is_sparse;
    if (id == mxDOUBLE_CLASS) {
        a->real.assign(m * n, 0.0);
        if (is_complex) a->imag.assign(m * n, 0.0);
    }
    g_live.insert(a);
    if (g_in_call) g_created_in_call.insert(a);
    return a;
}

void destroy(mxArray* a) {
    g_live.erase(a);
    g_created_in_call.erase(a);
    delete a;
}

}  // namespace

extern "C" {

size_t mxGetM(const mxArray* pm) { return checked(pm, "mxGetM")->rows; }

size_t mxGetN(const mxArray* pm) { return checked(pm, "mxGetN")->cols; }

// Null when there is no real data, as for an empty array.
double* mxGetPr(const mxArray* pm) {
    auto* a = const_cast<mxArray*>(checked(pm, "mxGetPr"));
    return a->real.empty() ? nullptr : a->real.data();
}

bool mxIsDouble(const mxArray* pm) { return checked(pm, "mxIsDouble")->class_id == mxDOUBLE_CLASS; }

bool mxIsComplex(const mxArray* pm) { return checked(pm, "mxIsComplex")->is_complex; }

bool mxIsSparse(const mxArray* pm) { return checked(pm, "mxIsSparse")->is_sparse; }

const char* mxGetClassName(const mxArray* pm) {
    return class_name(checked(pm, "mxGetClassName")->class_id);
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag) {
    return make(mxDOUBLE_CLASS, m, n, flag == mxCOMPLEX, false);
}

void mxDestroyArray(mxArray* pm) {
    if (pm == nullptr) return;
    destroy(const_cast<mxArray*>(checked(pm, "mxDestroyArray")));
}

void mexErrMsgIdAndTxt(const char* errorid, const char* errormsg, ...) {
    char text[4096];
    va_list args;
    va_start(args, errormsg);
    std::vsnprintf(text, sizeof text, errormsg != nullptr ? errormsg : "", args);
    va_end(args);
    g_error_id = errorid != nullptr ? errorid : "";
    g_error_message = text;
    if (!g_in_call) {
        std::fprintf(stderr, "pflik_test_host: error outside a call: %s: %s\n",
                     g_error_id.c_str(), text);
        std::abort();
    }
    throw CallAbandoned{};
}

mxArray* pflik_test_host_create(mxClassID id, mwSize m, mwSize n, bool is_complex,
                                bool is_sparse) {
    return make(id, m, n, is_complex, is_sparse);
}

int pflik_test_host_call(pflik_test_host_entry entry, int nlhs, mxArray* plhs[], int nrhs,
                         const mxArray* prhs[]) {
    // The host always offers at least one output slot, even for nlhs = 0.
    const int slots = nlhs > 0 ? nlhs : 1;
    for (int i = 0; i < slots; ++i) plhs[i] = nullptr;
    g_created_in_call.clear();
    g_leaked = 0;
    g_in_call = true;
    int outcome = 0;
    try {
        entry(nlhs, plhs, nrhs, prhs);
    } catch (const CallAbandoned&) {
        outcome = 1;
    }
    g_in_call = false;
    if (outcome == 0) {
        for (int i = 0; i < slots; ++i) g_created_in_call.erase(plhs[i]);
    } else {
        for (int i = 0; i < slots; ++i) plhs[i] = nullptr;
    }
    // What is left was created during the call and not handed back.
    const std::set<mxArray*> orphans = g_created_in_call;
    g_leaked = outcome == 0 ? static_cast<long>(orphans.size()) : 0;
    for (mxArray* a : orphans) destroy(a);
    g_created_in_call.clear();
    return outcome;
}

const char* pflik_test_host_error_id(void) { return g_error_id.c_str(); }

const char* pflik_test_host_error_message(void) { return g_error_message.c_str(); }

long pflik_test_host_live_arrays(void) { return static_cast<long>(g_live.size()); }

long pflik_test_host_leaked_arrays(void) { return g_leaked; }

}  // extern "C"
