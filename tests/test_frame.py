"""The package frame: what importing each module loads, in what order, and how failures clean up.
Each case runs in a fresh interpreter, since imports are process-wide."""
import importlib.metadata
import json

ALL = ["vorka", "vorka.core", "vorka.core.gmssl", "vorka.core.gmssl.func", "vorka.core.gmssl.sm3",
       "vorka.core.gmssl.sm4", "vorka.core.gmssl.sm2", "vorka.core.cryptor", "vorka.core.logger"]

LOADED = f"json.dumps(sorted(m for m in sys.modules if m in {ALL!r}))"


def test_import_vorka_alone(python):
    out = python(f"""
        import sys, json
        import vorka
        finders = [f for f in sys.meta_path if type(f).__name__ == 'Importer']
        spec = vorka.__spec__
        print(json.dumps([vorka.__version__, vorka.__doc__, sys.meta_path[0] is finders[0],
                          len(finders), isinstance(vorka.__path__, list),
                          spec.submodule_search_locations is not None, spec.parent, vorka.__package__]))
        print({LOADED})
    """)
    head, loaded = out.splitlines()
    assert json.loads(head) == [importlib.metadata.version("vorka"), None, True, 1, True, True,
                                "vorka", "vorka"]
    assert json.loads(loaded) == ["vorka"]


def test_is_package_answers(python):
    out = python("""
        import sys, json
        import vorka
        f = sys.meta_path[0]
        names = ['vorka', 'vorka.core', 'vorka.core.gmssl', 'vorka.core.gmssl.func',
                 'vorka.core.gmssl.sm2', 'vorka.core.gmssl.sm3', 'vorka.core.gmssl.sm4',
                 'vorka.core.cryptor', 'vorka.core.logger', 'vorka.core.gm', 'vorka.Core',
                 'vorka.core.gmssl.sm5', 'vork', 'vorka.core.gmssl.func.x', 'os']
        print(json.dumps([f.is_package(n) for n in names]))
        print(json.dumps([f.find_spec(n) is None for n in ['vorka.core.gm', 'vorka.Core', 'os']]))
        spec = f.find_spec('vorka.core.gmssl', None, None)
        print(json.dumps([spec.name, spec.loader is f, spec.submodule_search_locations is not None]))
    """)
    answers, misses, spec = map(json.loads, out.splitlines())
    assert answers == [True, True, True, False, False, False, False, False, False,
                       None, None, None, None, None, None]
    assert misses == [True, True, True]
    assert spec == ["vorka.core.gmssl", True, True]


def test_import_sm3_loads_exactly_its_chain(python):
    out = python(f"""
        import sys, json, math, binascii
        import vorka.core.gmssl.sm3 as sm3
        import vorka.core.gmssl.func as func
        import vorka, vorka.core, vorka.core.gmssl as gmssl
        print({LOADED})
        print(json.dumps([sm3.rotl is func.rotl, sm3.bytes_to_list is func.bytes_to_list,
                          sm3.ceil is math.ceil, sm3.binascii is binascii,
                          gmssl.sm3 is sm3, gmssl.func is func, vorka.core.gmssl is gmssl,
                          sm3.__doc__, func.__doc__, gmssl.__doc__, hasattr(gmssl, '__path__'),
                          hasattr(sm3, '__path__')]))
    """)
    loaded, facts = map(json.loads, out.splitlines())
    assert loaded == sorted(ALL[:5])
    assert facts == [True, True, True, True, True, True, True, None, None, None, True, False]


def test_startup_order_and_host_imports(python):
    # Record module start-ups as they complete, and every import statement they make.
    out = python("""
        import sys, json, builtins
        import vorka
        finder = sys.meta_path[0]
        done, imports = [], []
        class Recorder:
            def find_spec(self, name, path=None, target=None):
                spec = finder.find_spec(name, path, target)
                if spec is not None:
                    spec.loader = self
                return spec
            def create_module(self, spec):
                return finder.create_module(spec)
            def exec_module(self, module):
                finder.exec_module(module)
                done.append(module.__name__)
        sys.meta_path.insert(0, Recorder())
        real_import = builtins.__import__
        def recording_import(name, globals=None, locals=None, fromlist=(), level=0):
            if globals and str(globals.get('__name__', '')).startswith('vorka'):
                imports.append([globals['__name__'], name, list(fromlist or ()), level])
            return real_import(name, globals, locals, fromlist, level)
        builtins.__import__ = recording_import
        import vorka.core.gmssl.sm2 as sm2
        builtins.__import__ = real_import
        print(json.dumps(done))
        print(json.dumps(imports))
        import binascii, Cryptodome.Util.asn1 as asn1
        print(json.dumps([sm2.binascii is binascii, sm2.unhexlify is binascii.unhexlify,
                          sm2.DerSequence is asn1.DerSequence, sm2.DerInteger is asn1.DerInteger,
                          sm2.sm3 is sys.modules['vorka.core.gmssl.sm3'],
                          sm2.func is sys.modules['vorka.core.gmssl.func']]))
    """)
    done, imports, bindings = map(json.loads, out.splitlines())
    assert done == ["vorka.core", "vorka.core.gmssl", "vorka.core.gmssl.func",
                    "vorka.core.gmssl.sm3", "vorka.core.gmssl.sm2"]
    assert imports == [
        ["vorka.core.gmssl.sm2", "binascii", [], 0],
        ["vorka.core.gmssl.sm2", "binascii", ["unhexlify"], 0],
        ["vorka.core.gmssl.sm2", "Cryptodome.Util.asn1", ["DerSequence", "DerInteger"], 0],
        ["vorka.core.gmssl.sm2", "", ["sm3", "func"], 1],
        ["vorka.core.gmssl.sm3", "binascii", [], 0],
        ["vorka.core.gmssl.sm3", "math", ["ceil"], 0],
        ["vorka.core.gmssl.sm3", "func", ["rotl", "bytes_to_list"], 1],
    ]
    assert bindings == [True] * 6


def test_sm4_and_cryptor_bindings(python):
    out = python("""
        import json, copy
        from vorka.core.gmssl import sm4, func, sm3, sm2
        from vorka.core import cryptor
        names = ['xor', 'rotl', 'get_uint32_be', 'put_uint32_be', 'bytes_to_list', 'list_to_bytes',
                 'pkcs7_padding', 'pkcs7_unpadding', 'zero_padding', 'zero_unpadding',
                 'iso9797m2_padding', 'iso9797m2_unpadding', 'pboc_padding', 'pboc_unpadding']
        print(json.dumps([sm4.copy is copy] + [getattr(sm4, n) is getattr(func, n) for n in names]))
        print(json.dumps([cryptor.random_hex is func.random_hex, cryptor.bytes_to_list is func.bytes_to_list,
                          cryptor.default_ecc_table is sm2.default_ecc_table,
                          cryptor.sm3_hash is sm3.sm3_hash, cryptor.sm3_kdf is sm3.sm3_kdf,
                          cryptor.CryptSM4 is sm4.CryptSM4, cryptor.SM4_ENCRYPT == 0,
                          cryptor.SM4_DECRYPT == 1]))
    """)
    a, b = map(json.loads, out.splitlines())
    assert a == [True] * 15
    assert b == [True] * 8


def test_logger_from_host_framework_called_once(python):
    out = python("""
        import json, importlib, sys
        import teluna.core
        import vorka.core.logger as lg
        first = lg.logger
        import vorka.core.logger as again
        importlib.import_module('vorka.core.logger')
        print(json.dumps([teluna.core.calls, again.logger is first, first.name,
                          first.level == 20]))
    """)
    calls, same, name, level = json.loads(out)
    assert calls == [["vorka", "INFO"]]
    assert same and name == "vorka" and level


CRYPTODOME_HIDDEN = """
    import sys, json
    class Hide:  # answers for Cryptodome as if it were not installed
        def find_spec(self, name, path=None, target=None):
            if name.split('.')[0] == 'Cryptodome':
                raise ModuleNotFoundError(f"No module named {name!r}", name=name)
    sys.meta_path.insert(0, Hide())
    results = {}
    for name in %r:
        try:
            __import__(name)
            results[name] = 'ok'
        except ImportError as e:
            results[name] = [type(e).__name__, e.name, name in sys.modules]
    import vorka.core.gmssl as gmssl
    results['bound'] = [hasattr(gmssl, 'sm2'), hasattr(sys.modules['vorka.core'], 'cryptor')]
    print(json.dumps(results))
"""


def test_cryptodome_hidden(python):
    names = ["vorka.core.gmssl.sm3", "vorka.core.gmssl.sm4", "vorka.core.logger",
             "vorka.core.gmssl.sm2", "vorka.core.cryptor"]
    res = json.loads(python(CRYPTODOME_HIDDEN % names))
    assert res["vorka.core.gmssl.sm3"] == res["vorka.core.gmssl.sm4"] == "ok"
    assert res["vorka.core.logger"] == "ok"
    assert res["vorka.core.gmssl.sm2"] == ["ModuleNotFoundError", "Cryptodome", False]
    assert res["vorka.core.cryptor"] == ["ModuleNotFoundError", "Cryptodome", False]
    assert res["bound"] == [False, False]


def test_host_framework_hidden(python):
    out = python(f"""
        import sys, json
        out = {{}}
        for name in {ALL[1:]!r}:
            try:
                __import__(name)
                out[name] = 'ok'
            except ImportError as e:
                out[name] = [type(e).__name__, e.name]
        print(json.dumps(out))
        print({LOADED})
    """, with_host=False)
    res, loaded = map(json.loads, out.splitlines())
    assert res.pop("vorka.core.logger") == ["ModuleNotFoundError", "teluna"]
    assert set(res.values()) == {"ok"}
    assert "vorka.core.logger" not in loaded and {"vorka", "vorka.core"} <= set(loaded)


def test_host_framework_without_get_logger(python, tmp_path):
    pkg = tmp_path / "teluna"
    pkg.mkdir()
    (pkg / "__init__.py").write_text("")
    (pkg / "core.py").write_text("something_else = 1\n")
    out = python(f"""
        import sys, json
        sys.path.insert(0, {str(tmp_path)!r})
        try:
            import vorka.core.logger
        except ImportError as e:
            print(json.dumps([type(e).__name__, str(e), e.name, 'vorka.core.logger' in sys.modules]))
    """, with_host=False)
    kind, msg, name, kept = json.loads(out)
    assert kind == "ImportError" and "get_logger" in msg and "teluna.core" in msg
    assert name == "teluna.core" and not kept


def test_failed_import_is_retried(python, tmp_path):
    pkg = tmp_path / "teluna"
    pkg.mkdir()
    (pkg / "__init__.py").write_text("")
    (pkg / "core.py").write_text(
        "calls = []\n"
        "fail = [True]\n"
        "def get_logger(name, level):\n"
        "    calls.append((name, level))\n"
        "    if fail[0]:\n"
        "        raise RuntimeError('host not ready')\n"
        "    return ('logger', name, level)\n")
    out = python(f"""
        import sys, json
        sys.path.insert(0, {str(tmp_path)!r})
        import teluna.core
        res = []
        try:
            import vorka.core.logger
        except RuntimeError as e:
            res.append([str(e), 'vorka.core.logger' in sys.modules,
                        hasattr(sys.modules['vorka.core'], 'logger')])
        teluna.core.fail[0] = False
        import vorka.core.logger as lg
        res.append([list(lg.logger), teluna.core.calls])
        # Cryptodome hidden, then back: sm2 fails, then imports cleanly.
        saved = sys.modules.pop('Cryptodome', None)
        sys.modules['Cryptodome'] = None
        try:
            import vorka.core.gmssl.sm2
        except ModuleNotFoundError:
            res.append('sm2 failed')
        del sys.modules['Cryptodome']
        if saved is not None:
            sys.modules['Cryptodome'] = saved
        import vorka.core.gmssl.sm2 as sm2
        res.append(sorted(sm2.default_ecc_table))
        print(json.dumps(res))
    """, with_host=False)
    first, second, third, fourth = json.loads(out)
    assert first == ["host not ready", False, False]
    assert second == [["logger", "vorka", "INFO"], [["vorka", "INFO"], ["vorka", "INFO"]]]
    assert third == "sm2 failed"
    assert fourth == ["a", "b", "g", "n", "p"]


def test_reimport_of_package_installs_no_second_finder(python):
    out = python("""
        import sys, json
        import vorka
        first = vorka
        del sys.modules['vorka']
        import vorka
        finders = [f for f in sys.meta_path if type(f).__name__ == 'Importer']
        import vorka.core.gmssl.func as func
        print(json.dumps([len(finders), vorka is not first, vorka.__version__, func.rotl(1, 1)]))
    """)
    assert json.loads(out) == [1, True, "0.1.3", 2]


def test_bytes_api_modules_are_served_alone(python):
    # The bytes API is three more modules of the same library: each loads on its own, beside the
    # package only, and none of them is loaded (or named in the core modules) unless imported.
    out = python("""
        import sys, json, importlib
        import vorka
        f = sys.meta_path[0]
        alone = sorted(m for m in sys.modules if m.startswith('vorka'))
        rows = []
        for name in ['vorka.sm2', 'vorka.sm3', 'vorka.sm4']:
            before = set(sys.modules)
            mod = importlib.import_module(name)
            rows.append([f.is_package(name), mod.__spec__.loader is f, mod.__name__,
                         sorted(m for m in set(sys.modules) - before if m.startswith('vorka'))])
        print(json.dumps([alone, rows, [f.find_spec(n) is None for n in
                                        ['vorka.sm1', 'vorka.sm2.x', 'vorka.core.sm3']]]))
    """)
    alone, rows, misses = json.loads(out)
    assert alone == ["vorka"]
    assert rows == [[False, True, n, [n]] for n in ("vorka.sm2", "vorka.sm3", "vorka.sm4")]
    assert misses == [True, True, True]
