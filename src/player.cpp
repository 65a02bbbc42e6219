// player.cpp - the player table and the per-slot helpers.
#include "player.h"


PlayerRecord player_table[player_slots];
uint8_t local_player_id = 0;
uint8_t local_health = 100;
uint8_t local_blocks = 50;
uint8_t local_grenades = 3;
float view_bob_height = 0.0f;

int32_t aim_player = -1;
int32_t aim_part = -1;
float aim_distance = 1024.0f;

void player_reset(PlayerRecord& p)
{
    p.connected = 0;
    p.alive = 0;
    p.tool = tool_kind_gun;
    p.block_color[0] = 111;
    p.block_color[1] = 111;
    p.block_color[2] = 111;
    p.velocity = {0.0f, 0.0f, 0.0f};
    p.jump_request = 0;
    p.airborne = 0;
    p.wade = 0;
    p.move_bits = 0;
    p.buttons = 0;
}

void players_reset_all()
{
    for (PlayerRecord& p : player_table) {
        player_reset(p);
        p.score = 0;
    }
}

bool player_can_follow(const PlayerRecord& p)
{
    if (!p.connected)
        return false;
    const PlayerRecord& local = player_table[local_player_id];
    if (local.team == team_spectator)
        return p.team != team_spectator;
    return p.team == local.team;
}

float player_eye_height(const PlayerRecord& p)
{
    return (p.move_bits & move_bit_crouch) ? 1.05f : 1.1f;
}

float player_follow_height(const PlayerRecord& p)
{
    return p.alive ? 0.0f : 1.0f;
}
