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

// Every module that runs SM2 arithmetic stops its import when a forced SM2 path (the "sm2-field"
// or "sm2-scan" entry of VORKA_CPU_PATHS, or VORKA_SM2_SCAN) is one this CPU cannot run: running
// the default instead would let a check of the forced path pass without testing it.
void refuse_unrunnable_sm2_paths();
// The same for the "sm3" entry of VORKA_CPU_PATHS, in every module that hashes.
void refuse_unrunnable_sm3_path();

}  // namespace vorka::modules
