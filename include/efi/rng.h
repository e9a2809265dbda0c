// Random number generator protocol (UEFI, EFI_RNG_PROTOCOL).
#ifndef INCLUDE_EFI_RNG_H
#define INCLUDE_EFI_RNG_H

#include "efi/types.h"

typedef EFI_GUID EFI_RNG_ALGORITHM;

constexpr EFI_GUID EFI_RNG_ALGORITHM_RAW = {
    0xe43176d7, 0xb6e8, 0x4827, {0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61}};

struct EFI_RNG_PROTOCOL {
    EFI_STATUS (*GetInfo)(EFI_RNG_PROTOCOL *This, UINTN *RNGAlgorithmListSize,
                          EFI_RNG_ALGORITHM *RNGAlgorithmList);
    // A null RNGAlgorithm asks for the firmware's default algorithm.
    EFI_STATUS (*GetRNG)(EFI_RNG_PROTOCOL *This, const EFI_RNG_ALGORITHM *RNGAlgorithm,
                         UINTN RNGValueLength, UINT8 *RNGValue);
};
static_assert(offsetof(EFI_RNG_PROTOCOL, GetRNG) == 4);

#endif
