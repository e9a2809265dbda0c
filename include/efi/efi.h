// Everything the stub declares of UEFI.
#ifndef INCLUDE_EFI_EFI_H
#define INCLUDE_EFI_EFI_H

#include "efi/boot_services.h"
#include "efi/console.h"
#include "efi/guids.h"
#include "efi/loaded_image.h"
#include "efi/runtime_services.h"
#include "efi/status.h"
#include "efi/system_table.h"
#include "efi/tcg2.h"
#include "efi/types.h"

#endif
