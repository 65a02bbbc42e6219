// Our server's map drops what breaks off, through the same support search as the client's
// map: the same digs leave both maps with the same cells.
#include <gtest/gtest.h>

#include <memory>

#include "effects_fixture.h"
#include "server_map.h"

namespace {

class ServerCollapse : public Effects {
protected:
    std::unique_ptr<ServerMap> server = std::make_unique<ServerMap>();
    void SetUp() override
    {
        Effects::SetUp();
        server_map_init(server.get());
    }
    // A cell on both maps; world frame (y up), the server's in wire order (x, z, 63 - y).
    void set_both(int x, int y, int z, int32_t color)
    {
        map_cell_set(x, y, z, color);
        server_map_set(server.get(), x, z, 63 - y, uint32_t(color));
    }
    // A block action on both: the client through its cell clear and collapse test per block.
    void act_both(uint8_t action, int x, int y, int z)
    {
        ASSERT_TRUE(server_map_block_action(server.get(), action, {x, z, 63 - y}, 0));
        for (int h = y - 1; h <= y + 1; h++)
            for (int cz = z - 1; cz <= z + 1; cz++)
                for (int cx = x - 1; cx <= x + 1; cx++) {
                    bool in = action == 3 ? h > 1
                                          : cx == x && cz == z && (action == 1 ? h == y && h > 0 : h > 1);
                    if (in && map_cell_get(cx, h, cz) != -1) {
                        map_cell_set(cx, h, cz, -1);
                        map_update_physics(cx, h, cz);
                    }
                }
    }
    // Cells that differ between the two maps over a box of the world.
    int differences(int x0, int x1, int z0, int z1) const
    {
        int n = 0;
        for (int x = x0; x <= x1; x++)
            for (int z = z0; z <= z1; z++)
                for (int y = 0; y < 64; y++)
                    n += (map_cell_get(x, y, z) == -1) != (server_map_get(server.get(), x, z, 63 - y) == server_map_air);
        return n;
    }
    int solid_on_server(int x0, int x1, int z0, int z1) const
    {
        int n = 0;
        for (int x = x0; x <= x1; x++)
            for (int z = z0; z <= z1; z++)
                for (int y = 0; y < 64; y++)
                    n += server_map_get(server.get(), x, z, 63 - y) != server_map_air;
        return n;
    }
};

} // namespace

TEST_F(ServerCollapse, DugLooseStructuresLeaveBothMaps)
{
    // A floor, a pillar of four blocks and a 3 x 3 platform of two layers on top of it, a
    // bridge between two pillars, and a ledge on a wall.
    for (int x = 90; x <= 130; x++)
        for (int z = 90; z <= 130; z++)
            set_both(x, 0, z, 0x00224488);
    for (int y = 1; y <= 4; y++)
        set_both(100, y, 100, 0x00555555);
    for (int x = 99; x <= 101; x++)
        for (int z = 99; z <= 101; z++)
            for (int y = 5; y <= 6; y++)
                set_both(x, y, z, 0x00777777);
    for (int y = 1; y <= 8; y++) {
        set_both(110, y, 120, 0x00555555);
        set_both(116, y, 120, 0x00555555);
    }
    for (int x = 111; x <= 115; x++)
        set_both(x, 8, 120, 0x00999999);
    const int before = solid_on_server(90, 130, 90, 130);
    ASSERT_EQ(differences(90, 130, 90, 130), 0);

    act_both(1, 100, 4, 100);  // the pillar's top: the platform (18 blocks) falls
    EXPECT_EQ(differences(90, 130, 90, 130), 0);
    EXPECT_EQ(solid_on_server(90, 130, 90, 130), before - 1 - 18);
    EXPECT_EQ(server_map_get(server.get(), 100, 100, 63 - 3), 0x00555555u); // the stump stays

    act_both(2, 110, 5, 120);  // one of the bridge's pillars: the bridge holds on the other
    EXPECT_EQ(differences(90, 130, 90, 130), 0);
    EXPECT_EQ(solid_on_server(90, 130, 90, 130), before - 19 - 3);

    // A grenade at the other clears its heights 3 to 5: the bridge falls with the pillars'
    // upper parts (heights 6 to 8 here, 7 and 8 on the first pillar).
    act_both(3, 116, 4, 120);
    EXPECT_EQ(differences(90, 130, 90, 130), 0);
    EXPECT_EQ(solid_on_server(90, 130, 90, 130), before - 22 - 3 - 5 - 3 - 2);
    EXPECT_EQ(server_map_get(server.get(), 113, 120, 63 - 8), server_map_air);
    EXPECT_EQ(server_map_get(server.get(), 110, 120, 63 - 7), server_map_air);
    EXPECT_EQ(server_map_get(server.get(), 116, 120, 63 - 2), 0x00555555u);
    EXPECT_EQ(server_map_get(server.get(), 110, 120, 63 - 3), 0x00555555u);

    act_both(1, 110, 1, 120);  // at height 1: its neighbour below is the ground itself
    EXPECT_EQ(differences(90, 130, 90, 130), 0);
    EXPECT_EQ(server_map_get(server.get(), 110, 120, 63), 0x00224488u);
    EXPECT_EQ(server_map_get(server.get(), 111, 120, 63), 0x00224488u);
}
