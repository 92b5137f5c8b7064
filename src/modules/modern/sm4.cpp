// vorka.sm4: SM4-GCM authenticated encryption on bytes.
// Bytes and buffers in, bytes out; a module of the bytes API beside the core modules, sharing
// their native core and changing nothing in them.
#include "modules/modules.h"

namespace vorka::modules {

void startup_bytes_sm4(PyObject*) {}

}  // namespace vorka::modules
