// Start-up code of each importable module: imports first, then definitions, run once in the
// module's namespace when it is first imported.
#pragma once
#include "python/ref.h"

namespace vorka::modules {

void startup_vorka(PyObject* ns);
void startup_core(PyObject* ns);
void startup_gmssl(PyObject* ns);
void startup_func(PyObject* ns);
void startup_sm3(PyObject* ns);
void startup_sm4(PyObject* ns);
void startup_sm2(PyObject* ns);
void startup_cryptor(PyObject* ns);
void startup_logger(PyObject* ns);
// The bytes API (src/modules/modern/).
void startup_bytes_sm2(PyObject* ns);
void startup_bytes_sm3(PyObject* ns);
void startup_bytes_sm4(PyObject* ns);

}  // namespace vorka::modules
