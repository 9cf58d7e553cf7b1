"""The package as a user meets it: help texts, type hints, version, and no
Dask unless pflik.distributed is imported."""

import inspect
import subprocess
import sys
import typing

import pytest

import pflik
from conftest import ROOT

PUBLIC = [pflik.loglik, pflik.loglik_many, pflik.pack, pflik.unpack, pflik.usable_cores]


@pytest.mark.parametrize("function", PUBLIC, ids=[f.__name__ for f in PUBLIC])
def test_public_functions_have_help_and_type_hints(function):
    doc = inspect.getdoc(function)
    assert doc and len(doc.splitlines()) > 3
    hints = typing.get_type_hints(function)
    assert "return" in hints
    parameters = [p for p in inspect.signature(function).parameters.values()
                  if p.kind is not p.VAR_KEYWORD]
    assert all(p.name in hints for p in parameters)


def test_help_shows_the_package_and_its_functions():
    text = subprocess.run([sys.executable, "-c", "import pflik; help(pflik)"],
                          capture_output=True, text=True, timeout=60).stdout
    for word in ("loglik_many", "pack(", "unpack(", "class Error", "identifier"):
        assert word in text


def test_import_does_not_bring_in_dask():
    code = ("import sys, pflik; v = pflik.pack(seed=1, n_particles=3, trans_const=[], "
            "trans_matrix=[], shock_loading=[], obs_const=[], obs_loading=[], "
            "obs_noise_scale=[], quad_const=[], quad_linear=[], quad_hessian=[], "
            "observations=[], init_mean=[], init_chol=[]); pflik.loglik(v); "
            "print(sorted(m for m in sys.modules if m.split('.')[0] in ('dask', 'distributed')))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "[]"


def test_version_is_the_projects():
    tomllib = pytest.importorskip("tomllib")
    with open(ROOT / "pyproject.toml", "rb") as f:
        assert pflik.__version__ == tomllib.load(f)["project"]["version"]


def test_error_documents_its_attributes():
    assert issubclass(pflik.Error, ValueError)
    doc = inspect.getdoc(pflik.Error)
    assert all(word in doc for word in ("identifier", "message", "index"))
