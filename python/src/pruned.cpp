// pack_pruned: the library's packer of a pruned second-order solution
// (pflik::pack_pruned) behind NumPy arrays, with 0-based positions in its
// messages. The Python layer (pflik/_pruned.py) has turned every field into
// a float64 array; the spectral radius comes from its callable (NumPy's
// eigenvalues).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core.hpp"
#include "pflik/pruned.hpp"

namespace pflik_python {
namespace {

// A float64 array in column-major order, as the library reads a field.
using Field = py::array_t<double, py::array::f_style | py::array::forcecast>;

pflik::PrunedField field(const Field& a) {
    pflik::PrunedField f;
    f.data = a.data();
    for (py::ssize_t i = 0; i < a.ndim(); ++i)
        f.dims.push_back(static_cast<std::int64_t>(a.shape(i)));
    return f;
}

}  // namespace

py::array_t<double> pack_pruned(const py::list& fields, const py::object& spectral_radius) {
    if (fields.size() != 14) throw py::value_error("pack_pruned takes the 14 fields in order");
    std::vector<Field> arrays;
    for (const py::handle& a : fields) arrays.push_back(Field::ensure(a));
    for (const Field& a : arrays)
        if (!a) throw py::type_error("pack_pruned takes float64 arrays");
    pflik::PrunedFields f;
    pflik::PrunedField* slots[14] = {
        &f.g_x,       &f.g_u,     &f.g_xx,  &f.g_xu,    &f.g_uu,         &f.g_ss, &f.ybar,
        &f.state_idx, &f.obs_idx, &f.Sigma, &f.meas_sd, &f.observations, &f.seed, &f.n_particles};
    for (std::size_t i = 0; i < 14; ++i) *slots[i] = field(arrays[i]);
    pflik::PrunedConventions conventions;
    conventions.base = 0;
    conventions.state_rows = "g_x[state_idx, :]";
    conventions.spectral_radius = [&spectral_radius](const double* a, std::int64_t n) {
        const py::ssize_t rows = static_cast<py::ssize_t>(n);
        const py::ssize_t item = static_cast<py::ssize_t>(sizeof(double));
        py::array_t<double> matrix({rows, rows}, {item, item * rows}, a);  // a copy, column-major
        return spectral_radius(matrix).cast<double>();
    };
    const std::vector<double> v = pflik::pack_pruned(f, conventions);
    const std::int64_t bytes = static_cast<std::int64_t>(v.size() * sizeof(double));
    py::array_t<double> out = allocate_results(bytes, "the packed vector", [&] {
        return py::array_t<double>(static_cast<py::ssize_t>(v.size()));
    });
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

}  // namespace pflik_python
