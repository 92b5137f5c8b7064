// vorka.sm3: SM3 with hashlib's conventions (new/update/digest/copy), HMAC, and the key-derivation function on bytes.
// Bytes and buffers in, bytes out; a module of the bytes API beside the core modules, sharing
// their native core and changing nothing in them.
#include "modules/modules.h"

namespace vorka::modules {

void startup_bytes_sm3(PyObject*) {}

}  // namespace vorka::modules
