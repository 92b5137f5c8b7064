"""Regression cases for faults where Python code ran where the native code assumed it could not
(a collection in the middle of a call, a property, __eq__, __getattribute__, a finalizer), or an
unchecked value reached native arithmetic; and for the function type's garbage-collector
support, pickling, copying and weak references, and imports in sub-interpreters.

Cases that used to crash the interpreter run in a fresh one (the `python` fixture), most of them
under the debug allocator, which fills freed memory so that a stale read shows."""
import copy
import gc
import importlib
import json
import os
import pickle
import sys
import textwrap
import types
import weakref

import pytest

from vorka.core import cryptor
from vorka.core.gmssl import func, sm2, sm3, sm4

DEBUG_ALLOC = {"PYTHONMALLOC": "debug"}
KEY = "3945208f7b2144b13f36e38ac6d39f95889393692860b51a42fb81ef4df7c5b8"
PUB = ("09f9df311e5421a150dd7d161e4bc5c672179fad1833fc076bb08ff356f35020"
       "ccea490ce26775a52dc6ea718cc1aa600aed05fbf35e084a6632f6072da9ad13")


def finder():
    return next(f for f in sys.meta_path if type(f).__name__ == "Importer")


# ---- a collection in the middle of a call ---------------------------------------------------

# The set-up the cases below share: the first allocation of a tracked object inside the call that
# follows collects a cycle whose finalizer empties `victim`. The call must answer for the input as
# it was, or as it is after the finalizer, never from freed memory.
FINALIZER_EMPTIES_VICTIM = """
    import gc, json
    from vorka.core.gmssl import func, sm3
    victim = {victim}
    other = bytes(4096)
    ran = []
    class D:
        def __del__(self):
            victim.clear()
            ran.append(1)
    gc.collect(); gc.set_threshold(100000)
    hold = [[] for _ in range(200)]
    d = D(); d.me = d; del d
    gc.set_threshold(1)
"""

COLLECTED_MID_CALL = FINALIZER_EMPTIES_VICTIM + """
    r = {call}
    during = len(ran)
    gc.set_threshold(700)
    print(json.dumps([during, list(r)]))
"""

MID_CALL_CASES = [
    # victim, call, result for the input as it was, result for the emptied input
    ("bytearray(b'\\x01' * 4096)", "func.xor(victim, other)", [1] * 4096, []),
    ("[1] * 4096", "func.xor(victim, victim)", [0] * 4096, []),
    ("[1] * 4096", "func.xor(other, victim)", [1] * 4096, []),
    ("[1] * 4096", "func.pkcs7_padding(victim)", [1] * 4096 + [16] * 16, [16] * 16),
    ("[1] * 4096", "func.zero_padding(victim)", [1] * 4096 + [0] * 16, [0] * 16),
    ("[1] * 4096", "func.pkcs7_unpadding(victim)", [1] * 4095, []),
    ("[1] * 4095 + [0]", "func.zero_unpadding(victim)", [1] * 4095, []),
    # Exact paths: the slices of an exact list are taken without the interpreter's list slice,
    # which reads the list again after allocating.
    ("[1] * 4095 + [True]", "func.pkcs7_unpadding(victim)", [1] * 4095, []),
    ("[1] * 4096", "func.zero_unpadding(victim, True)", [1] * 4096, []),
]


@pytest.mark.parametrize("victim, call, before, after", MID_CALL_CASES,
                         ids=[f"{c[1]}-{c[0][:3]}" for c in MID_CALL_CASES])
def test_input_changed_by_a_collection_mid_call(python, victim, call, before, after):
    out = python(COLLECTED_MID_CALL.format(victim=victim, call=call), env_extra=DEBUG_ALLOC)
    during, result = json.loads(out)
    assert during == 1  # the finalizer ran inside the call
    assert result in (before, after)


# int() of a bytearray: the interpreter parses it in place and, on its error path, makes an
# exception (where a collection can run finalizers) before it quotes the text. The quoted text must
# be the argument's, not freed memory (the debug allocator fills that with 0xDD).
INT_OF_BYTEARRAY = FINALIZER_EMPTIES_VICTIM.format(victim="bytearray(b'\\xec' * 65536)") + """
    try:
        sm3.sm3_kdf(b'', victim)
        message = None
    except ValueError as e:
        message = str(e)
    gc.set_threshold(700)
    print(json.dumps([len(ran), message]))
"""


def test_int_of_a_bytearray_resized_by_a_collection(python):
    out = python(INT_OF_BYTEARRAY, env_extra=DEBUG_ALLOC)
    during, message = json.loads(out)
    assert during == 1  # the finalizer ran inside the call
    with pytest.raises(ValueError) as expected:
        int(b"\xec" * 65536)  # the same text, which nothing can resize
    assert message == str(expected.value)


# ---- module bindings rebound while the native code reads them -------------------------------

REBOUND = {
    # A property read during the mode setup rebinds a constant that only the module held.
    "mode property rebinds SM4_ENCRYPT": """
        sm4.SM4_ENCRYPT = int("1" * 30)
        class C(sm4.CryptSM4):
            @property
            def mode(self):
                sm4.SM4_ENCRYPT = 0
                return 0
            @mode.setter
            def mode(self, v):
                pass
        c = C(padding_mode=0)
        c.set_key(bytes(16), 0)
        out = c.crypt_ecb(bytes(16))
    """,
    # __eq__ drops the constant it is compared with, then defers to it.
    "mode __eq__ rebinds SM4_ENCRYPT": """
        sm4.SM4_ENCRYPT = int("1" * 30)
        class Mode:
            def __eq__(self, other):
                sm4.SM4_ENCRYPT = int("2" * 30)
                return NotImplemented
            __hash__ = object.__hash__
        c = sm4.CryptSM4(padding_mode=0)
        c.set_key(bytes(16), 0)
        c.mode = Mode()
        out = c.crypt_ecb(bytes(16))
    """,
    # Reading a byte of put_uint32_be's result drops the S-box table being read.
    "S-box table rebound while subscripted": """
        table = list(sm4.SM4_BOXES_TABLE)
        real_put = sm4.put_uint32_be
        class Word(list):
            def __getitem__(self, k):
                sm4.SM4_BOXES_TABLE = list(table)
                return list.__getitem__(self, k)
        sm4.put_uint32_be = lambda n: Word(real_put(n))
        sm4.SM4_BOXES_TABLE = list(table)
        out = sm4.CryptSM4._round_key(0x01234567)
    """,
    # The module's binascii stand-in drops itself in __getattribute__; __getattr__ then runs.
    "binascii stand-in rebinds itself": """
        import binascii as real
        class Shim:
            def __getattribute__(self, name):
                sm2.binascii = real
                raise AttributeError(name)
            def __getattr__(self, name):
                assert isinstance(self, Shim)  # reads the object the first lookup dropped
                return getattr(real, name)
        sm2.binascii = Shim()
        out = sm2.CryptSM2(KEY, PUB)._sm3_z(b"abc")
    """,
}

REFERENCE = """
    import json
    from vorka.core.gmssl import sm2, sm4
    KEY, PUB = {KEY!r}, {PUB!r}
    c = sm4.CryptSM4(padding_mode=0)
    c.set_key(bytes(16), 0)
    expected = {{"crypt_ecb": c.crypt_ecb(bytes(16)).hex(),
                 "_round_key": sm4.CryptSM4._round_key(0x01234567),
                 "_sm3_z": sm2.CryptSM2(KEY, PUB)._sm3_z(b"abc")}}
"""


@pytest.mark.parametrize("case", sorted(REBOUND))
def test_binding_rebound_while_in_use(python, case):
    import textwrap
    code = (textwrap.dedent(REFERENCE.format(KEY=KEY, PUB=PUB)) + textwrap.dedent(REBOUND[case])
            + "print(json.dumps([out.hex() if isinstance(out, bytes) else out, expected]))\n")
    out, expected = json.loads(python(code, env_extra=DEBUG_ALLOC))
    assert out in expected.values()


# ---- the marker paddings' block --------------------------------------------------------------

def test_marker_padding_block_whose_index_is_zero(python):
    out = python("""
        import json, warnings
        from vorka.core.gmssl import func
        class ZeroIndex:                      # len(data) % block works; the block's value is 0
            def __rmod__(self, other):
                return 1
            def __index__(self):
                return 0
        blocks = {"ZeroIndex": ZeroIndex()}
        try:
            import numpy
            blocks["int64"] = numpy.int64(0)
        except ImportError:
            pass
        warnings.simplefilter("ignore")
        res = {}
        for fn in ("iso9797m2_padding", "pboc_padding"):
            for name, block in blocks.items():
                try:
                    res[f"{fn} {name}"] = getattr(func, fn)(b"x", block)
                except ZeroDivisionError:
                    res[f"{fn} {name}"] = "ZeroDivisionError"
        print(json.dumps(res))
    """)
    res = json.loads(out)
    assert res.pop("iso9797m2_padding ZeroIndex") == "ZeroDivisionError"
    assert res.pop("pboc_padding ZeroIndex") == "ZeroDivisionError"
    if res:  # numpy: len(data) % int64(0) is 0, so PBOC has nothing to pad
        assert res == {"iso9797m2_padding int64": "ZeroDivisionError", "pboc_padding int64": [120]}


def sanitized():
    return "asan" in os.environ.get("LD_PRELOAD", "") or "ASAN_OPTIONS" in os.environ


@pytest.mark.skipif(sanitized(), reason="the address-space limit conflicts with the sanitizer's shadow memory")
@pytest.mark.parametrize("call", ["func.iso9797m2_padding(b'x', 2**40)", "func.pboc_padding(b'x', 2**40)",
                                  "func.iso9797m2_padding(bytearray(b'x'), -2**40)",
                                  "func.pboc_padding(b'x' * 3, 2**39)"])
def test_marker_padding_sizes_the_result_first(python, call):
    pytest.importorskip("resource")
    python(f"""
        import resource, sys
        limit = 2 << 30                       # protects the machine should zeros be appended
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        from vorka.core.gmssl import func
        try:
            {call}
        except MemoryError:
            pass
        else:
            sys.exit("no MemoryError")
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss  # KiB
        assert peak < 256 * 1024, f"{{peak}} KiB used before failing"
    """)


def test_marker_padding_with_blocks_beyond_the_small_range():
    big = 2**21 + 3
    assert func.iso9797m2_padding(b"xy", big) == [120, 121, 128] + [0] * (big - 3)
    assert func.pboc_padding(bytearray(b"z"), -big) == [122, 128] + [0] * (big - 2)
    assert func.pboc_padding(b"q" * 5, 5) == [113] * 5


# ---- a raising __eq__ on a dictionary probe path ---------------------------------------------

def test_raising_key_on_the_probe_path_propagates(python):
    out = python("""
        import json
        from vorka.core.gmssl import sm3
        class Boom(Exception):
            pass
        class Key:                            # same hash as "T_j", so T_j's lookups compare with it
            armed = False
            def __hash__(self):
                return hash("T_j")
            def __eq__(self, other):
                if Key.armed:
                    raise Boom()
                return False
        ns = sm3.__dict__
        table = ns.pop("T_j")
        ns[Key()] = None                      # takes the slot T_j left: first on its probe path
        ns["T_j"] = table
        Key.armed = True
        res = []
        for call in (lambda: sm3.sm3_hash([1, 2, 3]), lambda: sm3.sm3_cf(list(sm3.IV), [0] * 64),
                     lambda: sm3.sm3_kdf(b"00", 32), lambda: sm3.sm3_p_0(5)):
            try:
                res.append(call())
            except BaseException as e:
                res.append(type(e).__name__)
        Key.armed = False
        print(json.dumps(res))
    """)
    assert json.loads(out)[:3] == ["Boom", "Boom", "Boom"]
    assert json.loads(out)[3] == sm3.sm3_p_0(5)  # names with other hashes are unaffected


# ---- the function type and the garbage collector ----------------------------------------------

def test_function_traverse_visits_what_it_holds():
    fn = cryptor.SM2.sign_with_sm3
    fn.__dict__  # made on first use
    refs = gc.get_referents(fn)
    held = {"globals": fn.__globals__, "module": fn.__module__, "doc": fn.__doc__,
            "annotations": fn.__annotations__, "defaults": fn.__defaults__, "dict": fn.__dict__,
            "class": cryptor.SM2}
    assert [k for k, v in held.items() if not any(r is v for r in refs)] == []


@pytest.mark.parametrize("attr", ["__module__", "__doc__"])
def test_cycle_through_a_writable_attribute_is_collected(python, attr):
    out = python(f"""
        import gc
        from vorka.core.gmssl import func
        fn = func.zero_unpadding
        del func.zero_unpadding               # now only `fn` holds it
        class Sentinel:
            pass
        fn.{attr} = (fn, Sentinel())          # tuples have no clear: only fn can break the cycle
        del fn
        gc.collect()
        print(sum(type(o) is Sentinel for o in gc.get_objects()))
    """)
    assert out.split() == ["0"]


# ---- imports ---------------------------------------------------------------------------------

SUBINTERPRETER_SCRIPT = '''
import json, os, sys
from vorka.core.gmssl import sm2, sm3, sm4
from vorka.core import cryptor
c = sm4.CryptSM4()
c.set_key(bytes(16), 0)
k = sm2.CryptSM2(KEY, PUB)
try:
    cryptor.SM4()
    settings = "shared"
except RuntimeError:
    settings = "own"
finders = [f for f in sys.meta_path if type(f).__name__ == "Importer"]
print(json.dumps([len(finders), sm3.sm3_hash([0x61, 0x62, 0x63]), sm3.sm3_kdf(b"0102", 8),
                  c.crypt_cbc(bytes(16), b"abc").hex(), k.verify(k.sign(b"m" * 32, "ab" * 32), b"m" * 32),
                  k._sm3_z(b"abc"), k.decrypt(k.encrypt(b"secret")).decode(), settings]), flush=True)
'''


# Creates an interpreter with whichever interface this Python has and returns (run, close):
# concurrent.interpreters (3.14), _interpreters (3.13), _xxsubinterpreters (3.12, 3.11). From 3.12
# on, all three make isolated interpreters with a GIL of their own by default; 3.11 makes ones
# that share the main GIL.
NEW_INTERPRETER = """
def new_interpreter():
    try:
        from concurrent import interpreters
    except ImportError:
        pass
    else:
        interp = interpreters.create()
        return interp.exec, interp.close
    try:
        import _interpreters as low
    except ImportError:
        import _xxsubinterpreters as low
        iid = low.create()
        return (lambda code: low.run_string(iid, code)), (lambda: low.destroy(iid))
    iid = low.create()
    def run(code):
        failure = low.exec(iid, code)
        if failure is not None:
            raise RuntimeError(failure.formatted)
    return run, (lambda: low.destroy(iid))
"""


def test_every_subinterpreter_imports_the_library(python):
    if sys.version_info < (3, 12):
        pytest.importorskip("_xxsubinterpreters")
    out = python(NEW_INTERPRETER + textwrap.dedent(f"""
        KEY, PUB = {KEY!r}, {PUB!r}
        script = "KEY, PUB = {KEY!r}, {PUB!r}\\n" + {SUBINTERPRETER_SCRIPT!r}
        exec(script)                          # the main interpreter first
        cryptor.configure_sm4(bytes(16), bytes(16))
        for _ in range(2):
            run, close = new_interpreter()
            run(script)
            close()
        exec(script)                          # and again, after the others are gone
    """), env_extra={"VORKA_SM4_KEY": "", "VORKA_SM4_IV": ""})
    lines = [json.loads(line) for line in out.splitlines()]
    assert len(lines) == 4
    first = lines[0]
    assert first[0] == 1 and first[1] == sm3.sm3_hash([0x61, 0x62, 0x63]) and first[4] is True
    assert first[6] == "secret" and first[7] == "own"
    assert lines[1] == lines[2] == first                # configure_sm4 in main is not theirs
    assert lines[3] == first[:7] + ["shared"]           # but it is main's own


# Every module in use at once from several isolated interpreters, each with a GIL of its own: the
# results must be the main interpreter's, and each interpreter must have types of its own (ids
# compared while all of them are alive, so no address can have been reused).
ISOLATED_WORKLOAD = """
import json, sys
import vorka, vorka.core, vorka.core.gmssl
from vorka.core.gmssl import func, sm2, sm3, sm4
from vorka.core import cryptor, logger
key = sm2.CryptSM2(KEY, PUB)
box = cryptor.SM4()
text = cryptor.SM2(KEY, PUB)
for i in range(ROUNDS):                 # long enough for the interpreters to overlap
    m = b"message %d" % i
    assert key.verify_with_sm3(key.sign_with_sm3(m), m) is True
    assert key.decrypt(key.encrypt(m)) == m
    assert box.decrypt(box.encrypt("text %d" % i)) == "text %d" % i
    assert text.verify_with_sm3(text.sign_with_sm3("t"), "t") is True
c = sm4.CryptSM4()
c.set_key(bytes(range(16)), sm4.SM4_ENCRYPT)
finder = next(f for f in sys.meta_path if type(f).__name__ == "Importer")
result = [vorka.__version__, func.xor([1, 2, 3], [7, 7]), func.exp_mod(3, 200, 2**127 - 1),
          sm3.sm3_hash(list(b"abc")), sm3.sm3_kdf(b"0102", 40),
          c.crypt_cbc(bytes(16), b"x" * 40).hex(), key.sign(b"m" * 32, "ab" * 32),
          cryptor.SM3.hash("abc"), box.encrypt("hello"), logger.logger.name,
          sorted(sys.modules[n].__name__ for n in sys.modules if n.startswith("vorka")),
          [id(type(func.xor)), id(type(finder)), id(type(vorka))]]
with open(OUT, "w") as f:
    json.dump(result, f)
"""


def test_isolated_interpreters_use_every_module_at_once(python, tmp_path):
    if sys.version_info < (3, 12):
        pytest.skip("isolated interpreters with their own GIL come with Python 3.12")
    out = python(NEW_INTERPRETER + textwrap.dedent(f"""
        import json, os, threading
        WORKLOAD = {ISOLATED_WORKLOAD!r}
        def script(out, rounds):
            return f"KEY, PUB, OUT, ROUNDS = {KEY!r}, {PUB!r}, {{out!r}}, {{rounds}}\\n" + WORKLOAD
        base = {str(tmp_path)!r}
        exec(script(os.path.join(base, "main.json"), 1))
        errors = []
        all_ran = threading.Barrier(4)
        # Each thread makes, uses and closes its own interpreter. Closing waits until all four
        # have run, so the type ids they report come from interpreters alive at the same time.
        # (Closing from the thread that ran it also keeps clear of a 3.12 fault: closing, from
        # another thread, an interpreter that imported threading never returns.)
        def work(k):
            run, close = new_interpreter()
            try:
                run(script(os.path.join(base, f"{{k}}.json"), 40))
            except BaseException as e:
                errors.append(repr(e))
            finally:
                all_ran.wait()
                close()
        threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        results = [json.load(open(os.path.join(base, f"{{k}}.json"))) for k in range(4)] if not errors else []
        main = json.load(open(os.path.join(base, "main.json")))
        print(json.dumps([errors, main, results]))
    """), env_extra={"VORKA_SM4_KEY": "00112233445566778899aabbccddeeff",
                     "VORKA_SM4_IV": "0f0e0d0c0b0a09080706050403020100"})
    errors, main, results = json.loads(out)
    assert errors == []
    assert main[3] == sm3.sm3_hash([0x61, 0x62, 0x63]) and main[9] == "vorka"
    assert len(main[10]) == 9                           # the nine modules
    for r in results:
        assert r[:-1] == main[:-1]
    ids = [tuple(r[-1]) for r in results] + [tuple(main[-1])]
    for column in zip(*ids):                            # function, importer and package types
        assert len(set(column)) == len(ids)


def test_finder_removed_by_hand_comes_back_once(python):
    out = python("""
        import sys, json
        import vorka
        sys.meta_path[:] = [f for f in sys.meta_path if type(f).__name__ != "Importer"]
        del sys.modules["vorka"]
        import vorka
        from vorka.core.gmssl import func
        del sys.modules["vorka"]
        import vorka
        finders = [f for f in sys.meta_path if type(f).__name__ == "Importer"]
        print(json.dumps([len(finders), sys.meta_path[0] is finders[0], func.rotl(1, 1)]))
    """)
    assert json.loads(out) == [1, True, 2]


@pytest.mark.parametrize("name", ["vorka.core.gmssl.sm4\x00x", "vorka\x00", "vorka.core\x00.gmssl"])
def test_finder_compares_whole_names(name):
    assert finder().find_spec(name) is None
    assert finder().is_package(name) is None
    with pytest.raises(ModuleNotFoundError):
        importlib.import_module(name)
    assert name not in sys.modules


@pytest.mark.parametrize("obj", [42, types.SimpleNamespace(__name__="vorka.core.gmssl.func"), None])
def test_exec_module_wants_a_module(obj):
    with pytest.raises(TypeError):
        finder().exec_module(obj)


# ---- functions passed around: pickle, copy, weak references -----------------------------------

BY_REFERENCE = [func.xor, sm3.sm3_hash, sm4.CryptSM4.crypt_cbc, sm4.CryptSM4.__init__,
                sm2.CryptSM2.sign, cryptor.SM3.hash, cryptor.SM4.encrypt, cryptor.configure_sm4]


@pytest.mark.parametrize("fn", BY_REFERENCE, ids=lambda f: f.__qualname__)
def test_functions_pickle_and_copy_as_themselves(fn):
    for proto in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(fn, proto)) is fn
    assert copy.copy(fn) is fn and copy.deepcopy(fn) is fn
    held = copy.deepcopy({"f": [fn]})
    assert held["f"][0] is fn


def test_function_moved_out_of_its_module_does_not_pickle(python):
    out = python("""
        import pickle
        from vorka.core.gmssl import func
        fn = func.zero_unpadding
        del func.zero_unpadding
        try:
            pickle.dumps(fn)
        except pickle.PicklingError:
            print("PicklingError")
    """)
    assert out.split() == ["PicklingError"]


def test_functions_take_weak_references(python):
    ref = weakref.ref(sm3.sm3_hash)
    assert ref() is sm3.sm3_hash
    registry = weakref.WeakValueDictionary({"hash": sm3.sm3_hash})
    assert registry["hash"] is sm3.sm3_hash
    out = python("""
        import gc, weakref
        from vorka.core.gmssl import func
        fn = func.zero_unpadding
        del func.zero_unpadding
        calls = []
        ref = weakref.ref(fn, calls.append)
        del fn
        gc.collect()
        print(ref() is None, calls == [ref])
    """, env_extra=DEBUG_ALLOC)
    assert out.split() == ["True", "True"]


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_process_pool_maps_module_functions(python, method):
    import multiprocessing
    if method not in multiprocessing.get_all_start_methods():
        pytest.skip(f"no {method} start method here")
    out = python(f"""
        import json, multiprocessing
        from vorka.core.gmssl import func, sm3
        if __name__ == "__main__":
            messages = [[0x61, 0x62, 0x63], [], list(range(200))]
            with multiprocessing.get_context({method!r}).Pool(2) as pool:
                hashes = pool.map(sm3.sm3_hash, [list(m) for m in messages])
                words = pool.starmap(func.rotl, [(1, 1), (0x80000000, 1)])
            print(json.dumps([hashes == [sm3.sm3_hash(list(m)) for m in messages], words]))
    """)
    assert json.loads(out) == [True, [2, 1]]
