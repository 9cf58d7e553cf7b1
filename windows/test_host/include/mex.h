/*
 * TEST DOUBLE - never shipped, never part of a release.
 *
 * The substitute host's view of the C MEX API: the few matrix-library and
 * MEX functions pflik's gateway calls, declared after their documented
 * signatures, so that the gateway can be compiled into pflik.mexw64 without
 * MATLAB. The functions live in pflik_test_host.dll, which the module imports
 * from, as a real .mexw64 imports from the host's libmx/libmex DLLs. With
 * MATLAB's own `mex`, the real mex.h is used and this file is not seen.
 *
 * Beyond the host API, the pflik_test_host_* functions at the end let a test
 * program create input arrays, call a module's entry point and find out how
 * the call ended.
 */
#ifndef PFLIK_TEST_HOST_MEX_H
#define PFLIK_TEST_HOST_MEX_H

#include <stdbool.h>
#include <stddef.h>

#if defined(PFLIK_TEST_HOST_BUILDING)
#define PFLIK_TEST_HOST_API __declspec(dllexport)
#else
#define PFLIK_TEST_HOST_API __declspec(dllimport)
#endif

#if defined(__GNUC__)
#define PFLIK_TEST_HOST_NORETURN __attribute__((noreturn))
#else
#define PFLIK_TEST_HOST_NORETURN
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef size_t mwSize;
typedef size_t mwIndex;
typedef ptrdiff_t mwSignedIndex;

/* Opaque to modules; defined in the substitute host. */
typedef struct pflik_test_host_array mxArray;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS,
    mxSTRUCT_CLASS,
    mxLOGICAL_CLASS,
    mxCHAR_CLASS,
    mxVOID_CLASS,
    mxDOUBLE_CLASS,
    mxSINGLE_CLASS,
    mxINT8_CLASS,
    mxUINT8_CLASS,
    mxINT16_CLASS,
    mxUINT16_CLASS,
    mxINT32_CLASS,
    mxUINT32_CLASS,
    mxINT64_CLASS,
    mxUINT64_CLASS,
    mxFUNCTION_CLASS
} mxClassID;

/* The module's entry point, exported by every MEX module. */
void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

/* Matrix library (libmx). */
PFLIK_TEST_HOST_API size_t mxGetM(const mxArray *pm);
PFLIK_TEST_HOST_API size_t mxGetN(const mxArray *pm);
PFLIK_TEST_HOST_API double *mxGetPr(const mxArray *pm);
PFLIK_TEST_HOST_API bool mxIsDouble(const mxArray *pm);
PFLIK_TEST_HOST_API bool mxIsComplex(const mxArray *pm);
PFLIK_TEST_HOST_API bool mxIsSparse(const mxArray *pm);
PFLIK_TEST_HOST_API const char *mxGetClassName(const mxArray *pm);
PFLIK_TEST_HOST_API mxArray *mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag);
PFLIK_TEST_HOST_API void mxDestroyArray(mxArray *pm);

/* MEX library (libmex). Does not return: the host abandons the call. */
PFLIK_TEST_HOST_API void mexErrMsgIdAndTxt(const char *errorid, const char *errormsg, ...)
    PFLIK_TEST_HOST_NORETURN;

/* ---- Test harness, not part of any host API ---------------------------- */

typedef void (*pflik_test_host_entry)(int nlhs, mxArray *plhs[], int nrhs,
                                      const mxArray *prhs[]);

/* An m x n array of the given class filled with zeros (real part, and the
 * imaginary part when is_complex), optionally flagged as sparse. Only the
 * double class carries data. */
PFLIK_TEST_HOST_API mxArray *pflik_test_host_create(mxClassID id, mwSize m, mwSize n,
                                                    bool is_complex, bool is_sparse);

/* Calls entry as the host would. Returns 0 when the module returned, 1 when
 * it raised an error through mexErrMsgIdAndTxt (the call is then abandoned:
 * arrays the module created during the call are destroyed and plhs is reset
 * to null, as the real host does). */
PFLIK_TEST_HOST_API int pflik_test_host_call(pflik_test_host_entry entry, int nlhs,
                                             mxArray *plhs[], int nrhs, const mxArray *prhs[]);

/* Identifier and message of the last error raised; "" before the first. */
PFLIK_TEST_HOST_API const char *pflik_test_host_error_id(void);
PFLIK_TEST_HOST_API const char *pflik_test_host_error_message(void);

/* Number of arrays currently alive in the host. */
PFLIK_TEST_HOST_API long pflik_test_host_live_arrays(void);

/* Arrays the module created during the last call and neither returned in
 * plhs nor destroyed itself; the host destroyed them after the call. */
PFLIK_TEST_HOST_API long pflik_test_host_leaked_arrays(void);

#ifdef __cplusplus
}
#endif

#endif
