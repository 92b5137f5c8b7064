#include "python/function.h"

#include <structmember.h>

#include <cstdarg>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "python/cpython.h"
#include "python/num.h"

namespace vorka::py {
namespace {

// Sets the TypeError Python raises for a bad call, prefixed with the function's qualified name.
PyObject* call_error(Function* f, const char* fmt, ...) {
  va_list va;
  va_start(va, fmt);
  Ref rest = Ref::steal(PyUnicode_FromFormatV(fmt, va));
  va_end(va);
  if (rest) PyErr_Format(PyExc_TypeError, "%U()%U", f->qualname, rest.get());
  return nullptr;
}

Py_ssize_t param_index(Function* f, PyObject* key) {
  PyObject** names = &PyTuple_GET_ITEM(f->param_names, 0);
  for (Py_ssize_t i = 0; i < f->nparams; ++i)
    if (names[i] == key) return i;
  for (Py_ssize_t i = 0; i < f->nparams; ++i) {
    int eq = PyUnicode_Check(key) ? PyUnicode_Compare(names[i], key) == 0 : 0;
    if (eq) return i;
  }
  return -1;
}

PyObject* missing_error(Function* f, PyObject* const* bound) {
  std::vector<PyObject*> missing;
  for (Py_ssize_t i = 0; i < f->nparams; ++i)
    if (!bound[i]) missing.push_back(PyTuple_GET_ITEM(f->param_names, i));
  // Python's wording: 'a', 'a' and 'b', 'a', 'b', and 'c'.
  Ref text = Ref::steal(PyUnicode_FromString(""));
  for (size_t i = 0; i < missing.size() && text; ++i) {
    const char* sep = i == 0 ? "" : (i + 1 == missing.size() ? (missing.size() > 2 ? ", and " : " and ") : ", ");
    text = Ref::steal(PyUnicode_FromFormat("%U%s'%U'", text.get(), sep, missing[i]));
  }
  if (!text) return nullptr;
  return call_error(f, " missing %zd required positional argument%s: %U",
                    static_cast<Py_ssize_t>(missing.size()), missing.size() == 1 ? "" : "s",
                    text.get());
}

PyObject* function_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf,
                              PyObject* kwnames) {
  Function* f = reinterpret_cast<Function*>(callable);
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  const Py_ssize_t n = f->nparams;
  PyObject* bound[16] = {};
  if (nargs > n) {
    Py_ssize_t ndef = f->defaults ? PyTuple_GET_SIZE(f->defaults) : 0;
    if (ndef > 0 && ndef != n)
      return call_error(f, " takes from %zd to %zd positional arguments but %zd %s given", n - ndef,
                        n, nargs, nargs == 1 ? "was" : "were");
    return call_error(f, " takes %zd positional argument%s but %zd %s given", n,
                      n == 1 ? "" : "s", nargs, nargs == 1 ? "was" : "were");
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) bound[i] = args[i];
  if (kwnames) {
    Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, k);
      Py_ssize_t i = param_index(f, key);
      if (i < 0) return call_error(f, " got an unexpected keyword argument '%S'", key);
      if (bound[i]) return call_error(f, " got multiple values for argument '%S'", key);
      bound[i] = args[nargs + k];
    }
  }
  if (f->defaults) {
    Py_ssize_t ndef = PyTuple_GET_SIZE(f->defaults);
    for (Py_ssize_t i = n - ndef; i < n; ++i)
      if (!bound[i]) bound[i] = PyTuple_GET_ITEM(f->defaults, i - (n - ndef));
  }
  for (Py_ssize_t i = 0; i < n; ++i)
    if (!bound[i]) return missing_error(f, bound);
  if (!f->globals) {  // cleared by the garbage collector, yet reached from a finalizer
    PyErr_Format(PyExc_RuntimeError, "%U() was cleared by the garbage collector", f->qualname);
    return nullptr;
  }
  return guarded_result([&] { return f->spec->body(*f, bound); });
}

}  // namespace

void function_dealloc(PyObject* self) {
  Function* f = reinterpret_cast<Function*>(self);
  PyTypeObject* type = Py_TYPE(self);  // a heap type: each object holds a reference to it
  PyObject_GC_UnTrack(self);
  if (f->weakrefs) PyObject_ClearWeakRefs(self);
  Py_CLEAR(f->param_names);
  Py_CLEAR(f->globals);
  Py_CLEAR(f->module);
  Py_CLEAR(f->name);
  Py_CLEAR(f->qualname);
  Py_CLEAR(f->doc);
  Py_CLEAR(f->defaults);
  Py_CLEAR(f->annotations);
  Py_CLEAR(f->dict);
  Py_CLEAR(f->owner);
  PyObject_GC_Del(self);
  Py_DECREF(type);
}

namespace {

// Everything the function holds is visited. __module__ and __doc__ are writable and the
// annotations dict mutable, so any of them can lead back to the function.
int function_traverse(PyObject* self, visitproc visit, void* arg) {
  Function* f = reinterpret_cast<Function*>(self);
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(f->param_names);
  Py_VISIT(f->globals);
  Py_VISIT(f->module);
  Py_VISIT(f->name);
  Py_VISIT(f->qualname);
  Py_VISIT(f->doc);
  Py_VISIT(f->defaults);
  Py_VISIT(f->annotations);
  Py_VISIT(f->dict);
  Py_VISIT(f->owner);
  return 0;
}

// Drops what can be part of a cycle. The names stay: they are strings (read-only attributes),
// and error messages use them even for a cleared function.
int function_clear(PyObject* self) {
  Function* f = reinterpret_cast<Function*>(self);
  Py_CLEAR(f->globals);
  Py_CLEAR(f->module);
  Py_CLEAR(f->doc);
  Py_CLEAR(f->defaults);
  Py_CLEAR(f->annotations);
  Py_CLEAR(f->dict);
  Py_CLEAR(f->owner);
  return 0;
}

PyObject* function_repr(PyObject* self) {
  Function* f = reinterpret_cast<Function*>(self);
  return PyUnicode_FromFormat("<function %U at %p>", f->qualname, self);
}

// Binds like a Python function: looked up on an instance it becomes a bound method.
PyObject* function_get(PyObject* self, PyObject* obj, PyObject*) {
  if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
  return PyMethod_New(self, obj);
}

// Pickled by reference, as the interpreter pickles its own functions: the qualified name, which
// pickle looks up in the module that __module__ names (a method through its class). copy and
// deepcopy read the same answer and give back the function itself.
PyObject* function_reduce(PyObject* self, PyObject*) {
  return Py_NewRef(reinterpret_cast<Function*>(self)->qualname);
}

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, "The qualified name: functions pickle by reference."},
    {nullptr, nullptr, 0, nullptr}};

PyObject* get_defaults(PyObject* self, void*) {
  Function* f = reinterpret_cast<Function*>(self);
  return Py_NewRef(f->defaults ? f->defaults : Py_None);
}

PyObject* get_kwdefaults(PyObject*, void*) { Py_RETURN_NONE; }

// inspect.signature looks for __signature__ first; build it from the parameters on demand.
PyObject* get_signature(PyObject* self, void*) {
  Function* f = reinterpret_cast<Function*>(self);
  return guarded_result([&] {
    Ref inspect = ok(PyImport_ImportModule("inspect"));
    Ref parameter = attr(inspect.get(), VORKA_NAME("Parameter"));
    Ref signature = attr(inspect.get(), VORKA_NAME("Signature"));
    Ref kind = attr(parameter.get(), VORKA_NAME("POSITIONAL_OR_KEYWORD"));
    Ref empty = attr(parameter.get(), VORKA_NAME("empty"));
    Ref params = ok(PyList_New(0));
    Py_ssize_t ndef = f->defaults ? PyTuple_GET_SIZE(f->defaults) : 0;
    for (Py_ssize_t i = 0; i < f->nparams; ++i) {
      PyObject* pname = PyTuple_GET_ITEM(f->param_names, i);
      Ref kw = ok(PyDict_New());
      if (i >= f->nparams - ndef)
        ok(PyDict_SetItemString(kw.get(), "default",
                                PyTuple_GET_ITEM(f->defaults, i - (f->nparams - ndef))));
      Ref ann = f->annotations ? cpython::dict_item(f->annotations, pname) : Ref();
      if (ann) ok(PyDict_SetItemString(kw.get(), "annotation", ann.get()));
      Ref args = ok(PyTuple_Pack(2, pname, kind.get()));
      Ref p = ok(PyObject_Call(parameter.get(), args.get(), kw.get()));
      ok(PyList_Append(params.get(), p.get()));
    }
    Ref kw = ok(PyDict_New());
    Ref ret = f->annotations ? cpython::dict_item(f->annotations, VORKA_NAME("return")) : Ref();
    if (ret) ok(PyDict_SetItemString(kw.get(), "return_annotation", ret.get()));
    Ref args = ok(PyTuple_Pack(1, params.get()));
    return ok(PyObject_Call(signature.get(), args.get(), kw.get()));
  });
}

PyMemberDef function_members[] = {
    {"__name__", T_OBJECT, offsetof(Function, name), READONLY, nullptr},
    {"__qualname__", T_OBJECT, offsetof(Function, qualname), READONLY, nullptr},
    {"__annotations__", T_OBJECT, offsetof(Function, annotations), READONLY, nullptr},
    {"__globals__", T_OBJECT, offsetof(Function, globals), READONLY, nullptr},
    // Where the type finds the vectorcall pointer, the weak references and the instance dict.
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(Function, vectorcall), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(Function, weakrefs), READONLY, nullptr},
    {"__dictoffset__", T_PYSSIZET, offsetof(Function, dict), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr}};

PyGetSetDef function_getset[] = {
    {"__defaults__", get_defaults, nullptr, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, nullptr, nullptr, nullptr},
    {"__signature__", get_signature, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// A function's own __module__ and __doc__. They are not members of the type: a heap type's
// __module__ and __doc__ are the entries of those names in its dict ("vorka" from the type's
// name, and the type's docstring), and members there would replace them. So these two are served
// here first, as data attributes (set, delete, read as None once deleted), and every other name
// takes the generic path.
PyObject** own_field(PyObject* self, PyObject* name) {
  Function* f = reinterpret_cast<Function*>(self);
  if (name == VORKA_NAME("__module__")) return &f->module;
  if (name == VORKA_NAME("__doc__")) return &f->doc;
  if (!PyUnicode_Check(name)) return nullptr;  // the generic path gives the TypeError
  if (PyUnicode_CompareWithASCIIString(name, "__module__") == 0) return &f->module;
  if (PyUnicode_CompareWithASCIIString(name, "__doc__") == 0) return &f->doc;
  return nullptr;
}

PyObject* function_getattro(PyObject* self, PyObject* name) {
  if (PyObject** field = own_field(self, name)) return Py_NewRef(*field ? *field : Py_None);
  return PyObject_GenericGetAttr(self, name);
}

int function_setattro(PyObject* self, PyObject* name, PyObject* value) {
  if (PyObject** field = own_field(self, name)) {
    Py_XINCREF(value);
    Py_XSETREF(*field, value);
    return 0;
  }
  return PyObject_GenericSetAttr(self, name, value);
}

PyType_Slot function_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(function_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(function_repr)},
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_getattro, reinterpret_cast<void*>(function_getattro)},
    {Py_tp_setattro, reinterpret_cast<void*>(function_setattro)},
    {Py_tp_doc, const_cast<char*>("Function implemented natively by the vorka library.")},
    {Py_tp_traverse, reinterpret_cast<void*>(function_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(function_clear)},
    {Py_tp_members, function_members},
    {Py_tp_methods, function_methods},
    {Py_tp_getset, function_getset},
    {Py_tp_descr_get, reinterpret_cast<void*>(function_get)},
    {0, nullptr}};

// Not subclassable (is_own relies on that) and not instantiable from Python, like the
// interpreter's own function type; immutable, so no interpreter's code can change how its
// functions behave.
PyType_Spec function_spec = {
    "vorka.function", sizeof(Function), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
        Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    function_slots};

}  // namespace

PyTypeObject* function_type() {
  InterpState& st = interp_state();
  if (!st.function_type)
    st.function_type = reinterpret_cast<PyTypeObject*>(ok(PyType_FromSpec(&function_spec)).release());
  return st.function_type;
}

Ref make_function(const FunctionSpec& spec, PyObject* module_dict, const FunctionOptions& opts) {
  PyTypeObject* type = function_type();
  // Parameter names.
  std::vector<std::string> names;
  for (const char* p = spec.params; *p;) {
    while (*p == ' ') ++p;
    const char* e = p;
    while (*e && *e != ' ') ++e;
    if (e > p) names.emplace_back(p, e);
    p = e;
  }
  if (names.size() > 16) raise(PyExc_SystemError, "too many parameters");
  Ref param_names = ok(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
  for (size_t i = 0; i < names.size(); ++i)
    PyTuple_SET_ITEM(param_names.get(), i, ok(PyUnicode_InternFromString(names[i].c_str())).release());

  // Defaults must cover a tail of the parameters, as in a def statement.
  Ref defaults;
  if (opts.defaults.size()) {
    defaults = ok(PyTuple_New(static_cast<Py_ssize_t>(opts.defaults.size())));
    size_t first = names.size() - opts.defaults.size();
    size_t k = 0;
    for (auto& [pname, value] : opts.defaults) {
      if (first + k >= names.size() || names[first + k] != pname)
        raise(PyExc_SystemError, "defaults must cover the last parameters");
      PyTuple_SET_ITEM(defaults.get(), k++, Py_NewRef(value));
    }
  }
  Ref annotations = ok(PyDict_New());
  for (auto& [pname, value] : opts.annotations)
    ok(PyDict_SetItemString(annotations.get(), pname, value));

  Ref name = ok(PyUnicode_InternFromString(spec.name));
  Ref qualname = opts.qualname_prefix
                     ? ok(PyUnicode_FromFormat("%s.%s", opts.qualname_prefix, spec.name))
                     : name;
  Ref module = cpython::dict_item(module_dict, VORKA_NAME("__name__"));

  Function* f = PyObject_GC_New(Function, type);
  if (!f) raise();
  f->vectorcall = function_vectorcall;
  f->spec = &spec;
  f->nparams = static_cast<Py_ssize_t>(names.size());
  f->param_names = param_names.release();
  f->globals = Py_NewRef(module_dict);
  f->module = module ? module.release() : Py_NewRef(Py_None);
  f->name = name.release();
  f->qualname = qualname.release();
  f->doc = spec.doc ? PyUnicode_FromString(spec.doc) : Py_NewRef(Py_None);
  f->defaults = defaults.release();
  f->annotations = annotations.release();
  f->dict = nullptr;
  f->owner = nullptr;
  f->weakrefs = nullptr;
  Ref result = Ref::steal(reinterpret_cast<PyObject*>(f));
  if (!f->doc) raise();
  PyObject_GC_Track(f);
  return result;
}

namespace {

// What super(owner, self).<name> is, found the way super() finds it for an instance -- the first
// dict holding `name` among the classes after `owner` in type(self).__mro__ -- and called, without
// making the super object or, for one of the package's functions, the bound method: the function's
// body gets self and the arguments as the bound method's call would pass them. NotPlain (nothing
// looked up) when self is not a plain instance of owner's subclasses: the caller then asks super().
enum class Next { NotPlain, Called, Missing };
Next call_next_in_mro(PyObject* owner, PyObject* self, PyObject* name, std::initializer_list<PyObject*> args,
                      Ref& result) {
  PyTypeObject* start = Py_TYPE(self);
  if (PyType_Check(self) || !PyType_Check(owner) ||
      !PyType_IsSubtype(start, reinterpret_cast<PyTypeObject*>(owner)))
    return Next::NotPlain;
  Ref mro = Ref::borrow(start->tp_mro);  // held: a lookup below can run code that replaces it
  if (!mro || !PyTuple_Check(mro.get())) return Next::NotPlain;
  const Py_ssize_t n = PyTuple_GET_SIZE(mro.get());
  Py_ssize_t i = 0;
  while (i < n && PyTuple_GET_ITEM(mro.get(), i) != owner) ++i;
  for (++i; i < n; ++i) {
    PyObject* dict = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro.get(), i))->tp_dict;
    if (!dict) continue;
    Ref found = cpython::dict_item(dict, name);
    if (!found) continue;
    if (Py_TYPE(found.get())->tp_dealloc == function_dealloc) {
      Function& g = *reinterpret_cast<Function*>(found.get());
      if (g.globals && g.nparams == static_cast<Py_ssize_t>(args.size()) + 1 && g.nparams <= 16) {
        PyObject* bound[16] = {self};
        std::copy(args.begin(), args.end(), bound + 1);
        result = g.spec->body(g, bound);
        return Next::Called;
      }
    }
    descrgetfunc get = Py_TYPE(found.get())->tp_descr_get;
    Ref method = get ? ok(get(found.get(), self, reinterpret_cast<PyObject*>(start))) : found;
    result = call(method.get(), args);
    return Next::Called;
  }
  return Next::Missing;
}

}  // namespace

Ref call_super(Function& f, PyObject* self, PyObject* name, std::initializer_list<PyObject*> args) {
  if (!f.owner) raise(PyExc_RuntimeError, "super(): no class for this function");
  Ref owner = Ref::borrow(f.owner);
  Ref result;
  const Next next = call_next_in_mro(owner.get(), self, name, args, result);
  if (next == Next::Called) return result;
  Ref sup = call(reinterpret_cast<PyObject*>(&PySuper_Type), {owner.get(), self});
  if (next == Next::Missing) {  // what super() does when no class has it: its own attributes
    Ref method = ok(PyObject_GenericGetAttr(sup.get(), name));
    return call(method.get(), args);
  }
  Ref method = attr(sup.get(), name);
  return call(method.get(), args);
}

PyObject* define(PyObject* module_dict, const FunctionSpec& spec, const FunctionOptions& opts) {
  Ref f = make_function(spec, module_dict, opts);
  ok(PyDict_SetItemString(module_dict, spec.name, f.get()));
  return f.get();  // the dict keeps it alive
}

Ref global(Function& f, PyObject* name) {
  if (!f.globals) raise(PyExc_RuntimeError, "the function was cleared by the garbage collector");
  if (Ref v = cpython::dict_item(f.globals, name)) return v;
  if (PyObject* builtins = PyEval_GetBuiltins()) {
    if (Ref v = cpython::dict_item(builtins, name)) return v;
  }
  PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
  raise();
}

}  // namespace vorka::py
