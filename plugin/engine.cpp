#include "frame.h"

// Placeholder until the feature lands.
VEXSETUP_EXPORT(startOI) {}
VEXSETUP_EXPORT(shutdownOI) {}
VEXSETUP_EXPORT(runCommand) {}
