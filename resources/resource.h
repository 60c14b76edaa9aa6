// Resource ids and the version of vaultkeep, shared by the resource script and the code.
#pragma once

#define IDI_VAULTKEEP 128

#define VAULTKEEP_VERSION_NUMBERS 1, 0, 4, 0
#define VAULTKEEP_VERSION_TEXT "1.0.4"
#define VAULTKEEP_PRODUCT_NAME "Tessel Backup Utility"
