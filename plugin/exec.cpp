#include "frame.h"

// Placeholder until the feature lands.
VEXSETUP_EXPORT(exec) {}
