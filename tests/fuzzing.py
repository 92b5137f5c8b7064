"""Fuzzing harness for every public entry point of the vorka modules (the nine core modules and
the bytes API).

Each example is a *recipe*: plain data (tuples, lists, ints, text, bytes) that says which entry
point to call, on what receiver, with which arguments, and what to disturb while the call runs
(finalizers run by a collection mid-call, property and dunder hooks that mutate the arguments,
the receiver or the module bindings, a thread resizing a bytearray while the GIL is released).
Values are rebuilt from the recipe for every call, so a recipe is a complete reproducer:

    python tests/fuzzing.py --replay "<recipe>"

A call passes when it returns or raises a Python exception other than SystemError. A crash kills
the process, so the recipe of the call in flight is kept in a memory-mapped file named by
VORKA_FUZZ_TRACE (or --trace); the driver in test_fuzz.py reads it back and prints it.

    python tests/fuzzing.py [--examples N] [--seed S] [--only SUBSTRING] [--trace FILE]

N is the number of examples per entry point (default 40, or VORKA_FUZZ_EXAMPLES); the last line
printed is a JSON summary (calls made, entry points, failures). scripts/fuzz.sh runs a long
campaign under both allocators.
"""
import argparse
import ast
import copy
import gc
import importlib
import inspect
import json
import mmap
import os
import random
import struct
import sys
import threading
import time
import types
import warnings

from hypothesis import HealthCheck, Phase, given, seed as hyp_seed, settings, strategies as st

MODULE_NAMES = ("vorka", "vorka.core", "vorka.core.gmssl", "vorka.core.gmssl.func",
                "vorka.core.gmssl.sm3", "vorka.core.gmssl.sm4", "vorka.core.gmssl.sm2",
                "vorka.core.cryptor", "vorka.core.logger", "vorka.sm2", "vorka.sm3", "vorka.sm4")
# Entry names start with the module's last component ("sm3.sm3_hash"), but with the full name
# for the bytes API, whose modules share those last components with core modules.
BYTES_API = ("vorka.sm2", "vorka.sm3", "vorka.sm4")


def _home(module_name):
    return module_name if module_name in BYTES_API else module_name.rsplit(".", 1)[-1]

KEY = "3945208f7b2144b13f36e38ac6d39f95889393692860b51a42fb81ef4df7c5b8"
PUB = ("09f9df311e5421a150dd7d161e4bc5c672179fad1833fc076bb08ff356f35020"
       "ccea490ce26775a52dc6ea718cc1aa600aed05fbf35e084a6632f6072da9ad13")
NONCE = "59276e27d506861a16680f3ad9c02dccef3cc1fa3cdbe4ce6d54b80deac1bc21"
SM4_KEY = bytes.fromhex("0123456789abcdeffedcba9876543210")

# Sizes at which the native code changes strategy (block edges, the points where bulk work releases
# the GIL: about 600 bytes of CBC encryption, 2000 of hashing, 7500 of parallel SM4 blocks, 50000
# of copying) and integers at word, index and field edges. Nothing between 2**24 and 2**39:
# such lengths are satisfiable allocations that only make a run slow; larger ones fail at once.
SIZES = [0, 1, 2, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 96, 97, 127, 128, 129, 130, 192,
         255, 256, 257]
BIG_SIZES = [592, 608, 1999, 2000, 7488, 7504, 49999, 50000, 65536, 131072 + 5]
N_HEX = "fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54123"
P_HEX = "fffffffeffffffffffffffffffffffffffffffff00000000ffffffffffffffff"
EDGE_INTS = [2**7, 2**8, 2**15, 2**16, 2**31 - 1, 2**31, 2**32 - 1, 2**32, 2**63 - 1, 2**63,
             2**64 - 1, 2**64, -2**31, -2**63, -2**63 - 1, -2**64, 2**40, 2**62, 2**256,
             2**256 - 1, 2**300, -2**70, int(N_HEX, 16), int(N_HEX, 16) - 1, int(N_HEX, 16) + 1,
             int(P_HEX, 16), int(P_HEX, 16) + 1, 10**400]
FLOATS = {"nan": float("nan"), "inf": float("inf"), "-inf": float("-inf"), "1.5": 1.5,
          "0.0": 0.0, "-0.0": -0.0, "1e300": 1e300, "16.0": 16.0}


# ---- what to call ------------------------------------------------------------------------------

def _own(obj):
    mod = getattr(obj, "__module__", None)
    return isinstance(mod, str) and mod.split(".")[0] == "vorka"


class Entry:
    """One entry point: `kind` is 'function', 'constructor', 'method' (an attribute looked up on
    a receiver of class `cls`), 'setattr'/'delattr' (of `attr` names on a receiver)."""

    def __init__(self, name, kind, target=None, cls=None, attr=None, nparams=None, params=()):
        self.name, self.kind, self.target, self.cls, self.attr = name, kind, target, cls, attr
        self.nparams, self.params = nparams, tuple(p for p, _ in params)
        self.nrequired = sum(required for _, required in params)

    def __repr__(self):
        return f"<entry {self.name}>"


def _signature(obj, drop_self=False):
    try:
        params = list(inspect.signature(obj).parameters.values())
    except (TypeError, ValueError):
        return None, ()
    if drop_self and params:
        params = params[1:]
    return len(params), [(p.name, p.default is inspect.Parameter.empty) for p in params]


def discover():
    """All entry points of the modules, found by introspection, in a stable order."""
    modules = {name: importlib.import_module(name) for name in MODULE_NAMES}
    entries, seen_classes, functions = {}, [], []

    def add(e):
        entries.setdefault(e.name, e)

    def add_class(cls, where):
        if cls in seen_classes:
            return
        seen_classes.append(cls)
        n, params = _signature(cls)
        add(Entry(f"{where}.{cls.__name__}", "constructor", cls, cls, nparams=n, params=params))
        for klass in cls.__mro__:
            if not _own(klass):
                continue
            for attr, raw in vars(klass).items():
                if attr in ("__doc__", "__module__", "__dict__", "__weakref__"):
                    continue
                if attr.startswith("__") and attr not in ("__init__", "__call__", "__repr__",
                                                          "__setattr__", "__delattr__", "__get__"):
                    continue
                if attr in ("__setattr__", "__delattr__"):
                    add(Entry(f"{where}.{cls.__name__}.{attr}", attr.strip("_"), None, cls))
                    continue
                func = raw.__func__ if isinstance(raw, (classmethod, staticmethod)) else raw
                if not callable(func):
                    continue
                n, params = _signature(func, drop_self=not isinstance(raw, staticmethod))
                add(Entry(f"{where}.{cls.__name__}.{attr}", "method", func, cls, attr, n, params))

    for mname, mod in modules.items():
        short = _home(mname)
        for attr, value in sorted(vars(mod).items()):
            if isinstance(value, type) and _own(value):
                add_class(value, _home(value.__module__))
            elif callable(value) and _own(value):
                if value not in functions and _own(type(value)):  # the package's function type
                    functions.append(value)
                n, params = _signature(value)
                home = _home(value.__module__)
                add(Entry(f"{home}.{value.__name__}", "function", value, nparams=n, params=params))
        if _own(type(mod)):
            add_class(type(mod), short)
    importer = next(f for f in sys.meta_path if _own(type(f)))
    add_class(type(importer), "vorka")
    if functions:
        add_class(type(functions[0]), "vorka")
    return modules, sorted(entries.values(), key=lambda e: e.name), functions, seen_classes


MODULES, ENTRIES, FUNCTIONS, CLASSES = discover()
ENTRY_BY_NAME = {e.name: e for e in ENTRIES}
IMPORTER = next(f for f in sys.meta_path if _own(type(f)))
FUNCTION_TYPE = type(FUNCTIONS[0])
BINDINGS = {m: sorted(n for n in vars(mod) if not n.startswith("__")) for m, mod in MODULES.items()}
CLASS_ATTRS = {f"{c.__module__}.{c.__qualname__}": sorted(n for n in vars(c) if not n.startswith("__"))
               for c in CLASSES if c is not FUNCTION_TYPE and c is not type(IMPORTER)}
CLASS_BY_NAME = {c.__name__: c for c in CLASSES}
SM2 = MODULES["vorka.core.gmssl.sm2"]
SM4 = MODULES["vorka.core.gmssl.sm4"]
CRYPTOR = MODULES["vorka.core.cryptor"]


def _receiver_factories():
    """How to make a working instance of each known class; unknown classes fall back to cls()."""
    def sm4(cls):
        c = cls()
        c.set_key(SM4_KEY, 0)
        return c

    def sm4_dec(cls):
        c = cls(mode=1)
        c.set_key(SM4_KEY, 1)
        return c

    return {
        "CryptSM4": [sm4, sm4_dec, lambda cls: cls(padding_mode=2), lambda cls: cls()],
        "CryptSM2": [lambda cls: cls(KEY, PUB), lambda cls: cls(KEY, PUB, mode=1, asn1=True),
                     lambda cls: cls(None, None)],
        "SM2": [lambda cls: cls(KEY, PUB), lambda cls: cls(KEY, PUB, asn1=True), lambda cls: cls(),
                lambda cls: cls(public_key=PUB)],
        "SM3": [lambda cls: cls()],
        "SM3Hash": [lambda cls: MODULES["vorka.sm3"].new(b"abc"), lambda cls: MODULES["vorka.sm3"].new()],
        "SM4GCM": [lambda cls: cls(SM4_KEY)],
        "SM4": [lambda cls: cls()],
        "Package": [lambda cls: cls("vorka_fuzz_pkg"), lambda cls: MODULES["vorka"],
                    lambda cls: MODULES["vorka.core"]],
        "Importer": [lambda cls: IMPORTER],
        "function": [lambda cls, i=i: FUNCTIONS[i] for i in range(len(FUNCTIONS))],
    }


FACTORIES = _receiver_factories()
GOOD = []  # filled by _configure(): the text classes need the SM4 settings first


def _good_values():
    """Well-formed values that reach the deep paths (signatures, ciphertexts, tables, keys)."""
    sm2, sm3, sm4 = SM2, MODULES["vorka.core.gmssl.sm3"], SM4
    k, kd = sm2.CryptSM2(KEY, PUB), sm2.CryptSM2(KEY, PUB, asn1=True)
    c = sm4.CryptSM4()
    c.set_key(SM4_KEY, 0)
    box = CRYPTOR.SM4()
    return [KEY, PUB, NONCE, sm2.default_ecc_table["g"], "04" + PUB, dict(sm2.default_ecc_table),
            k.sign(b"\x01" * 32, NONCE), kd.sign(b"\x01" * 32, NONCE), k.sign_with_sm3(b"m", NONCE),
            k.encrypt(b"abc"), sm2.CryptSM2(KEY, PUB, mode=1).encrypt(b"abc" * 30),
            CRYPTOR.SM2(KEY, PUB).sign_with_sm3("text", NONCE), SM4_KEY, bytes(16), list(c.sk),
            list(sm3.IV), list(range(64)), box.encrypt("hello"), b"616263", list(b"abc"),
            c.crypt_ecb(b"x" * 20), c.crypt_cbc(bytes(16), b"y" * 40), N_HEX, P_HEX,
            {"n": "7", "p": "b", "g": "0102", "a": "0", "b": "1"}, dict(sm2.default_ecc_table, a="0"),
            k, c, box, 0, 1, 2, 3, 4, 16, 27, 28, 64] + _good_bytes_api_values(k)


def _good_bytes_api_values(k):
    """Key files, DER signatures and ciphertexts, and sealed data, for the bytes API."""
    bsm2, bsm4 = MODULES["vorka.sm2"], MODULES["vorka.sm4"]
    der_sig = bsm2.signature_to_der(k.sign(b"\x01" * 32, NONCE))
    return [bsm2.dump_private_key(KEY), bsm2.dump_private_key(KEY, "DER"), bsm2.dump_public_key(PUB),
            bsm2.dump_public_key(PUB, "DER"), der_sig,
            bsm2.ciphertext_to_der(k.encrypt(b"abc")), bytes(12),
            bsm4.SM4GCM(SM4_KEY).encrypt(bytes(12), b"sealed", None)]


# ---- building values from recipes --------------------------------------------------------------

class Ctx:
    """The state of one call: built arguments, receiver, and whether hooks may still act."""

    # Hooks act this many times per call at most: a hook on a method the call runs per block
    # (one_round, _f) would otherwise collect garbage hundreds of thousands of times in one call.
    MUTATIONS = 64

    def __init__(self):
        self.args, self.receiver, self.active, self.threads = [], None, True, []
        self.mutations_left = self.MUTATIONS
        self.bytearrays, self.views = [], []
        self.stop = threading.Event()


def mutate(ctx, m, in_gc=False):
    """Performs mutation recipe `m` (inside a hook, finalizer or property)."""
    if not ctx.active or m is None or ctx.mutations_left <= 0:
        return
    ctx.mutations_left -= 1
    op = m[0]
    if op == "seq":
        for sub in m[1]:
            mutate(ctx, sub, in_gc)
    elif op in ("clear", "extend", "shrink"):
        if not ctx.args:
            return
        target = ctx.args[m[1] % len(ctx.args)]
        if in_gc and isinstance(target, list) and not GC_WAITS_FOR_EVAL:
            # CPython 3.11 collects inside an allocation, and its own list repetition, slicing and
            # concatenation read the list again after allocating the result: a finalizer that
            # resizes the list then crashes the interpreter (plain `1 * lst`, `data + pad` or
            # `data[0:4000]` does). The library's exact paths do what the Python they follow does,
            # `r * x` with a list `x` included, so on 3.11 finalizers resize no list; 3.12 and
            # later collect only between bytecodes, and there they do.
            return
        try:
            if op == "clear" and hasattr(target, "clear"):
                target.clear()
            elif op == "extend" and isinstance(target, (list, bytearray)):
                target.extend(b"\x01" * m[2] if isinstance(target, bytearray) else [1] * m[2])
            elif op == "shrink" and isinstance(target, (list, bytearray)):
                del target[len(target) // 2:]
        except BufferError:
            pass
    elif op == "setself":
        try:
            object.__setattr__(ctx.receiver, m[1], build(ctx, m[2]))
        except Exception:
            pass
    elif op == "delself":
        try:
            object.__delattr__(ctx.receiver, m[1])
        except Exception:
            pass
    elif op == "rebind":
        setattr(MODULES[m[1]], m[2], build(ctx, m[3]))
    elif op == "unbind":
        vars(MODULES[m[1]]).pop(m[2], None)
    elif op == "rebind_cls":
        cls = next(c for c in CLASSES if f"{c.__module__}.{c.__qualname__}" == m[1])
        setattr(cls, m[2], build(ctx, m[3]))
    elif op == "env":
        if m[2] is None:
            os.environ.pop(m[1], None)
        else:
            os.environ[m[1]] = m[2]
    elif op == "collect":
        gc.collect()
    elif op == "raise":
        raise RuntimeError("raised by a fuzzing hook")


def _hooked_class(base, kind):
    """An object type whose dunder methods run a mutation and then answer from the recipe."""
    ns = {}

    def hook(self):
        mutate(self._ctx, self._mut)

    if kind == "index":
        def __index__(self):
            hook(self)
            return build(self._ctx, self._val)
        ns["__index__"] = __index__
    elif kind == "rmod":  # '%' works but __index__ says something else
        def __rmod__(self, other):
            hook(self)
            return build(self._ctx, self._val[0])
        ns["__rmod__"] = __rmod__
        ns["__mod__"] = __rmod__
        ns["__index__"] = lambda self: build(self._ctx, self._val[1])
        ns["__int__"] = ns["__index__"]
    elif kind == "eqhash":
        def __eq__(self, other):
            hook(self)
            return build(self._ctx, self._val[0])
        def __hash__(self):
            hook(self)
            return build(self._ctx, self._val[1])
        ns.update(__eq__=__eq__, __hash__=__hash__, __ne__=lambda self, o: not __eq__(self, o))
    elif kind == "seq":
        def __len__(self):
            hook(self)
            return build(self._ctx, self._val[0])
        def __getitem__(self, i):
            hook(self)
            items = self._items
            if isinstance(i, slice):
                return items[i]
            return items[i % len(items)] if items else build(self._ctx, self._val[1])
        def __iter__(self):
            hook(self)
            return iter(self._items)
        ns.update(__len__=__len__, __getitem__=__getitem__, __iter__=__iter__)
    elif kind == "text":  # str subclass whose methods used on texts misbehave
        def encode(self, *a, **k):
            hook(self)
            return build(self._ctx, self._val)
        def __getitem__(self, i):
            hook(self)
            return str.__getitem__(self, i)
        ns.update(encode=encode, __getitem__=__getitem__, __len__=lambda self: (hook(self), str.__len__(self))[1])
    elif kind in ("list", "dict", "bytes", "int"):
        def __getitem__(self, i):
            hook(self)
            return base.__getitem__(self, i) if self._val is None else build(self._ctx, self._val)
        if kind != "int":
            ns["__getitem__"] = __getitem__
        if kind in ("list", "bytes"):
            def __len__(self):
                hook(self)
                return base.__len__(self)
            ns["__len__"] = __len__
        if kind == "int":
            def __index__(self):
                hook(self)
                return int(self) if self._val is None else build(self._ctx, self._val)
            ns.update(__index__=__index__, __int__=__index__)
    return type(f"Fuzz_{kind}", (base,), ns)


# From 3.12 a collection that an allocation makes due runs at the evaluation loop's next check.
GC_WAITS_FOR_EVAL = sys.version_info >= (3, 12)

HOOK_BASES = {"index": object, "rmod": object, "eqhash": object, "seq": object, "text": str,
              "list": list, "dict": dict, "bytes": bytes, "int": int}
HOOK_TYPES = {k: _hooked_class(b, k) for k, b in HOOK_BASES.items()}


class Finalizer:
    """Garbage in a reference cycle whose finalizer runs a mutation when a collection finds it."""

    def __init__(self, ctx, mut):
        self.ctx, self.mut, self.me = ctx, mut, self

    def __del__(self):
        mutate(self.ctx, self.mut, in_gc=True)


def _resizer(ctx, ba):
    def loop():
        while not ctx.stop.is_set():
            try:
                ba.extend(b"\x02" * 4096)
                del ba[: len(ba) // 2]
                if len(ba) > 1 << 20:
                    ba.clear()
            except BufferError:  # pinned by a buffer export: the library holds it
                pass
            time.sleep(0)
    t = threading.Thread(target=loop, daemon=True)
    ctx.threads.append(t)


def build(ctx, r):
    """The value a recipe describes, made fresh."""
    tag = r[0]
    if tag == "v":
        return r[1]
    if tag == "float":
        return FLOATS[r[1]]
    if tag == "rep":  # a long sequence: recipe value, count, container
        item, n, kind = build(ctx, r[1]), r[2], r[3]
        if kind == "bytes":
            return bytes([item & 0xFF]) * n if isinstance(item, int) else b"\x00" * n
        if kind == "bytearray":
            return bytearray([item & 0xFF]) * n if isinstance(item, int) else bytearray(n)
        return [item] * n
    if tag == "list":
        return [build(ctx, x) for x in r[1]]
    if tag == "tuple":
        return tuple(build(ctx, x) for x in r[1])
    if tag == "dict":
        return {build(ctx, k): build(ctx, v) for k, v in r[1]}
    if tag == "bytearray":
        ba = bytearray(build(ctx, r[1]))
        ctx.bytearrays.append(ba)
        if r[2]:
            _resizer(ctx, ba)
        return ba
    if tag == "memoryview":
        mv = memoryview(build(ctx, r[1]))
        ctx.views.append(mv)
        return mv
    if tag == "range":
        return range(r[1], r[2])
    if tag == "iter":
        return iter(build(ctx, r[1]))
    if tag == "good":
        return copy.copy(GOOD[r[1] % len(GOOD)])
    if tag == "fresh":  # a new receiver-like object of a known class
        return _make_receiver(ctx, CLASS_BY_NAME[r[1]], r[2])
    if tag == "entry":
        e = ENTRIES[r[1] % len(ENTRIES)]
        return e.target if e.target is not None else e.cls
    if tag == "module":
        return MODULES[r[1]]
    if tag == "named":
        return types.SimpleNamespace(__name__=r[1], __spec__=None)
    if tag == "self":
        return ctx.receiver
    if tag == "arg":  # the same object as an earlier argument
        return ctx.args[r[1] % len(ctx.args)] if ctx.args else None
    if tag == "hook":  # ("hook", kind, mutation, value recipe, base value recipe)
        kind, mut, val = r[1], r[2], r[3]
        base = HOOK_BASES[kind]
        init = build(ctx, r[4]) if len(r) > 4 else None
        cls = HOOK_TYPES[kind]
        if base is object:
            obj = cls()
        elif base is int:
            obj = cls(init if isinstance(init, int) else 0)
        elif base is str:
            obj = cls(init if isinstance(init, str) else "")
        elif base is bytes:
            obj = cls(init if isinstance(init, (bytes, bytearray)) else b"")
        elif base is dict:
            obj = cls(init if isinstance(init, dict) else {})
        else:
            obj = cls(init if isinstance(init, list) else [])
        obj._ctx, obj._mut, obj._val = ctx, mut, val
        if kind == "seq":
            obj._items = init if isinstance(init, list) else []
        return obj
    raise ValueError(f"unknown recipe {r!r}")


def _make_receiver(ctx, cls, how):
    """A receiver of `cls`: a factory instance, or one of a subclass whose attributes are
    properties and whose other methods are overridden, each running a mutation."""
    factories = FACTORIES.get(cls.__name__) or [lambda c: c()]
    make = factories[how[0] % len(factories)]
    if how[1] is None:
        return make(cls)
    props, overrides = how[1]
    ns = {}
    for attr, mut, val in props:
        def getter(self, attr=attr, mut=mut, val=val):
            mutate(ctx, mut)
            if val is None:
                return self.__dict__.get("_shadow_" + attr, None)
            return build(ctx, val)

        def setter(self, value, attr=attr):
            self.__dict__["_shadow_" + attr] = value
        ns[attr] = property(getter, setter)
    for attr, mut, val in overrides:
        def method(self, *a, attr=attr, mut=mut, val=val, **k):
            mutate(ctx, mut)
            if val is None:
                return getattr(super(sub, self), attr)(*a, **k)
            return build(ctx, val)
        ns[attr] = method
    try:
        sub = type(cls.__name__, (cls,), ns)
    except TypeError:  # not subclassable
        return make(cls)
    return make(sub)


# ---- recipes from hypothesis' bytes ------------------------------------------------------------
# Hypothesis supplies a byte string per example (cheap to draw, and it shrinks well); Draw turns
# it into choices, continuing from a generator seeded with the bytes when they run out. Choice 0
# is always the simplest one, so zero bytes (what shrinking aims for) give a plain recipe.

class Draw:
    def __init__(self, data):
        self.data, self.i = data, 0
        self.more = random.Random(data)  # continues the choices once the data runs out

    def byte(self):
        if self.i < len(self.data):
            self.i += 1
            return self.data[self.i - 1]
        return self.more.getrandbits(8)

    def below(self, n):
        if n <= 1:
            return 0
        if n <= 256:
            return self.byte() % n
        return int.from_bytes(bytes(self.byte() for _ in range((n.bit_length() + 7) // 8)), "little") % n

    def pick(self, seq):
        return seq[self.below(len(seq))]

    def chance(self, k):
        """True with probability 1/k (False for a zero byte)."""
        return self.byte() % k == k - 1


HEX_JUNK = ["0x", "04", "-", "+", " ", "_", "g", "é", "\x00", "\ud800", "\uff11", "\u0661", "\n",
            "1b", "1c", "zz"]
TEXTS = ["", "a", "abc", "é", "\ud800", "中文", "\x00", "text " * 20, "💥" * 5, "é" * 70000]
BYTES = [b"", b"x", bytes(16), b"\x80" * 16, bytes(range(256)), b"\xff" * 97, b"616263", b"abc" * 30]
SELF_ATTRS = ["sk", "mode", "padding_mode", "key", "iv", "private_key", "public_key", "para_len",
              "ecc_a3", "ecc_table", "asn1"]
MOD_BINDINGS = [(m, n) for m, names in BINDINGS.items() for n in names]
CLS_ATTRS = [(c, a) for c, attrs in CLASS_ATTRS.items() for a in attrs]


def gen_int(d):
    k = d.below(5)
    if k == 0:
        return d.below(304) - 3
    if k == 1:
        return d.pick(EDGE_INTS)
    if k == 2:
        return d.pick(SIZES)
    if k == 3:
        return -d.pick(SIZES)
    return d.below(1 << 520) - (1 << 519)


def gen_hex(d):
    n = d.pick([0, 1, 2, 3, 4, 6, 16, 31, 32, 33, 63, 64, 65, 127, 128, 129, 130, 131, 192, 256])
    text = "".join(d.pick("0123456789abcdefABCDEF") for _ in range(n))
    for _ in range(d.below(3)):
        pos = d.below(len(text) + 1)
        text = text[:pos] + d.pick(HEX_JUNK) + text[pos:]
    return text


def gen_atom(d):
    k = d.below(14)
    if k == 0:
        return ("v", gen_int(d))
    if k == 1:
        return ("v", gen_hex(d))
    if k == 2:
        return ("v", d.pick([None, True, False]))
    if k == 3:
        return ("v", d.pick(TEXTS) if d.chance(2) else "".join(chr(d.below(0x3000)) for _ in range(d.below(20))))
    if k == 4:
        return ("v", d.pick(BYTES) if d.chance(2) else bytes(d.byte() for _ in range(d.below(80))))
    if k == 5:
        return ("float", d.pick(sorted(FLOATS)))
    if k in (6, 7):
        return ("good", d.below(64))
    if k == 8:
        return ("entry", d.below(len(ENTRIES)))
    if k == 9:
        return ("module", d.pick(MODULE_NAMES))
    if k == 10:
        return ("range", d.below(90) - 5, d.below(310) - 5)
    if k == 11:
        return ("self",)
    if k == 12:  # not a module, but named like one of ours
        return ("named", d.pick(MODULE_NAMES + ("vorka.core.gmssl.sm3\x00x", "x")))
    return ("fresh", d.pick(sorted(FACTORIES)), (d.below(10), None))


def gen_mutation(d, depth, allow_none=True):
    if allow_none and not d.chance(2):
        return None
    k = d.below(11)
    if k == 0:
        return (d.pick(["clear", "shrink"]), d.below(6))
    if k == 1:
        return ("extend", d.below(6), d.pick([1, 16, 70000]))
    if k == 2:
        return ("setself", d.pick(SELF_ATTRS), gen_value(d, depth + 1))
    if k == 3:
        return ("delself", d.pick(SELF_ATTRS))
    if k in (4, 5):
        m, n = d.pick(MOD_BINDINGS)
        return ("rebind", m, n, gen_value(d, depth + 1))
    if k == 6:
        return ("unbind",) + d.pick(MOD_BINDINGS)
    if k == 7 and CLS_ATTRS:
        c, a = d.pick(CLS_ATTRS)
        return ("rebind_cls", c, a, gen_value(d, depth + 1))
    if k == 8:
        return ("env", d.pick(["VORKA_SM4_KEY", "VORKA_SM4_IV"]), gen_hex(d) if d.chance(2) else None)
    if k == 9:
        return ("seq", [gen_mutation(d, depth + 1, False) for _ in range(2)])
    return d.pick([("collect",), ("raise",)])


def gen_typical(d):
    """A value of a shape the entry points expect: byte lists, bytes, hex text, small ints."""
    k = d.below(7)
    size = d.pick(BIG_SIZES) if d.chance(8) else d.pick(SIZES)
    if k == 0:
        return ("list", [("v", d.byte()) for _ in range(min(size, 300))]) if size <= 300 else \
            ("rep", ("v", d.byte()), size, "list")
    if k == 1:
        return ("v", bytes(d.byte() for _ in range(size))) if size <= 300 else \
            ("rep", ("v", d.byte()), size, "bytes")
    if k == 2:
        return ("bytearray", ("rep", ("v", d.byte()), size, "bytes"), d.chance(2))
    if k == 3:
        return ("v", gen_hex(d))
    if k == 4:
        return ("v", d.pick([0, 1, 2, 3, 4, 8, 15, 16, 17, 27, 28, 32, 64, 100]))
    if k == 5:
        return ("v", d.pick(TEXTS))
    return ("good", d.below(64))


def gen_value(d, depth=0):
    if depth == 0 and d.below(5) < 3:
        return gen_typical(d) if not d.chance(8) else ("arg", d.below(4))
    if depth >= 3 or d.below(3) != 2:
        return gen_atom(d)
    k = d.below(14)
    sub = lambda: gen_value(d, depth + 1)  # noqa: E731
    if k == 0:
        return ("list", [sub() for _ in range(d.below(7))])
    if k == 1:
        return ("list", [("v", d.byte() if not d.chance(8) else d.pick([256, -1, 2**64])) for _ in range(d.pick(SIZES))])
    if k == 2:
        size = d.pick(BIG_SIZES) if d.chance(4) else d.pick(SIZES)
        return ("rep", sub(), size, d.pick(["list", "bytes", "bytearray"]))
    if k == 3:
        return ("tuple", [sub() for _ in range(d.below(5))])
    if k == 4:
        return ("dict", [(sub(), sub()) for _ in range(d.below(6))])
    if k == 5:
        return ("bytearray", sub(), d.chance(2))
    if k == 6:
        return ("bytearray", ("rep", ("v", d.byte()), d.pick(BIG_SIZES), "bytes"), True)
    if k == 7:
        return ("memoryview", sub())
    if k == 8:
        return ("iter", sub())
    if k == 9:
        return ("hook", d.pick(["index", "eqhash", "text"]), gen_mutation(d, depth), sub())
    if k == 10:
        return ("hook", "seq", gen_mutation(d, depth), (sub(), sub()), sub())
    if k == 11:
        return ("hook", "rmod", gen_mutation(d, depth), (sub(), sub()))
    if k == 12:
        return ("hook", "eqhash", gen_mutation(d, depth), (sub(), sub()))
    kind = d.pick(["list", "dict", "bytes", "int", "text"])
    return ("hook", kind, gen_mutation(d, depth), sub() if d.chance(2) else None, sub())


def gen_receiver(d, entry):
    cls = entry.cls
    k = d.below(4)
    if k == 3:
        return gen_value(d)  # the method called unbound on anything
    if k < 2:
        return ("fresh", cls.__name__, (d.below(10), None))
    names = [n for n in CLASS_ATTRS.get(f"{cls.__module__}.{cls.__qualname__}", []) if n != entry.attr]
    props, overrides = [], []
    for _ in range(d.below(4)):
        attr = d.pick(SELF_ATTRS)
        if attr not in [p[0] for p in props]:
            props.append((attr, gen_mutation(d, 1), gen_value(d, 1) if d.chance(2) else None))
    for _ in range(d.below(3) if names else 0):
        attr = d.pick(names)
        if attr not in [o[0] for o in overrides]:
            overrides.append((attr, gen_mutation(d, 1), gen_value(d, 1) if d.chance(2) else None))
    return ("fresh", cls.__name__, (d.below(10), (props, overrides)))


SETATTR_NAMES = ["__spec__", "__path__", "__name__", "__package__", "__loader__", "__module__",
                 "__doc__", "__dict__", "__version__", "core", "__qualname__", "__file__", "x"]


# What a parameter's name says it takes; a value of that kind is drawn for half the arguments.
PARAM_KINDS = {
    "int": {"block", "klen", "x", "n", "e", "p", "i", "j", "y", "mode", "padding_mode", "v", "rk",
            "x0", "x1", "x2", "x3", "ka", "k", "para_len"},
    "bytes": {"data", "msg", "a", "b", "in_put", "input_data", "key_data", "key", "iv", "b_i", "v_i",
              "sk", "z"},
    "hex": {"Sign", "sign", "K", "random_hex_str", "private_key", "public_key", "Point", "P1", "P2",
            "k", "z", "data"},
}


def gen_for_param(d, name):
    kinds = [k for k, names in PARAM_KINDS.items() if name in names]
    if not kinds or d.chance(2):
        return gen_value(d)
    kind = d.pick(kinds)
    if kind == "int":
        k = d.below(6)
        if k == 0:
            return ("hook", d.pick(["index", "int"]), gen_mutation(d, 1), ("v", d.pick(SIZES)), ("v", 16))
        if k == 1:
            return ("hook", "rmod", gen_mutation(d, 1), (("v", d.below(20)), ("v", d.pick(SIZES + [-1]))))
        return ("v", d.pick([0, 1, 2, 3, 4, 8, 15, 16, 17, 27, 28, 32, 64, 100, -1]) if k < 4 else gen_int(d))
    if kind == "bytes":
        return gen_typical(d) if d.below(4) else ("good", d.below(64))
    return ("v", gen_hex(d)) if d.below(3) else ("good", d.below(64))


def gen_call(entry, data):
    d = Draw(data)
    n = entry.nparams if entry.nparams is not None else 2
    if entry.nparams is None:  # no signature (methods of the native types): any count up to 3
        nargs = d.below(4)
    else:
        nargs = d.pick([n, n, n, entry.nrequired]) if not d.chance(10) else d.below(n + 3)
    call = {"entry": entry.name, "recv": None, "args": [], "kwargs": [], "setup": {}, "attr": None}
    if entry.kind in ("method", "setattr", "delattr"):
        call["recv"] = gen_receiver(d, entry)
    if entry.kind in ("setattr", "delattr"):
        call["attr"] = d.pick(SETATTR_NAMES)
    names = list(entry.params)
    call["args"] = [gen_for_param(d, names[i]) if i < len(names) else gen_value(d) for i in range(nargs)]
    if d.chance(12):
        names = list(entry.params) + ["bogus", "self"]
        call["kwargs"] = list({d.pick(names): gen_value(d) for _ in range(1 + d.below(2))}.items())
    if d.chance(6):
        call["setup"]["bind"] = [gen_mutation(d, 0, False) for _ in range(1 + d.below(2))]
    if d.chance(3):
        mut = (d.pick(["clear", "shrink", "clear"]), d.below(3)) if d.chance(2) else gen_mutation(d, 0, False)
        call["setup"]["final"] = (mut, d.pick([0, 0, 0, 1, 1, 2, 3, 5, 8, 13, 30]), d.below(4) + 1)
    if d.chance(12):
        m = d.pick(MODULE_NAMES)
        call["setup"]["collide"] = ((m, d.pick(BINDINGS[m] or ["x"])), gen_mutation(d, 0),
                                    d.pick(["raise", "true", "false", "mutate"]))
    return call


# ---- running one call --------------------------------------------------------------------------

class Restorer:
    """Snapshots everything a call may rebind and puts it back afterwards."""

    def __init__(self):
        self.modules = {m: dict(vars(mod)) for m, mod in MODULES.items()}
        self.classes = {c: dict(vars(c)) for c in CLASSES}
        self.funcs = [(f, f.__module__, f.__doc__, dict(f.__dict__)) for f in FUNCTIONS]
        self.meta_path = list(sys.meta_path)
        self.sys_modules = {k: v for k, v in sys.modules.items() if k.split(".")[0] in ("vorka", "teluna")}
        self.env = {k: os.environ.get(k) for k in ("VORKA_SM4_KEY", "VORKA_SM4_IV")}

    def restore(self):
        for m, snap in self.modules.items():
            d = vars(MODULES[m])
            if d.keys() != snap.keys() or any(d[k] is not v for k, v in snap.items()):
                d.clear()
                d.update(snap)
        for c, snap in self.classes.items():
            now = dict(vars(c))
            for k in now.keys() - snap.keys():
                delattr(c, k)
            for k, v in snap.items():
                if now.get(k) is not v and k not in ("__dict__", "__weakref__", "__doc__"):
                    setattr(c, k, v)
        for f, module, doc, attrs in self.funcs:
            if f.__module__ is not module:
                f.__module__ = module
            if f.__doc__ is not doc:
                f.__doc__ = doc
            if f.__dict__ != attrs:
                f.__dict__ = dict(attrs)
        if sys.meta_path != self.meta_path:
            sys.meta_path[:] = self.meta_path
        for k in [k for k in sys.modules if k.split(".")[0] in ("vorka", "teluna")]:
            if k not in self.sys_modules:
                del sys.modules[k]
        sys.modules.update(self.sys_modules)
        for k, v in self.env.items():
            if v is None:
                os.environ.pop(k, None)
            elif os.environ.get(k) != v:
                os.environ[k] = v


class Collider:
    """A module-dict key with the hash of an existing name, so lookups of that name compare
    against it; its __eq__ raises, mutates, or claims equality."""

    def __init__(self, ctx, name, mut, how):
        self.ctx, self.h, self.mut, self.how = ctx, hash(name), mut, how

    def __hash__(self):
        return self.h

    def __eq__(self, other):
        if not self.ctx.active:
            return False
        if self.how == "raise":
            raise RuntimeError("collider")
        if self.how == "mutate":
            mutate(self.ctx, self.mut)
            return False
        return self.how == "true"


class Stats:
    calls = 0
    outcomes = {}
    entries = set()
    failures = []


class Failure(Exception):
    pass


def _trace_open(path):
    if not path:
        return None
    with open(path, "wb") as f:
        f.write(b"\0" * (1 << 20))
    fd = os.open(path, os.O_RDWR)
    return mmap.mmap(fd, 1 << 20)


TRACE = _trace_open(os.environ.get("VORKA_FUZZ_TRACE"))
ABORT_ON = os.environ.get("VORKA_FUZZ_ABORT_ON")


def _trace(call):
    if TRACE is None:
        return
    data = repr(call).encode("utf-8", "backslashreplace")[: (1 << 20) - 8]
    TRACE[0:4] = struct.pack("<I", 0)
    TRACE[4:4 + len(data)] = data
    TRACE[0:4] = struct.pack("<I", len(data))


def _prepare(entry, call, ctx, args, kwargs):
    """The callable and positional arguments for the call (made before a collection is armed,
    so that nothing is allocated between arming it and entering the library)."""
    kind = entry.kind
    recv = ctx.receiver
    if kind in ("function", "constructor"):
        return entry.target, args
    if kind == "setattr":
        return entry.cls.__setattr__, [recv, call["attr"], args[0] if args else None]
    if kind == "delattr":
        return entry.cls.__delattr__, [recv, call["attr"]]
    raw = inspect.getattr_static(entry.cls, entry.attr, None)
    if isinstance(recv, entry.cls) or isinstance(raw, (classmethod, staticmethod)):
        return getattr(recv, entry.attr), args
    return entry.target, [recv] + args  # unbound, on a foreign receiver


def _call(fn, a, kwargs):
    """fn(*a, **kwargs) without building an argument tuple for up to five positional arguments."""
    if kwargs:
        return fn(*a, **kwargs)
    n = len(a)
    if n == 0:
        return fn()
    if n == 1:
        return fn(a[0])
    if n == 2:
        return fn(a[0], a[1])
    if n == 3:
        return fn(a[0], a[1], a[2])
    if n == 4:
        return fn(a[0], a[1], a[2], a[3])
    if n == 5:
        return fn(a[0], a[1], a[2], a[3], a[4])
    return fn(*a)


def run_call(call):
    """Makes one call from its recipe; raises Failure on SystemError."""
    entry = ENTRY_BY_NAME[call["entry"]]
    _trace(call)
    if entry.name == ABORT_ON:  # lets the driver's test check its crash report
        os.abort()
    ctx = Ctx()
    restorer = Restorer()
    thresholds = gc.get_threshold()
    switch = sys.getswitchinterval()
    unraisable = []
    old_hook = sys.unraisablehook
    sys.unraisablehook = lambda u: unraisable.append(u)
    # hypothesis times collections with a gc callback. From 3.12 a collection can run while an
    # exception raised by the harness's own hooks (a property that raises) is on its way out, and
    # the callback's perf_counter then reports that exception as an unraisable SystemError that
    # has nothing to do with the library: no gc callbacks during a call.
    gc_callbacks = list(gc.callbacks)
    gc.callbacks.clear()
    collider = None
    outcome = "ok"
    try:
        try:
            if call["recv"] is not None:
                ctx.receiver = build(ctx, call["recv"])
            for a in call["args"]:
                ctx.args.append(build(ctx, a))
            args = list(ctx.args)
            kwargs = {k: build(ctx, v) for k, v in call["kwargs"]}
            ctx.args += list(kwargs.values())
            setup = call["setup"]
            for m in setup.get("bind", []):
                mutate(ctx, m)
            if "collide" in setup:
                (mname, name), mut, how = setup["collide"]
                collider = Collider(ctx, name, mut, how)
                vars(MODULES[mname])[collider] = "collider"
        except Exception:
            outcome = "setup-error"
            return outcome
        if ctx.threads:
            sys.setswitchinterval(1e-5)
            for t in ctx.threads:
                t.start()
        Stats.calls += 1
        try:
            fn, argv = _prepare(entry, call, ctx, args, kwargs)
            if "final" in setup:
                # Garbage with finalizers, and a collection due at the (threshold + 1)th new
                # container: it runs somewhere inside the call.
                # Lists and dicts taken from the interpreter's free lists do not count as new
                # containers, so the free lists are emptied first (held until the call ends).
                mut, threshold, cycles = setup["final"]
                gc.disable()
                ctx.hold = ([[] for _ in range(100)], [{} for _ in range(100)])
                for _ in range(cycles):
                    Finalizer(ctx, mut)
                gc.set_threshold(gc.get_count()[0] + threshold, thresholds[1], thresholds[2])
                gc.enable()
            result = _call(fn, argv, kwargs)
            del result
        except SystemError as exc:
            raise Failure(f"SystemError from {entry.name}: {exc!r}\nrecipe: {call!r}") from exc
        except (Exception, MemoryError, RecursionError) as exc:
            outcome = type(exc).__name__
    finally:
        ctx.active = False
        ctx.stop.set()
        for t in ctx.threads:
            if t.is_alive() or t.ident:
                t.join()
        sys.setswitchinterval(switch)
        gc.set_threshold(*thresholds)
        gc.enable()
        if collider is not None:
            for mod in MODULES.values():
                vars(mod).pop(collider, None)
        restorer.restore()
        sys.unraisablehook = old_hook
        gc.callbacks[:] = gc_callbacks
    # Every buffer the library took from a bytearray must have been given back: once our own
    # memoryviews are released, each bytearray can be resized again.
    for mv in ctx.views:
        mv.release()
    # A shrink and a regrow into the space it left: no allocation, so a large bytearray cannot
    # fail this check with MemoryError.
    for ba in ctx.bytearrays:
        try:
            if ba:
                ba.append(ba.pop())
            else:
                ba.append(0)
                ba.pop()
        except BufferError:
            raise Failure(f"a buffer of a bytearray argument was never released by {entry.name}\n"
                          f"recipe: {call!r}") from None
    bad = [u for u in unraisable if isinstance(u.exc_value, SystemError)]
    if bad:
        raise Failure(f"unraisable SystemError in {entry.name}: {bad[0].exc_value!r}\nrecipe: {call!r}")
    Stats.entries.add(entry.name)
    Stats.outcomes[outcome] = Stats.outcomes.get(outcome, 0) + 1
    return outcome


# ---- drivers -----------------------------------------------------------------------------------

def fuzz_entry(entry, examples, seed):
    @hyp_seed(seed)
    @settings(max_examples=examples, deadline=None, database=None, derandomize=False,
              suppress_health_check=list(HealthCheck), phases=[Phase.generate, Phase.shrink],
              print_blob=False)
    @given(st.binary(min_size=8, max_size=400))
    def check(data):
        run_call(gen_call(entry, data))
    check()


def _configure_settings():
    """The SM4 settings the text classes need."""
    CRYPTOR.configure_sm4(SM4_KEY, bytes(range(16)))
    os.environ.setdefault("VORKA_SM4_KEY", SM4_KEY.hex())
    os.environ.setdefault("VORKA_SM4_IV", bytes(16).hex())


def _configure():
    """The settings, the well-formed values, and limits that keep junk sizes cheap."""
    _configure_settings()
    GOOD[:] = _good_values()
    sys.setrecursionlimit(2000)
    warnings.simplefilter("ignore")
    # The address-space cap is a POSIX limit: Windows has no resource module. Windows itself does
    # not overcommit, so a huge request fails there with MemoryError; the Wine run caps each
    # process's data size from outside (scripts/windows-check.sh).
    if "asan" not in os.environ.get("LD_PRELOAD", "") and sys.platform != "win32":
        import resource
        limit = 8 << 30
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--examples", type=int, default=int(os.environ.get("VORKA_FUZZ_EXAMPLES", "40")))
    p.add_argument("--seed", type=int, default=int(os.environ.get("VORKA_FUZZ_SEED", "0")) or None)
    p.add_argument("--only", default="")
    p.add_argument("--replay")
    p.add_argument("--list", action="store_true")
    opts = p.parse_args(argv)
    _configure()
    if opts.list:
        for e in ENTRIES:
            print(e.name, e.kind, e.nparams)
        return 0
    if opts.replay:
        call = ast.literal_eval(opts.replay)
        print(run_call(call))
        return 0
    seed = opts.seed if opts.seed is not None else int.from_bytes(os.urandom(4), "little")
    print(f"seed {seed}", flush=True)
    start = time.monotonic()
    import faulthandler
    faulthandler.enable()
    selected = [e for e in ENTRIES if opts.only in e.name]
    for entry in selected:
        # A hang shows as a traceback; slow but finite entries get time in proportion to the run.
        faulthandler.dump_traceback_later(max(600, opts.examples), exit=True)
        fuzz_entry(entry, opts.examples, seed)
        faulthandler.cancel_dump_traceback_later()
    summary = {"seed": seed, "calls": Stats.calls, "entry_points": len(Stats.entries),
               "discovered": len(selected), "missed": sorted({e.name for e in selected} - Stats.entries),
               "outcomes": Stats.outcomes,
               "seconds": round(time.monotonic() - start, 1)}
    print("FUZZ-SUMMARY " + json.dumps(summary), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
