// The helpers of vorka.core.gmssl.func, shared with the modules that bind them.
#pragma once
#include "crypto/sm2/sm2.h"
#include "python/function.h"

namespace vorka::modules::func {

extern const py::FunctionSpec kXor, kRotl, kGetUint32Be, kPutUint32Be, kListToBytes, kBytesToList,
    kRandomHex, kExpMod, kInvMod, kZeroPadding, kZeroUnpadding, kPkcs7Padding, kPkcs7Unpadding,
    kPbocPadding, kPbocUnpadding, kIso9797m2Padding, kIso9797m2Unpadding;

// The helpers' own semantics, callable from other modules' exact paths.
py::Ref rotl(PyObject* x, PyObject* n);
py::Ref get_uint32_be(PyObject* data);
py::Ref put_uint32_be(PyObject* n);
py::Ref list_to_bytes(PyObject* data);
py::Ref bytes_to_list(PyObject* data);
py::Ref random_hex(Py_ssize_t count);
// random_hex(64) for the recommended curve, drawn as a nonce or private key must be (see
// sm2::random_scalar): what the SM2 methods draw when random_hex and the table are the package's own.
py::Ref random_scalar_hex(vorka::sm2::ScalarUse use);
py::Ref exp_mod(PyObject* x, PyObject* e, PyObject* p);

}  // namespace vorka::modules::func
