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
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "mex.h"

// One array. Numeric and logical values are held as doubles in real (and
// imag), whatever the class; mxGetPr hands them out only for the double
// class, as a module may read other classes only through class-neutral
// calls (mxGetScalar). Char arrays hold UTF-16 code units, as mxChar does.
// A struct array holds, for each element in column-major order, one value
// per field (null when unset); parent is the struct holding this array in
// a field, if any.
struct pflik_test_host_array {
    mxClassID class_id = mxUNKNOWN_CLASS;
    std::size_t rows = 0;
    std::size_t cols = 0;
    mutable mwSize dims[2] = {0, 0};  // what mxGetDimensions hands out
    bool is_complex = false;
    bool is_sparse = false;
    std::vector<double> real;
    std::vector<double> imag;
    std::u16string chars;
    std::vector<std::string> field_names;
    std::vector<mxArray*> fields;  // element * field_names.size() + field
    mxArray* parent = nullptr;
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

bool is_numeric(mxClassID id) { return id >= mxDOUBLE_CLASS && id <= mxUINT64_CLASS; }

// A call the host API leaves undefined (the real host may crash or corrupt
// memory): stops the test program with a clear message instead.
[[noreturn]] void misuse(const char* function, const char* what) {
    std::fprintf(stderr, "pflik_test_host: %s: %s\n", function, what);
    std::abort();
}

// A null or unknown handle is a module bug the real host would crash on.
mxArray* checked(const mxArray* pm, const char* function) {
    if (pm == nullptr || g_live.count(const_cast<mxArray*>(pm)) == 0) {
        std::fprintf(stderr, "pflik_test_host: %s called with %s array handle %p\n", function,
                     pm == nullptr ? "a null" : "an unknown", static_cast<const void*>(pm));
        std::abort();
    }
    return const_cast<mxArray*>(pm);
}

std::size_t elements(std::size_t m, std::size_t n, const char* function) {
    if (n != 0 && m > static_cast<std::size_t>(-1) / n) misuse(function, "m * n overflows");
    return m * n;
}

mxArray* make(mxClassID id, std::size_t m, std::size_t n, bool is_complex, bool is_sparse) {
    const std::size_t count = elements(m, n, "create");
    auto* a = new mxArray;
    a->class_id = id;
    a->rows = m;
    a->cols = n;
    a->is_complex = is_complex;
    a->is_sparse = is_sparse;
    if (is_numeric(id) || id == mxLOGICAL_CLASS) {
        a->real.assign(count, 0.0);
        if (is_complex) a->imag.assign(count, 0.0);
    } else if (id == mxCHAR_CLASS) {
        a->chars.assign(count, u'\0');
    }
    g_live.insert(a);
    if (g_in_call) g_created_in_call.insert(a);
    return a;
}

// Destroys the array and, depth first, every value held in its fields.
void destroy(mxArray* a) {
    for (mxArray* child : a->fields)
        if (child != nullptr) destroy(child);
    g_live.erase(a);
    g_created_in_call.erase(a);
    delete a;
}

// The array and every array held in its fields, at any depth.
void collect(mxArray* a, std::set<mxArray*>& out) {
    out.insert(a);
    for (mxArray* child : a->fields)
        if (child != nullptr) collect(child, out);
}

// The position of fieldname among the struct's fields, or -1.
long field_position(const mxArray* a, const char* fieldname) {
    if (fieldname == nullptr) return -1;
    for (std::size_t f = 0; f < a->field_names.size(); ++f)
        if (a->field_names[f] == fieldname) return static_cast<long>(f);
    return -1;
}

// A MATLAB identifier of at most 63 characters (namelengthmax).
bool valid_name(const char* name) {
    if (name == nullptr) return false;
    const std::size_t n = std::strlen(name);
    if (n == 0 || n > 63) return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(name[0])) return false;
    for (std::size_t i = 1; i < n; ++i)
        if (!letter(name[i]) && !(name[i] >= '0' && name[i] <= '9') && name[i] != '_')
            return false;
    return true;
}

// UTF-8 to UTF-16; a byte that starts no valid sequence gives U+FFFD.
std::u16string from_utf8(const char* s) {
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p != 0) {
        std::uint32_t c = *p;
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        if (extra > 0) {
            c &= 0x3Fu >> extra;
            for (int k = 1; k <= extra; ++k) {
                if ((p[k] & 0xC0) != 0x80) { extra = -1; break; }
                c = (c << 6) | (p[k] & 0x3Fu);
            }
        }
        const std::uint32_t lowest[] = {0, 0x80, 0x800, 0x10000};
        if (extra < 0 || c < lowest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(u'\uFFFD');
            ++p;
            continue;
        }
        p += 1 + extra;
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// The UTF-8 bytes of the code point starting at chars[i] (a lone surrogate
// gives U+FFFD); advances i past it.
std::string utf8_at(const std::u16string& chars, std::size_t& i) {
    std::uint32_t c = chars[i++];
    if (c >= 0xD800 && c <= 0xDBFF && i < chars.size() && chars[i] >= 0xDC00 &&
        chars[i] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (chars[i++] - 0xDC00u);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = 0xFFFD;
    }
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

}  // namespace

extern "C" {

size_t mxGetM(const mxArray* pm) { return checked(pm, "mxGetM")->rows; }

size_t mxGetN(const mxArray* pm) { return checked(pm, "mxGetN")->cols; }

mwSize mxGetNumberOfDimensions(const mxArray* pm) {
    checked(pm, "mxGetNumberOfDimensions");
    return 2;
}

const mwSize* mxGetDimensions(const mxArray* pm) {
    const mxArray* a = checked(pm, "mxGetDimensions");
    a->dims[0] = a->rows;
    a->dims[1] = a->cols;
    return a->dims;
}

size_t mxGetNumberOfElements(const mxArray* pm) {
    const mxArray* a = checked(pm, "mxGetNumberOfElements");
    return a->rows * a->cols;
}

double* mxGetPr(const mxArray* pm) {
    mxArray* a = checked(pm, "mxGetPr");
    return a->class_id != mxDOUBLE_CLASS || a->real.empty() ? nullptr : a->real.data();
}

double mxGetScalar(const mxArray* pm) {
    const mxArray* a = checked(pm, "mxGetScalar");
    if (a->rows * a->cols == 0) misuse("mxGetScalar", "called on an empty array");
    if (a->class_id == mxCHAR_CLASS) return static_cast<double>(a->chars[0]);
    if (!is_numeric(a->class_id) && a->class_id != mxLOGICAL_CLASS)
        misuse("mxGetScalar", "called on an array that holds no numbers (cell, struct, ...)");
    if (!a->is_sparse) return a->real[0];
    for (double x : a->real)
        if (x != 0.0) return x;
    return 0.0;
}

bool mxIsDouble(const mxArray* pm) { return checked(pm, "mxIsDouble")->class_id == mxDOUBLE_CLASS; }

bool mxIsNumeric(const mxArray* pm) { return is_numeric(checked(pm, "mxIsNumeric")->class_id); }

bool mxIsChar(const mxArray* pm) { return checked(pm, "mxIsChar")->class_id == mxCHAR_CLASS; }

bool mxIsStruct(const mxArray* pm) { return checked(pm, "mxIsStruct")->class_id == mxSTRUCT_CLASS; }

bool mxIsComplex(const mxArray* pm) { return checked(pm, "mxIsComplex")->is_complex; }

bool mxIsSparse(const mxArray* pm) { return checked(pm, "mxIsSparse")->is_sparse; }

const char* mxGetClassName(const mxArray* pm) {
    return class_name(checked(pm, "mxGetClassName")->class_id);
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag) {
    return make(mxDOUBLE_CLASS, m, n, flag == mxCOMPLEX, false);
}

mxArray* mxCreateDoubleScalar(double value) {
    mxArray* a = make(mxDOUBLE_CLASS, 1, 1, false, false);
    a->real[0] = value;
    return a;
}

mxArray* mxCreateString(const char* str) {
    if (str == nullptr) misuse("mxCreateString", "called with a null string");
    const std::u16string chars = from_utf8(str);
    mxArray* a = make(mxCHAR_CLASS, chars.empty() ? 0 : 1, chars.size(), false, false);
    a->chars = chars;
    return a;
}

int mxGetString(const mxArray* pm, char* str, mwSize strlen) {
    const mxArray* a = checked(pm, "mxGetString");
    if (strlen == 0) return 0;
    if (str == nullptr) misuse("mxGetString", "called with a null buffer");
    str[0] = '\0';
    if (a->class_id != mxCHAR_CLASS) return 1;
    std::size_t used = 0;
    for (std::size_t i = 0; i < a->chars.size();) {
        const std::string bytes = utf8_at(a->chars, i);
        if (used + bytes.size() > strlen - 1) {
            str[used] = '\0';
            return 1;
        }
        std::memcpy(str + used, bytes.data(), bytes.size());
        used += bytes.size();
    }
    str[used] = '\0';
    return 0;
}

mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** fieldnames) {
    if (nfields < 0 || (nfields > 0 && fieldnames == nullptr))
        misuse("mxCreateStructMatrix", "called with a negative count or no field names");
    std::vector<std::string> names;
    for (int f = 0; f < nfields; ++f) {
        if (!valid_name(fieldnames[f]))
            misuse("mxCreateStructMatrix", "a field name is not a valid MATLAB identifier");
        for (const std::string& seen : names)
            if (seen == fieldnames[f]) misuse("mxCreateStructMatrix", "duplicate field name");
        names.emplace_back(fieldnames[f]);
    }
    const std::size_t count = elements(m, n, "mxCreateStructMatrix");
    if (nfields > 0 && count > static_cast<std::size_t>(-1) / static_cast<std::size_t>(nfields))
        misuse("mxCreateStructMatrix", "elements * fields overflows");
    mxArray* a = make(mxSTRUCT_CLASS, m, n, false, false);
    a->field_names = names;
    a->fields.assign(count * names.size(), nullptr);
    return a;
}

void mxSetField(mxArray* pm, mwIndex index, const char* fieldname, mxArray* pvalue) {
    mxArray* s = checked(pm, "mxSetField");
    if (s->class_id != mxSTRUCT_CLASS) misuse("mxSetField", "the array is not a struct");
    if (index >= s->rows * s->cols) misuse("mxSetField", "no element at that index");
    const long f = field_position(s, fieldname);
    if (f < 0) misuse("mxSetField", "the struct has no field of that name");
    if (g_in_call && g_created_in_call.count(s) == 0)
        misuse("mxSetField", "the struct was not created during this call (an input?)");
    if (pvalue != nullptr) {
        checked(pvalue, "mxSetField");
        if (pvalue->parent != nullptr)
            misuse("mxSetField", "the value is already held in a field of a struct");
        for (const mxArray* up = s; up != nullptr; up = up->parent)
            if (up == pvalue) misuse("mxSetField", "the value would hold itself");
        if (g_in_call && g_created_in_call.count(pvalue) == 0)
            misuse("mxSetField", "the value was not created during this call (an input?)");
    }
    mxArray*& slot = s->fields[index * s->field_names.size() + static_cast<std::size_t>(f)];
    if (slot != nullptr) slot->parent = nullptr;  // the caller's again, to destroy or reuse
    slot = pvalue;
    if (pvalue != nullptr) pvalue->parent = s;
}

mxArray* mxGetField(const mxArray* pm, mwIndex index, const char* fieldname) {
    const mxArray* s = checked(pm, "mxGetField");
    if (s->class_id != mxSTRUCT_CLASS || index >= s->rows * s->cols) return nullptr;
    const long f = field_position(s, fieldname);
    if (f < 0) return nullptr;
    return s->fields[index * s->field_names.size() + static_cast<std::size_t>(f)];
}

int mxGetNumberOfFields(const mxArray* pm) {
    const mxArray* s = checked(pm, "mxGetNumberOfFields");
    return s->class_id == mxSTRUCT_CLASS ? static_cast<int>(s->field_names.size()) : 0;
}

const char* mxGetFieldNameByNumber(const mxArray* pm, int n) {
    const mxArray* s = checked(pm, "mxGetFieldNameByNumber");
    if (s->class_id != mxSTRUCT_CLASS || n < 0 ||
        static_cast<std::size_t>(n) >= s->field_names.size())
        return nullptr;
    return s->field_names[static_cast<std::size_t>(n)].c_str();
}

void mxDestroyArray(mxArray* pm) {
    if (pm == nullptr) return;
    mxArray* a = checked(pm, "mxDestroyArray");
    if (a->parent != nullptr)
        misuse("mxDestroyArray", "the array is held in a field of a struct; destroy the struct");
    if (g_in_call && g_created_in_call.count(a) == 0)
        misuse("mxDestroyArray", "the array was not created during this call (an input?)");
    destroy(a);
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

void pflik_test_host_set(mxArray* pm, mwIndex index, double value) {
    mxArray* a = checked(pm, "pflik_test_host_set");
    if (index >= a->rows * a->cols) misuse("pflik_test_host_set", "no element at that index");
    const bool whole = std::isfinite(value) && value == std::trunc(value);
    auto in_range = [&](double low, double high) {
        if (!whole || value < low || value > high)
            misuse("pflik_test_host_set", "the class cannot hold that value");
    };
    switch (a->class_id) {
        case mxDOUBLE_CLASS: break;
        case mxSINGLE_CLASS: value = static_cast<double>(static_cast<float>(value)); break;
        case mxLOGICAL_CLASS: in_range(0, 1); break;
        case mxINT8_CLASS: in_range(-128, 127); break;
        case mxUINT8_CLASS: in_range(0, 255); break;
        case mxINT16_CLASS: in_range(-32768, 32767); break;
        case mxUINT16_CLASS: in_range(0, 65535); break;
        case mxINT32_CLASS: in_range(-2147483648.0, 2147483647.0); break;
        case mxUINT32_CLASS: in_range(0, 4294967295.0); break;
        case mxINT64_CLASS: in_range(-9223372036854775808.0, 9223372036854774784.0); break;
        case mxUINT64_CLASS: in_range(0, 18446744073709549568.0); break;
        case mxCHAR_CLASS:
            in_range(0, 65535);
            a->chars[index] = static_cast<char16_t>(value);
            return;
        default: misuse("pflik_test_host_set", "the class holds no values");
    }
    a->real[index] = value;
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
        // What the module handed back: each output, with what its fields hold.
        std::set<mxArray*> returned;
        for (int i = 0; i < slots; ++i) {
            if (plhs[i] == nullptr) continue;
            mxArray* a = checked(plhs[i], "an output slot");
            if (a->parent != nullptr) misuse("an output slot", "holds a value of a struct field");
            if (returned.count(a) != 0) misuse("an output slot", "holds an array returned twice");
            collect(a, returned);
        }
        for (mxArray* a : returned) g_created_in_call.erase(a);
    } else {
        for (int i = 0; i < slots; ++i) plhs[i] = nullptr;
    }
    // What is left was created during the call and not handed back; a field
    // value goes with the struct that holds it.
    g_leaked = outcome == 0 ? static_cast<long>(g_created_in_call.size()) : 0;
    std::vector<mxArray*> roots;
    for (mxArray* a : g_created_in_call)
        if (a->parent == nullptr) roots.push_back(a);
    for (mxArray* a : roots) destroy(a);
    if (!g_created_in_call.empty())
        misuse("pflik_test_host_call", "an array of the call is held by an array outside it");
    return outcome;
}

const char* pflik_test_host_error_id(void) { return g_error_id.c_str(); }

const char* pflik_test_host_error_message(void) { return g_error_message.c_str(); }

long pflik_test_host_live_arrays(void) { return static_cast<long>(g_live.size()); }

long pflik_test_host_leaked_arrays(void) { return g_leaked; }

}  // extern "C"
