// Player table, reset rules and the small per-record helpers.
#include <gtest/gtest.h>

#include "player.h"

TEST(PlayerTable, ResetClearsTheSlotAndKeepsTheRest)
{
    PlayerRecord p{};
    p.connected = 1;
    p.alive = 1;
    p.tool = tool_kind_spade;
    p.velocity = {1.0f, 2.0f, 3.0f};
    p.move_bits = 0xFF;
    p.buttons = 3;
    p.jump_request = p.airborne = p.wade = 1;
    p.score = 7;
    p.pos = {10.0f, 20.0f, 30.0f};
    player_reset(p);
    EXPECT_EQ(p.connected, 0);
    EXPECT_EQ(p.alive, 0);
    EXPECT_EQ(p.tool, tool_kind_gun);
    EXPECT_EQ(p.block_color[0], 111);
    EXPECT_EQ(p.block_color[1], 111);
    EXPECT_EQ(p.block_color[2], 111);
    EXPECT_EQ(p.velocity.x, 0.0f);
    EXPECT_EQ(p.velocity.y, 0.0f);
    EXPECT_EQ(p.velocity.z, 0.0f);
    EXPECT_EQ(p.move_bits | p.buttons | p.jump_request | p.airborne | p.wade, 0);
    EXPECT_EQ(p.score, 7);
    EXPECT_EQ(p.pos.y, 20.0f);

    player_table[3].score = 9;
    players_reset_all();
    EXPECT_EQ(player_table[3].score, 0);
}

TEST(PlayerTable, FollowRulesDependOnTheLocalTeam)
{
    const struct { uint8_t local_team, team, connected; bool follow; } cases[] = {
        {0, 0, 1, true}, {0, 1, 1, false}, {0, 0, 0, false},
        {team_spectator, 1, 1, true}, {team_spectator, team_spectator, 1, false},
        {1, team_spectator, 1, false},
    };
    players_reset_all();
    local_player_id = 5;
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.local_team) << " " << int(c.team));
        player_table[5].team = c.local_team;
        player_table[9].team = c.team;
        player_table[9].connected = c.connected;
        EXPECT_EQ(player_can_follow(player_table[9]), c.follow);
    }
    local_player_id = 0;
}

TEST(PlayerTable, EyeAndFollowHeights)
{
    PlayerRecord p{};
    EXPECT_FLOAT_EQ(player_eye_height(p), 1.1f);
    p.move_bits = move_bit_crouch;
    EXPECT_FLOAT_EQ(player_eye_height(p), 1.05f);
    EXPECT_EQ(player_follow_height(p), 1.0f);
    p.alive = 1;
    EXPECT_EQ(player_follow_height(p), 0.0f);
}
