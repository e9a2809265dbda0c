// The kernel's seed table: protocol bytes, then the "RandomSeed" variable's
// bytes (used only once the variable is deleted), then the bytes of a seed
// table that an earlier boot stage installed.
#include <string.h>

#include "stub/seed.h"
#include "stub/store_le.h"

namespace {

constexpr CHAR16 RANDOM_SEED_NAME[] = u"RandomSeed";

uint32_t read_le32(const uint8_t *at)
{
    return at[0] | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

uint32_t saturated_sum(uint64_t sum)
{
    return sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
}

// Fills 32 bytes from the protocol: RAW first, the default algorithm when RAW
// is unsupported. Returns the bytes obtained (32 or 0).
uint32_t fill_from_protocol(EFI_RNG_PROTOCOL *rng, uint8_t *at, EFI_STATUS *failure)
{
    EFI_STATUS status = rng->GetRNG(rng, &EFI_RNG_ALGORITHM_RAW, STUB_RNG_SEED_BYTES, at);
    if (status == EFI_UNSUPPORTED)
        status = rng->GetRNG(rng, nullptr, STUB_RNG_SEED_BYTES, at);
    if (status != EFI_SUCCESS) {
        *failure = status;
        return 0;
    }
    return STUB_RNG_SEED_BYTES;
}

// Reads the variable into at and deletes it; its bytes count only when both
// succeed, and are wiped otherwise. Returns the bytes obtained.
uint32_t fill_from_variable(uint32_t variable_size, uint8_t *at, EFI_STATUS *failure)
{
    EFI_RUNTIME_SERVICES *rt = stub_sys_table->RuntimeServices;
    UINTN read_size = variable_size;
    EFI_STATUS status = rt->GetVariable(RANDOM_SEED_NAME, &STUB_SEED_TABLE_GUID, nullptr, &read_size, at);
    if (status == EFI_SUCCESS)
        status = rt->SetVariable(RANDOM_SEED_NAME, &STUB_SEED_TABLE_GUID, 0, 0, nullptr);
    if (status != EFI_SUCCESS) {
        *failure = status;
        stub_wipe(at, variable_size);
        return 0;
    }
    // Never count more than the room that was set aside for the variable.
    return read_size < variable_size ? read_size : variable_size;
}

}  // namespace

EFI_STATUS stub_install_seed_table(void)
{
    EFI_BOOT_SERVICES *bs = stub_sys_table->BootServices;
    EFI_RUNTIME_SERVICES *rt = stub_sys_table->RuntimeServices;

    EFI_RNG_PROTOCOL *rng = nullptr;
    EFI_STATUS failure = bs->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&rng));
    bool have_protocol = failure == EFI_SUCCESS;

    UINTN variable_size = 0;
    rt->GetVariable(RANDOM_SEED_NAME, &STUB_SEED_TABLE_GUID, nullptr, &variable_size, nullptr);
    if (!have_protocol && variable_size == 0)
        return failure;

    auto *earlier = static_cast<uint8_t *>(stub_find_config_table(&STUB_SEED_TABLE_GUID));
    uint32_t carried = 0;
    if (earlier) {
        uint32_t earlier_size = read_le32(earlier + STUB_SEED_SIZE);
        if (earlier_size <= STUB_PREVIOUS_SEED_MAX)
            carried = earlier_size;
    }

    uint32_t alloc_size = saturated_sum(uint64_t{STUB_SEED_BYTES} + (have_protocol ? STUB_RNG_SEED_BYTES : 0) +
                                        variable_size + carried);
    VOID *pool = nullptr;
    EFI_STATUS status = bs->AllocatePool(EfiACPIReclaimMemory, alloc_size, &pool);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_WARNING "WARNING: Failed to allocate memory for RNG seed.\n");
        if (earlier)
            stub_log(STUB_LOG_WARNING "WARNING: Retaining bootloader-supplied seed only");
        return status;
    }
    auto *seed = static_cast<uint8_t *>(pool);

    uint32_t filled = 0;
    if (have_protocol)
        filled = fill_from_protocol(rng, seed + STUB_SEED_BYTES, &failure);
    if (variable_size != 0)
        filled += fill_from_variable(variable_size, seed + STUB_SEED_BYTES + filled, &failure);

    if (filled != 0) {
        if (carried != 0) {
            memcpy(seed + STUB_SEED_BYTES + filled, earlier + STUB_SEED_BYTES, carried);
            filled += carried;
        }
        stub_store_le32(seed + STUB_SEED_SIZE, filled);
        status = bs->InstallConfigurationTable(&STUB_SEED_TABLE_GUID, seed);
        if (status == EFI_SUCCESS) {
            if (carried != 0) {
                stub_wipe(earlier + STUB_SEED_BYTES, carried);
                bs->FreePool(earlier);
            }
            return EFI_SUCCESS;
        }
        failure = status;
    }

    stub_wipe(seed, alloc_size);
    bs->FreePool(seed);
    stub_log(STUB_LOG_WARNING "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n");
    if (earlier)
        stub_log(STUB_LOG_WARNING "WARNING: Retaining bootloader-supplied seed only");
    return failure;
}
