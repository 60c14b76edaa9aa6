// Deflate on our zlib, its symbols renamed (Z_PREFIX, set by the library's target).
#define DEFLATE_SIDE ours
#include "deflaterun.inc"
