/*
 * TEST DOUBLE - never shipped, never part of a release.
 *
 * The substitute host's view of the C MEX API: the matrix-library and MEX
 * functions pflik's gateway calls, and the few more with which a test
 * program reads what it returned (struct fields) or builds its inputs
 * (mxCreateString), declared after their documented signatures, so that the
 * gateway can be compiled into pflik.mexw64 without MATLAB. The functions
 * live in pflik_test_host.dll, which the module imports from, as a real
 * .mexw64 imports from the host's libmx/libmex DLLs. With MATLAB's own
 * `mex`, the real mex.h is used and this file is not seen.
 *
 * Where the host API leaves a call undefined (a null or foreign array, an
 * element or field that does not exist, a value placed in two fields, a
 * field value destroyed on its own, mxGetScalar of an empty, cell or struct
 * array), this host stops the program with a message instead of carrying on.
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
/* Every array here is two-dimensional: 2, and {m, n}. */
PFLIK_TEST_HOST_API mwSize mxGetNumberOfDimensions(const mxArray *pm);
PFLIK_TEST_HOST_API const mwSize *mxGetDimensions(const mxArray *pm);
/* m * n; for a struct array its number of elements, not of fields. */
PFLIK_TEST_HOST_API size_t mxGetNumberOfElements(const mxArray *pm);
/* The real data of a double array; null for an empty array and for every
 * other class. */
PFLIK_TEST_HOST_API double *mxGetPr(const mxArray *pm);
/* The first real element converted to double (the first nonzero one of a
 * sparse array, 0 when there is none). */
PFLIK_TEST_HOST_API double mxGetScalar(const mxArray *pm);
PFLIK_TEST_HOST_API bool mxIsDouble(const mxArray *pm);
/* double, single and the integer classes; not logical, char, cell or struct. */
PFLIK_TEST_HOST_API bool mxIsNumeric(const mxArray *pm);
PFLIK_TEST_HOST_API bool mxIsChar(const mxArray *pm);
PFLIK_TEST_HOST_API bool mxIsStruct(const mxArray *pm);
PFLIK_TEST_HOST_API bool mxIsComplex(const mxArray *pm);
PFLIK_TEST_HOST_API bool mxIsSparse(const mxArray *pm);
PFLIK_TEST_HOST_API const char *mxGetClassName(const mxArray *pm);
PFLIK_TEST_HOST_API mxArray *mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag);
PFLIK_TEST_HOST_API mxArray *mxCreateDoubleScalar(double value);
/* A 1 x N char array of the UTF-8 string's N UTF-16 code units (0 x 0 for
 * ""). */
PFLIK_TEST_HOST_API mxArray *mxCreateString(const char *str);
/* Copies the characters of a char array, column by column, as UTF-8 into
 * str, at most strlen - 1 bytes and a terminating NUL. Returns 0 on success
 * or when strlen is 0 (nothing written), 1 when pm is not a char array or
 * the buffer is too small (what fits is copied, NUL-terminated). */
PFLIK_TEST_HOST_API int mxGetString(const mxArray *pm, char *str, mwSize strlen);
/* An m x n struct array whose nfields fields (valid, distinct MATLAB names)
 * are all unset (null) in every element. */
PFLIK_TEST_HOST_API mxArray *mxCreateStructMatrix(mwSize m, mwSize n, int nfields,
                                                  const char **fieldnames);
/* Places pvalue (or null) in the field of element index; the struct owns it
 * from then on, and mxDestroyArray of the struct destroys it. A value the
 * field held before is not destroyed: it is the caller's again. */
PFLIK_TEST_HOST_API void mxSetField(mxArray *pm, mwIndex index, const char *fieldname,
                                    mxArray *pvalue);
/* The value of the field (owned by the struct), or null when pm is not a
 * struct, index or fieldname does not exist, or the field is unset. */
PFLIK_TEST_HOST_API mxArray *mxGetField(const mxArray *pm, mwIndex index,
                                        const char *fieldname);
/* 0 when pm is not a struct. */
PFLIK_TEST_HOST_API int mxGetNumberOfFields(const mxArray *pm);
/* Name of field n (from 0), or null when there is none. */
PFLIK_TEST_HOST_API const char *mxGetFieldNameByNumber(const mxArray *pm, int n);
/* Destroys the array and, for a struct, every value in its fields. */
PFLIK_TEST_HOST_API void mxDestroyArray(mxArray *pm);

/* MEX library (libmex). Does not return: the host abandons the call. */
PFLIK_TEST_HOST_API void mexErrMsgIdAndTxt(const char *errorid, const char *errormsg, ...)
    PFLIK_TEST_HOST_NORETURN;

/* ---- Test harness, not part of any host API ---------------------------- */

typedef void (*pflik_test_host_entry)(int nlhs, mxArray *plhs[], int nrhs,
                                      const mxArray *prhs[]);

/* An m x n array of the given class filled with zeros (real part, and the
 * imaginary part when is_complex), optionally flagged as sparse. The
 * numeric, logical and char classes carry data (a struct array made here
 * has no fields, a cell array no cells). */
PFLIK_TEST_HOST_API mxArray *pflik_test_host_create(mxClassID id, mwSize m, mwSize n,
                                                    bool is_complex, bool is_sparse);

/* Sets the real part of element index (column-major) of a numeric, logical
 * or char array: value must be one the class holds exactly (a whole number
 * in range for the integer classes, 0 or 1 for logical, a UTF-16 code unit
 * for char); single rounds it to float. */
PFLIK_TEST_HOST_API void pflik_test_host_set(mxArray *pm, mwIndex index, double value);

/* Calls entry as the host would. Returns 0 when the module returned, 1 when
 * it raised an error through mexErrMsgIdAndTxt (the call is then abandoned:
 * arrays the module created during the call are destroyed and plhs is reset
 * to null, as the real host does). */
PFLIK_TEST_HOST_API int pflik_test_host_call(pflik_test_host_entry entry, int nlhs,
                                             mxArray *plhs[], int nrhs, const mxArray *prhs[]);

/* Identifier and message of the last error raised; "" before the first. */
PFLIK_TEST_HOST_API const char *pflik_test_host_error_id(void);
PFLIK_TEST_HOST_API const char *pflik_test_host_error_message(void);

/* Number of arrays currently alive in the host, struct field values
 * included. */
PFLIK_TEST_HOST_API long pflik_test_host_live_arrays(void);

/* Arrays the module created during the last call that returned normally
 * and neither returned in plhs (itself or in a field of a returned struct,
 * at any depth) nor destroyed itself, field values of such arrays included;
 * the host destroyed them after the call. 0 after a call that raised an
 * error, whose arrays the host destroys as a matter of course. */
PFLIK_TEST_HOST_API long pflik_test_host_leaked_arrays(void);

#ifdef __cplusplus
}
#endif

#endif
