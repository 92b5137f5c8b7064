"""The vorka-stubs distribution against the installed library: stubtest, the names and instance
attributes that stubtest cannot see, and the examples under strict mypy.

Runs only where vorka is installed as a distribution (as in CI); the stubs and mypy must then be
installed beside it (`pip install ./stubs mypy`)."""
import ast
import builtins
import collections.abc
import importlib
import importlib.metadata as metadata
import os
import pathlib
import re
import subprocess
import sys
import types
import typing

import pytest

TESTS_DIR = pathlib.Path(__file__).resolve().parent
ROOT = TESTS_DIR.parent
STUBS_SOURCE = ROOT / "stubs" / "vorka-stubs"
ALLOWLIST = ROOT / "stubs" / "stubtest-allowlist.txt"
MODULES = ["vorka", "vorka.core", "vorka.core.gmssl", "vorka.core.gmssl.func", "vorka.core.gmssl.sm3",
           "vorka.core.gmssl.sm4", "vorka.core.gmssl.sm2", "vorka.core.cryptor", "vorka.core.logger",
           "vorka.sm2", "vorka.sm3", "vorka.sm4"]


def _library_file():
    """The installed library file, or None when vorka is not installed as a distribution or is
    imported from somewhere else (a build directory on the path)."""
    try:
        dist = metadata.distribution("vorka")
    except metadata.PackageNotFoundError:
        return None
    import vorka
    loaded = pathlib.Path(vorka.__file__).resolve()
    for f in dist.files or ():
        if pathlib.Path(dist.locate_file(f)).resolve() == loaded:
            return loaded
    return None


@pytest.fixture(scope="module")
def installed_stubs():
    if _library_file() is None:
        pytest.skip("vorka is not imported from an installed distribution")
    try:
        dist = metadata.distribution("vorka-stubs")
    except metadata.PackageNotFoundError:
        pytest.fail("vorka is installed but vorka-stubs is not: pip install ./stubs")
    try:
        import mypy  # noqa: F401
    except ImportError:
        pytest.fail("mypy is needed to check the stubs: pip install mypy")
    return pathlib.Path(dist.locate_file("vorka-stubs"))


def _run(args, cwd):
    """Runs a tool of this interpreter with the host framework's stand-in importable."""
    env = dict(os.environ, PYTHONPATH=str(TESTS_DIR))
    return subprocess.run([sys.executable, *args], capture_output=True, text=True, env=env, cwd=cwd)


def _stub_path(stub_root, module):
    parts = module.split(".")[1:]
    pkg = stub_root.joinpath(*parts, "__init__.pyi")
    return pkg if pkg.exists() else stub_root.joinpath(*parts[:-1], parts[-1] + ".pyi")


def _stub_tree(stub_root, module):
    return ast.parse(_stub_path(stub_root, module).read_text(encoding="utf-8"))


# Annotations are evaluated with the builtins plus these; anything else is a test failure.
_ANNOTATION_NAMES = {"Any": typing.Any, "Callable": collections.abc.Callable}


def _annotation(node):
    return eval(ast.unparse(node), {"__builtins__": builtins, **_ANNOTATION_NAMES})


def _conforms(value, ann):
    """Whether a runtime value matches a stub annotation (builtin types, unions, containers)."""
    if ann is typing.Any:
        return True
    if ann is None:
        return value is None
    if isinstance(ann, types.UnionType):
        return any(_conforms(value, a) for a in ann.__args__)
    origin, args = typing.get_origin(ann), typing.get_args(ann)
    if origin is collections.abc.Callable:
        return callable(value)
    if origin in (list, set):
        return isinstance(value, origin) and all(_conforms(v, args[0]) for v in value)
    if origin is dict:
        return isinstance(value, dict) and all(_conforms(k, args[0]) and _conforms(v, args[1])
                                               for k, v in value.items())
    return isinstance(value, ann)


def _is_final(node):
    return isinstance(node.annotation, ast.Name) and node.annotation.id == "Final"


def _top_level_names(tree):
    """Names a stub module defines or re-exports."""
    names = set()
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            # Only "import x as x" / "from m import x as x" re-export a name from a stub.
            names.update(a.asname for a in node.names if a.asname == a.name.rpartition(".")[2])
    return {n for n in names if not n.startswith("_")}


def test_installed_stubs_are_the_checkout_and_the_version(installed_stubs):
    installed = {p.relative_to(installed_stubs): p.read_bytes() for p in installed_stubs.rglob("*.pyi")}
    source = {p.relative_to(STUBS_SOURCE): p.read_bytes() for p in STUBS_SOURCE.rglob("*.pyi")}
    assert len(source) == len(MODULES)
    assert installed == source, "the installed vorka-stubs differ from stubs/: reinstall them"
    import vorka
    assert metadata.version("vorka-stubs") == metadata.version("vorka") == vorka.__version__


def test_stubtest(installed_stubs, tmp_path):
    # stubtest takes the package and walks every module the stubs hold.
    proc = _run(["-m", "mypy.stubtest", "--allowlist", str(ALLOWLIST), "vorka"], cwd=tmp_path)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert f"no issues found in {len(MODULES)} modules" in proc.stdout


def test_module_names_and_tables(installed_stubs):
    """stubtest skips names a module imports from elsewhere and checks no element types: every
    public name of every module must be in its stub, and annotated values must match."""
    for name in MODULES:
        module = importlib.import_module(name)
        tree = _stub_tree(installed_stubs, name)
        runtime = {k for k, v in vars(module).items() if not k.startswith("_")
                   and getattr(v, "__name__", None) != f"{name}.{k}"}  # not a submodule
        assert runtime == _top_level_names(tree), name
        for node in tree.body:
            if isinstance(node, ast.AnnAssign) and not _is_final(node) and not node.target.id.startswith("_"):
                value = getattr(module, node.target.id)
                assert _conforms(value, _annotation(node.annotation)), f"{name}.{node.target.id}"


def _stub_classes(stub_root):
    """{class name: (base names, {attribute: annotation node})} over all stub modules."""
    classes = {}
    for name in MODULES:
        for node in _stub_tree(stub_root, name).body:
            if isinstance(node, ast.ClassDef):
                attrs = {n.target.id: n.annotation for n in node.body if isinstance(n, ast.AnnAssign)}
                classes[node.name] = ([ast.unparse(b) for b in node.bases], attrs)
    return classes


def check_instance_attributes(stub_root):
    """Instance attributes, which stubtest cannot see: every attribute of a fresh and of a used
    object is declared in its class's stub (or a base's), with a matching type, and every declared
    one exists. Runs in its own interpreter, since it sets the SM4 key and IV."""
    from vorka.core import cryptor
    from vorka.core.gmssl import sm2, sm4
    classes = _stub_classes(pathlib.Path(stub_root))

    def declared(cls_name):
        bases, attrs = classes[cls_name]
        out = {}
        for b in bases:
            out.update(declared(b))
        return {**out, **attrs}

    cryptor.configure_sm4(bytes(range(16)), bytes(16))
    sm2_obj, crypt_sm2, crypt_sm4, sm4_obj = cryptor.SM2(), sm2.CryptSM2(None, None), sm4.CryptSM4(), cryptor.SM4()
    fresh = [(o, type(o).__name__) for o in (sm2_obj, crypt_sm2, crypt_sm4, sm4_obj, cryptor.SM3())]
    sm2_obj.get_public_key()
    sm4_obj.decrypt(sm4_obj.encrypt("text"))
    crypt_sm4.set_key(bytes(16), sm4.SM4_DECRYPT)
    for obj, cls_name in fresh + [(sm2_obj, "SM2"), (sm4_obj, "SM4"), (crypt_sm4, "CryptSM4")]:
        attrs = declared(cls_name)
        assert set(vars(obj)) == set(attrs), (cls_name, sorted(vars(obj)), sorted(attrs))
        for attr, node in attrs.items():
            assert _conforms(getattr(obj, attr), _annotation(node)), f"{cls_name}.{attr} = {getattr(obj, attr)!r}"
    print("checked", sorted({c for _, c in fresh}))


def test_instance_attributes(installed_stubs, python):
    out = python(f"import test_stubs; test_stubs.check_instance_attributes({str(installed_stubs)!r})")
    assert out.split() == ["checked", "['CryptSM2',", "'CryptSM4',", "'SM2',", "'SM3',", "'SM4']"]


# Wrong uses that mypy must refuse, so a clean run of the examples means the stubs were in force.
_CONTROL = """\
from vorka.core.cryptor import SM2, SM3
digest: int = SM3.hash("abc")
SM2().signature(b"abc")
"""


def test_examples_type_check(installed_stubs, tmp_path):
    examples = sorted((ROOT / "examples").glob("*.py"))
    assert examples
    control = tmp_path / "control.py"
    control.write_text(_CONTROL, encoding="utf-8")
    proc = _run(["-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"), "--no-error-summary",
                 *map(str, examples), str(control)], cwd=tmp_path)
    errors = re.findall(r"^(.+?):(\d+): error:", proc.stdout, re.M)
    assert [(pathlib.Path(f).name, int(n)) for f, n in errors] == [("control.py", 2), ("control.py", 3)], \
        proc.stdout + proc.stderr
