// Deflate on Debian's build of zlib 1.2.13 (libz-mingw-w64-dev), whose zlib.h is byte for byte
// the one in third_party/zlib.
#define DEFLATE_SIDE debian
#include "deflaterun.inc"
