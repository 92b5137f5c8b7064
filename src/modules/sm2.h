// What the other modules use of vorka.core.gmssl.sm2's internals.
#pragma once
#include "crypto/sm2/sm2.h"
#include "python/function.h"

namespace vorka::modules::sm2 {

// random_hex(para_len) through `random_hex` (a binding the caller looked up), for a nonce or a
// private key of `self`. When that binding is the package's own and the object's curve has the
// recommended order (para_len 64), the 64 digits are drawn natively in the range the use needs
// (vorka::sm2::random_scalar): never 0 or n - 1, and no bias from taking the digits modulo n.
py::Ref draw_scalar(PyObject* self, PyObject* para_len, PyObject* random_hex, vorka::sm2::ScalarUse use);

// self._kg(int(key_text, 16), self.ecc_table['g']): the public key of a private key text,
// computed natively (the key never becomes a Python int) when _kg and the curve are the
// package's own.
py::Ref public_key_of(py::Function& f, PyObject* self, PyObject* key_text);

}  // namespace vorka::modules::sm2
