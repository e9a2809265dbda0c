// The stand-in firmware's RNG protocol and pool watcher.
#include "tests/firmware/rng.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "efi/rng.h"

namespace standin {

namespace {

// Delivers fixed-byte random data and watches pool traffic, through two independent objects that
// plain service callbacks reach by a global pointer each. Rng registers its protocol on a new
// handle and answers with the statuses set on it. PoolWatch takes over AllocatePool and FreePool,
// notes sizes on the way in and copies contents on the way out, and leaves the real work to the
// Firmware, which must outlive it.
Rng *current_rng = nullptr;
PoolWatch *current_watch = nullptr;

EFI_STATUS get_rng(EFI_RNG_PROTOCOL *, const EFI_RNG_ALGORITHM *algorithm, UINTN length, UINT8 *value)
{
    Rng *rng = Rng::current();
    if (EFI_STATUS status = rng->firmware().enter("GetRNG"))
        return status;
    return rng->get_rng(algorithm, length, value);
}

EFI_STATUS watched_allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer)
{
    PoolWatch *watch = PoolWatch::current();
    if (EFI_STATUS status = watch->firmware().enter("AllocatePool"))
        return status;
    EFI_STATUS status = watch->firmware().allocate_pool(type, size, buffer);
    // Only success proves that buffer is non-null and has been filled in.
    if (status == EFI_SUCCESS)
        watch->sizes[*buffer] = size;
    return status;
}

EFI_STATUS watched_free_pool(VOID *buffer)
{
    PoolWatch *watch = PoolWatch::current();
    if (EFI_STATUS status = watch->firmware().enter("FreePool"))
        return status;
    // The copy has to come before free_pool(), which releases the memory. A block without an entry
    // in sizes, such as one allocated before the watcher took over, is freed without a copy.
    auto it = watch->sizes.find(buffer);
    if (it != watch->sizes.end()) {
        const auto *bytes = static_cast<const uint8_t *>(buffer);
        watch->freed.emplace_back(bytes, bytes + it->second);
        watch->sizes.erase(it);
    }
    return watch->firmware().free_pool(buffer);
}

}  // namespace

Rng *Rng::current()
{
    if (!current_rng) {
        fprintf(stderr, "stand-in RNG: a service was called with no protocol\n");
        abort();
    }
    return current_rng;
}

Rng::Rng(Firmware &fw) : fw_(fw)
{
    current_rng = this;
    protocol_.GetRNG = standin::get_rng;
    fw_.add_protocol(fw_.add_handle(), EFI_RNG_PROTOCOL_GUID, &protocol_);
}

Rng::~Rng() { current_rng = nullptr; }

EFI_STATUS Rng::get_rng(const EFI_GUID *algorithm, UINTN length, UINT8 *value)
{
    bool raw = algorithm != nullptr;
    // An algorithm other than RAW returns before the call is recorded. A call refused through
    // raw_status or default_status is recorded, and value stays untouched.
    if (raw && !same_guid(*algorithm, EFI_RNG_ALGORITHM_RAW))
        return EFI_UNSUPPORTED;
    calls.push_back({raw, length});
    EFI_STATUS status = raw ? raw_status : default_status;
    if (status == EFI_SUCCESS && value)
        memset(value, raw ? 0x11 : 0x22, length);
    return status;
}

PoolWatch *PoolWatch::current()
{
    if (!current_watch) {
        fprintf(stderr, "stand-in pool watch: a service was called with no watcher\n");
        abort();
    }
    return current_watch;
}

PoolWatch::PoolWatch(Firmware &fw) : fw_(fw)
{
    current_watch = this;
    EFI_BOOT_SERVICES *bs = fw_.system_table()->BootServices;
    saved_ = *bs;
    bs->AllocatePool = watched_allocate_pool;
    bs->FreePool = watched_free_pool;
}

PoolWatch::~PoolWatch()
{
    EFI_BOOT_SERVICES *bs = fw_.system_table()->BootServices;
    bs->AllocatePool = saved_.AllocatePool;
    bs->FreePool = saved_.FreePool;
    current_watch = nullptr;
}

void *PoolWatch::allocate(EFI_MEMORY_TYPE type, uint32_t size)
{
    VOID *block = nullptr;
    // Goes straight to the Firmware, so it neither counts as an AllocatePool call nor meets an
    // injected fault. Noting the size lets a later FreePool copy the block like any other.
    if (fw_.allocate_pool(type, size, &block) != EFI_SUCCESS)
        abort();
    sizes[block] = size;
    return block;
}

}  // namespace standin
