// Configuration-table lookup by GUID, and the GUIDs of the tables the
// kernel looks for.
#include <cstring>
#include <string>

#include "stub/boot_sequence.h"
#include "stub/cpu_state.h"
#include "stub/graphics.h"
#include "stub/initrd.h"
#include "stub/memory.h"
#include "stub/seed.h"
#include "stub/tpm_log.h"
#include "tests/stub/stub_fixture.h"

namespace {

class SysTableTest : public StubTest {};

constexpr EFI_GUID A = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID A_BUT_LAST_BYTE = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};

TEST_F(SysTableTest, NoTables)
{
    EXPECT_EQ(stub_find_config_table(&A), nullptr);
}

TEST_F(SysTableTest, FirstMatchOverAllSixteenBytes)
{
    // Order matters here. The near miss comes first, so a compare that stopped before byte 16
    // would return it, and the duplicate comes last, so a search that ran on past the first match
    // would return &second.
    int near_miss = 0, first = 0, second = 0;
    fw.add_table(A_BUT_LAST_BYTE, &near_miss);
    fw.add_table(A, &first);
    fw.add_table(A, &second);
    EXPECT_EQ(stub_find_config_table(&A), &first);
    EXPECT_EQ(stub_find_config_table(&EFI_DTB_TABLE_GUID), nullptr);
}

// The 16 bytes of a GUID in memory from its text form: the first three
// fields little-endian, the last two as written.
std::vector<uint8_t> guid_bytes(const std::string &text)
{
    std::string hex;
    for (char c : text)
        if (c != '-')
            hex += c;
    std::vector<uint8_t> in_text;
    for (size_t i = 0; i < 32; i += 2)
        in_text.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    // For text starting 888eb0c6-8ede-4ff5 this gives c6 b0 8e 88, de 8e, f5 4f; the other eight
    // bytes keep their order.
    std::vector<uint8_t> bytes = {in_text[3], in_text[2], in_text[1], in_text[0], in_text[5], in_text[4],
                                  in_text[7], in_text[6]};
    bytes.insert(bytes.end(), in_text.begin() + 8, in_text.end());
    return bytes;
}

TEST(TableGuids, AreTheOnesTheKernelLooksFor)
{
    struct Case {
        const char *what;
        const EFI_GUID &guid;
        const char *text;
    };
    const Case cases[] = {
        {"reservation list", STUB_RESERVATION_LIST_TABLE_GUID, "888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2"},
        {"memory map", STUB_MEMORY_MAP_TABLE_GUID, "800f683f-d08b-423a-a293-965c3c6fe2b4"},
        {"framebuffer", STUB_FRAMEBUFFER_TABLE_GUID, "e03fc20a-85dc-406e-b90e-4ab502371d95"},
        {"seed", STUB_SEED_TABLE_GUID, "1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b"},
        {"TPM event log", STUB_TPM_LOG_TABLE_GUID, "b7799cb0-eca2-4943-9667-1fae07b747fa"},
        {"initial RAM disk", KELVO_EFI_INITRD_MEDIA_GUID, "5568e427-68fc-4f3d-ac74-ca555231cc68"},
        {"processor state", STUB_CPU_STATE_TABLE_GUID, "ef79e4aa-3c3d-4989-b902-07a943e550d2"},
        {"firmware device tree", EFI_DTB_TABLE_GUID, "b1b621d5-f19c-41a5-830b-d9152c69aae0"},
        {"runtime properties", EFI_RT_PROPERTIES_TABLE_GUID, "eb66918a-7eef-402a-842e-931d21c38ae9"},
    };
    for (const Case &c : cases) {
        // The fields of 4, 2, 2 and 8 bytes leave no padding, so the object's raw bytes can be
        // compared directly.
        const auto *bytes = reinterpret_cast<const uint8_t *>(&c.guid);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + sizeof(EFI_GUID)), guid_bytes(c.text)) << c.what;
    }
}

}  // namespace
