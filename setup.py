"""Builds the extension pflik._core: python/src/binding.cpp plus the
library's sources, found by glob so that moving files inside src/ needs no
change here. src/gateway/ (the MEX entry point) and src/cli/ (pflik-cli)
are front ends of their own and stay out.

The flags are the project's: C++17, no contraction into fused multiply-add
and no fast-math, so the module gives the bits of the CLI and the Octave
module. -O3, as the CMake Release build: GCC 12 at -O2 leaves the batched
kernels' loops unvectorised and the filter then takes about twice as long
(same bits either way). The AVX2 and AVX-512 kernels pick their instruction
set with #pragma GCC target inside their files.
"""

import glob
import os
import re

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

ROOT = os.path.dirname(os.path.abspath(__file__))
FRONT_ENDS = ("gateway", "cli")


def library_sources():
    src = os.path.join(ROOT, "src")
    found = []
    for path in sorted(glob.glob(os.path.join(src, "**", "*.cpp"), recursive=True)):
        rel = os.path.relpath(path, src)
        if rel.split(os.sep)[0] in FRONT_ENDS:
            continue
        found.append(os.path.relpath(path, ROOT))
    if not found:
        raise RuntimeError("no library sources under %s" % src)
    return found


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

ext = Pybind11Extension(
    "pflik._core",
    sources=[os.path.join("python", "src", "binding.cpp")] + library_sources(),
    include_dirs=["include", "src"],
    cxx_std=17,
    define_macros=[("PFLIK_VERSION", project_version())],
    extra_compile_args=["-O3", "-ffp-contract=off", "-fno-fast-math", "-pthread"],
    extra_link_args=["-pthread"],
)

# Intermediate files go to build-python/, not to build/, which belongs to
# the CMake build.
SCRATCH = os.path.join("build-python", "setuptools")
os.makedirs(SCRATCH, exist_ok=True)

setup(
    version=project_version(),
    ext_modules=[ext],
    cmdclass={"build_ext": build_ext},
    options={"build": {"build_base": SCRATCH}, "egg_info": {"egg_base": SCRATCH}},
)
