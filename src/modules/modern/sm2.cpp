// vorka.sm2: SM2 keys, signatures and ciphertexts in the formats OpenSSL and other peers exchange (PEM/DER keys, DER signatures, DER ciphertexts), as bytes and the hex texts the core classes take.
// Bytes and buffers in, bytes out; a module of the bytes API beside the core modules, sharing
// their native core and changing nothing in them.
#include "modules/modules.h"

namespace vorka::modules {

void startup_bytes_sm2(PyObject*) {}

}  // namespace vorka::modules
