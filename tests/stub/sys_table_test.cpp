// Configuration-table lookup by GUID.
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
    int near_miss = 0, first = 0, second = 0;
    fw.add_table(A_BUT_LAST_BYTE, &near_miss);
    fw.add_table(A, &first);
    fw.add_table(A, &second);
    EXPECT_EQ(stub_find_config_table(&A), &first);
    EXPECT_EQ(stub_find_config_table(&EFI_DTB_TABLE_GUID), nullptr);
}

}  // namespace
