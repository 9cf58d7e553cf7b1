"""Builds the extension pflik._core: the sources of python/src/ (listed in
BINDING_SOURCES, as python/CMakeLists.txt lists them) linked with the
static library of the library's sources, as listed in
cmake/pflik_sources.txt (which the CMake build and host/build_pflik.m read
too).

The flags are the project's, from cmake/pflik_flags.txt: C++17, -O3 as the
CMake Release build, no contraction into fused multiply-add and no
fast-math, and the warnings, so that the module gives the bits of the CLI
and the Octave module. The AVX2 and AVX-512 kernels pick their instruction
set with #pragma GCC target inside their files.
"""

import os
import re

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

ROOT = os.path.dirname(os.path.abspath(__file__))


def list_lines(name):
    """The lines of cmake/<name>, without blank lines and comments (#)."""
    with open(os.path.join(ROOT, "cmake", name), encoding="utf-8") as f:
        lines = [line.strip() for line in f]
    return [line for line in lines if line and not line.startswith("#")]


# The module's own sources, in python/src/.
BINDING_SOURCES = ["binding.cpp", "calls.cpp", "many.cpp", "release.cpp", "pruned.cpp"]


def library_sources():
    """The library's sources, relative to the project root."""
    found = [os.path.join("src", *line.split("/")) for line in list_lines("pflik_sources.txt")]
    missing = [path for path in found if not os.path.isfile(os.path.join(ROOT, path))]
    if not found or missing:
        raise RuntimeError("cmake/pflik_sources.txt: no sources, or missing: %s" % missing)
    return found


def project_flags():
    """The settings "name = flags" of cmake/pflik_flags.txt, as lists."""
    flags = {}
    for line in list_lines("pflik_flags.txt"):
        found = re.match(r"([a-z_]+) *= *(.*)$", line)
        if not found:
            raise RuntimeError("cmake/pflik_flags.txt: not 'name = flags': %s" % line)
        flags[found.group(1)] = found.group(2).split()
    return flags


def project_version():
    """The version of project(pflik VERSION ...) in CMakeLists.txt."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(pflik\s+VERSION\s+([0-9.]+)", f.read())
    if not found:
        raise RuntimeError("no project(pflik VERSION ...) in CMakeLists.txt")
    return found.group(1)


# Compile on all cores (PFLIK_BUILD_JOBS=N to choose); setuptools alone
# compiles one file at a time.
ParallelCompile("PFLIK_BUILD_JOBS", default=0).install()

FLAGS = project_flags()
# The binding sees the public headers (include/) only; the library is
# compiled on its own, with its internal headers (src/) as well, into a
# static library linked into the module, as in the CMake build. Both are
# compiled with the same flags: those that pybind11 adds to the module's
# (C++17, hidden visibility, no debug information) and the project's.
ext = Pybind11Extension(
    "pflik._core",
    sources=[os.path.join("python", "src", name) for name in BINDING_SOURCES],
    include_dirs=["include"],
    cxx_std=17,
    extra_compile_args=FLAGS["gnu_optimization"] + FLAGS["gnu_arithmetic"]
    + FLAGS["gnu_warnings"] + ["-pthread"],
    extra_link_args=["-pthread"],
)
library = ("pflik_core", {
    "sources": library_sources(),
    "include_dirs": ["include", "src"],
    "macros": [("PFLIK_VERSION", project_version())],
    "cflags": list(ext.extra_compile_args),
})

# Intermediate files go to build-python/, not to build/, which belongs to
# the CMake build.
SCRATCH = os.path.join("build-python", "setuptools")
os.makedirs(SCRATCH, exist_ok=True)

setup(
    version=project_version(),
    libraries=[library],
    ext_modules=[ext],
    cmdclass={"build_ext": build_ext},
    options={"build": {"build_base": SCRATCH}, "egg_info": {"egg_base": SCRATCH}},
)
