// SM3 entry points shared with the modules that build on the hash.
#pragma once
#include "python/function.h"

namespace vorka::modules::sm3 {

extern const py::FunctionSpec kFf, kGg, kP0, kP1, kCf, kHash, kKdf;

// True when the compression function and everything it calls are the module's own.
bool hash_is_own(py::Function& f);
// True when sm3_hash as a whole (padding, initial value, compression) is still the module's own.
bool hash_path_is_own(py::Function& f);
// True when sm3_kdf runs natively: its helpers, sm3_hash and binascii are still the module's own.
bool kdf_is_own(py::Function& f);
// Digest text of `len` bytes (the GIL is released for long inputs).
py::Ref hash_bytes(const uint8_t* data, size_t len);
// Digest text of an exact str's UTF-8 form into `out`, made and hashed a piece at a time (the GIL
// is released for long texts); false, with nothing set, when the text holds a surrogate, which
// only the interpreter's encoder reports as str.encode does.
bool hash_text(PyObject* exact_str, py::Ref& out);

}  // namespace vorka::modules::sm3
