// server_bot.cpp - bots as players of our server: they join through the server's own player
// slots, read what the server knows of the match, and act through its intake with the
// messages a client sends; the server moves their bodies on its tick like everyone's.
#include "server.h"

#include "bot.h"
#include "log.h"
#include "player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

namespace {

constexpr int avoid_slots = 4;
constexpr float sense_interval = 0.2f;
constexpr float goal_interval = 0.5f;
constexpr float replan_interval = 12.0f;
constexpr float sight_range = 64.0f;
// Columns the search expands in one round.
constexpr int search_budget = 600;
constexpr float tool_delay = 0.5f;
constexpr float dig_windup = 1.05f;
constexpr float detour_seconds = 6.0f;
constexpr float grenade_interval = 10.0f;
constexpr float lane_min = 120.0f;
constexpr float fight_seconds = 8.0f, fight_rest_seconds = 5.0f;

struct Bot {
    bool active = false;
    bool defender = false;       // keeps near the own base (capture the flag)
    bool alive = false;          // as last seen: a new life resets the plans
    uint32_t seed = 1;
    Vec3 orientation{1, 0, 0};  // wire frame

    BotPath path;
    bool want_path = false;
    float path_time = -100;
    BotGoal goal;
    float goal_time = -100;
    BotAim aim;
    BotProgress progress;
    int steps_reached = 0;
    BotAvoid avoid[avoid_slots];
    int avoid_count = 0, avoid_next = 0;
    float detour_until = -100;
    Vec3 detour;
    // Stalls at one spot: the second in a row digs out whatever the body is wedged in.
    int stalls = 0;
    Vec3 stall_pos;
    float unstick_until = -100;
    // Where the body last moved: a body held still by something while walking jumps.
    Vec3 moved_pos;
    float moved_time = 0, jump_time = 0;
    // A long way to the objective goes by a point off the straight line, different for every
    // life, so that the bots of a team spread over the map rather than file down one lane.
    Vec3 lane;
    bool lane_set = false;
    // A defender at its base walks between spots around it.
    Vec3 patrol;
    float patrol_until = -100;

    int enemy = -1;
    float fight_start = 0, fight_rest_until = -100;
    float sense_time = 0;
    float strafe_until = 0;
    uint8_t strafe = 0;

    float tool_time = -100, grenade_time = 0;
    bool grenade_ready = false;
    float dig_start = -1;
    Vec3i dig_cell;
    uint32_t shot_seen = 0;      // the server's time of the last shot the hits were sent for

    // What the server was last told.
    uint8_t keys_sent = 0, input_sent = 0;
};

} // namespace

struct ServerBots {
    int wanted = 0;
    Bot bots[server_slots];
    BotKnowledge known;          // the match as the server knows it, refreshed every round
    BotSearch* search = nullptr;
    int search_cursor = 0;
    int searching = -1;          // the bot whose way is being searched, or -1
    int created = 0;             // bots created so far, for their weapons and seeds
    uint32_t first_ms = 0, last_ms = 0;
    uint32_t balance_ms = 0;   // the last look at the team sizes
    bool started = false;
};

namespace {

Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 scale(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float horizontal(Vec3 a, Vec3 b) { return std::hypot(a.x - b.x, a.y - b.y); }

bool is_bot(const Server* server, int slot)
{
    const ServerClient& c = server->clients[slot];
    return server->bots->bots[slot].active && c.bot && c.stage == ClientStage::joined;
}

// ---- talking to the server ------------------------------------------------------------------

template <typename Record>
void say(Server* server, int slot, uint8_t id, const Record& record)
{
    uint8_t message[1 + packet_body_max];
    message[0] = id;
    size_t size = packet_encode(record, message + 1);
    server_intake(server, slot, message, size + 1);
}

void set_tool(Server* server, int slot, Bot& b, uint8_t tool, float now)
{
    if (server->clients[slot].tool == tool)
        return;
    b.tool_time = now;
    say(server, slot, PACKET_SET_TOOL, PacketSetTool{uint8_t(slot), tool});
}

void set_input(Server* server, int slot, Bot& b, uint8_t input)
{
    if (input == b.input_sent)
        return;
    b.input_sent = input;
    say(server, slot, PACKET_WEAPON_INPUT, PacketWeaponInput{uint8_t(slot), input});
}

// ---- what the bots know -----------------------------------------------------------------------

void know(const Server* server, BotKnowledge* k)
{
    for (int slot = 0; slot < bot_known_players && slot < server_slots; slot++) {
        const ServerClient& c = server->clients[slot];
        BotKnowledge::Player& p = k->players[slot];
        p.connected = c.stage == ClientStage::joined;
        p.alive = p.connected && c.alive;
        p.team = c.team;
        p.pos = c.pos;
        p.velocity = scale(frame_direction_to_wire({c.body.velocity.x, c.body.velocity.y, c.body.velocity.z}), 32.0f);
        p.crouch = c.keys & move_bit_crouch;
    }
    const ServerMatch& m = server->match;
    k->mode = server->options.mode;
    k->ctf.intel_flags = uint8_t((m.intel[0].carried ? 1 : 0) | (m.intel[1].carried ? 2 : 0));
    k->ctf.team_1_intel = {m.intel[0].carrier, m.intel[0].pos};
    k->ctf.team_2_intel = {m.intel[1].carrier, m.intel[1].pos};
    k->intel_home[0] = m.intel[0].home;
    k->intel_home[1] = m.intel[1].home;
    k->ctf.team_1_base = m.base[0];
    k->ctf.team_2_base = m.base[1];
    k->tc.territory_count = uint8_t(std::clamp(m.territory_count, 0, territory_max));
    for (int i = 0; i < k->tc.territory_count; i++)
        k->tc.territories[i] = {m.territories[i].pos, m.territories[i].team};
}

// ---- joining and leaving ----------------------------------------------------------------------

// The team with fewer players.
int smaller_team(const Server* server)
{
    int count[2] = {0, 0};
    for (const ServerClient& c : server->clients)
        if (c.stage == ClientStage::joined && c.next_team <= 1)
            count[c.next_team]++;
    return count[1] < count[0] ? 1 : 0;
}

void add_bot(Server* server)
{
    ServerBots* bots = server->bots;
    int number = bots->created + 1;
    char name[16];
    snprintf(name, sizeof name, "Bot %d", number);
    uint8_t weapon = uint8_t(number % 3);
    int slot = server_player_add(server, name, uint8_t(smaller_team(server)), weapon);
    if (slot < 0)
        return;
    bots->created = number;
    Bot& b = bots->bots[slot];
    b = Bot{};
    b.active = true;
    b.seed = 0x9E3779B9u * uint32_t(number) + 12349u + 0x85EBCA6Bu * server->options.bot_seed;
    log_info("bots: %s plays in slot %d for team %u with weapon %u", name, slot, unsigned(server->clients[slot].team),
             unsigned(weapon));
}

// Teams two or more apart (people chose the larger one): a bot of the larger team changes
// sides, as a player would.
void balance_teams(Server* server)
{
    // Counted by the team each plays for from its next spawn on (a change waits for it).
    int count[2] = {0, 0};
    for (const ServerClient& c : server->clients)
        if (c.stage == ClientStage::joined && c.next_team <= 1)
            count[c.next_team]++;
    int larger = count[1] > count[0] ? 1 : 0;
    if (count[larger] - count[1 - larger] < 2)
        return;
    for (int slot = server_slots - 1; slot >= 0; slot--)
        if (is_bot(server, slot) && server->clients[slot].next_team == larger) {
            log_info("bots: slot %d changes to team %d to even the teams", slot, 1 - larger);
            say(server, slot, PACKET_CHANGE_TEAM, PacketChangeTeam{uint8_t(slot), uint8_t(1 - larger)});
            return;
        }
}

// In capture the flag one bot in three of a team (in slot order) guards the own base; the
// rest go for the enemy intel and cover their carrier.
void assign_defenders(Server* server)
{
    int seen[2] = {0, 0};
    for (int slot = 0; slot < server_slots; slot++) {
        Bot& b = server->bots->bots[slot];
        const ServerClient& c = server->clients[slot];
        b.defender = false;
        if (!is_bot(server, slot) || c.team > 1 || server->options.mode != 0)
            continue;
        b.defender = seen[c.team]++ % 3 == 2;
    }
}

// ---- finding the way ------------------------------------------------------------------------

void request_path(Bot& b, Vec3 goal)
{
    b.want_path = true;
    b.path.goal = {int(std::floor(goal.x)), int(std::floor(goal.y)), int(std::floor(goal.z))};
}

// The bots share one search: it runs for one bot at a time, a piece each round, so that no
// round pays for a whole search.
void search_round(Server* server, float now)
{
    ServerBots* bots = server->bots;
    if (bots->searching >= 0) {
        Bot& b = bots->bots[bots->searching];
        if (!b.active || !b.alive || !b.want_path) {
            bots->searching = -1;
        } else {
            if (bot_search_continue(bots->search, &server->map, search_budget)) {
                Vec3i goal = b.path.goal;
                bot_search_result(bots->search, &b.path);
                b.path.goal = goal;
                b.want_path = false;
                b.path_time = now;
                bots->searching = -1;
            }
            return;
        }
    }
    // The bot that has waited longest starts the next search.
    for (int i = 0; i < server_slots; i++) {
        int slot = (bots->search_cursor + i) % server_slots;
        Bot& b = bots->bots[slot];
        if (b.active && b.alive && b.want_path) {
            Vec3 pos = server->clients[slot].pos;
            Vec3i start{int(std::floor(pos.x)), int(std::floor(pos.y)), bot_floor_depth(&server->map, pos)};
            bot_search_begin(bots->search, start, b.path.goal, b.avoid, b.avoid_count);
            bots->searching = slot;
            bots->search_cursor = (slot + 1) % server_slots;
            search_round(server, now);
            return;
        }
    }
}

Vec3 step_center(const BotStep& s) { return {float(s.x) + 0.5f, float(s.y) + 0.5f, float(s.z) - 2.25f}; }

// Another way: the spot ahead is avoided, and a while is spent walking off to one side.
void pick_another_way(int slot, Bot& b, Vec3 pos, float now)
{
    int x = int(pos.x), y = int(pos.y);
    if (b.path.next < b.path.count) {
        x = b.path.steps[b.path.next].x;
        y = b.path.steps[b.path.next].y;
    }
    b.avoid[b.avoid_next] = {x, y, 2};
    b.avoid_next = (b.avoid_next + 1) % avoid_slots;
    b.avoid_count = std::min(b.avoid_count + 1, avoid_slots);
    float angle = bot_random(&b.seed) * 6.2831853f;
    float distance = 8.0f + 8.0f * bot_random(&b.seed);
    b.detour = {std::clamp(pos.x + std::cos(angle) * distance, 1.0f, 510.0f),
                std::clamp(pos.y + std::sin(angle) * distance, 1.0f, 510.0f), pos.z};
    b.detour_until = now + detour_seconds;
    b.stalls = horizontal(pos, b.stall_pos) < 3.0f ? b.stalls + 1 : 1;
    b.stall_pos = pos;
    if (b.stalls >= 2)
        b.unstick_until = now + detour_seconds;
    request_path(b, b.detour);
    bot_progress_reset(&b.progress, now);
    log_info("bots: slot %d made no progress for %.0f s; another way", slot, double(bot_stall_seconds));
}

// ---- fighting -------------------------------------------------------------------------------

// The server counted a shot: its pellets are tested against the enemies the bot knows, and the
// hits reported as a client reports them.
void shot_hits(Server* server, int slot, Bot& b, Vec3 eye)
{
    const ServerClient& c = server->clients[slot];
    const BotWeapon& w = bot_weapon(c.weapon);
    const BotKnowledge& k = server->bots->known;
    for (int pellet = 0; pellet < w.pellets; pellet++) {
        Vec3 d = bot_spread(b.orientation, c.weapon, &b.seed);
        int best = -1, part = -1;
        float nearest = 128.0f;
        for (int i = 0; i < bot_known_players; i++) {
            const BotKnowledge::Player& p = k.players[i];
            if (i == slot || !p.alive || p.team == c.team || p.team > 1)
                continue;
            float t;
            int hit = bot_ray_body(eye, d, p.pos, p.crouch, &t);
            if (hit >= 0 && t < nearest) {
                nearest = t;
                best = i;
                part = hit;
            }
        }
        // The server takes a hit when it sees a clear line to the head, the chest or the hips.
        if (best < 0 || !bot_line_clear(&server->map, eye, add(eye, scale(d, nearest))))
            continue;
        Vec3 at = k.players[best].pos;
        bool seen = false;
        for (float h : {-1.0f, -0.4f, 0.4f})
            seen = seen || bot_line_clear(&server->map, eye, {at.x, at.y, at.z + h});
        if (seen && server->clients[best].alive)
            say(server, slot, PACKET_HIT, PacketHit{uint8_t(best), uint8_t(part)});
    }
}

void new_life(Bot& b, const ServerClient& c, float now)
{
    b.orientation = c.orientation;
    b.path.count = b.path.next = 0;
    b.want_path = false; // the first round asks for a way to its goal
    b.goal_time = -100;
    b.aim = BotAim{};
    b.enemy = -1;
    b.fight_rest_until = -100;
    b.dig_start = -1;
    b.detour_until = -100;
    b.avoid_count = 0;
    b.goal = BotGoal{};
    b.lane_set = false;
    b.patrol_until = -100;
    b.stalls = 0;
    b.unstick_until = -100;
    b.moved_pos = c.pos;
    b.moved_time = now;
    b.grenade_time = now;
    b.grenade_ready = false;
    b.tool_time = now;
    b.keys_sent = c.keys;
    b.input_sent = c.weapon_input;
    b.shot_seen = c.shot_time;
    bot_progress_reset(&b.progress, now);
}

void think(Server* server, int slot, Bot& b, float now, float dt)
{
    const ServerMap* map = &server->map;
    const ServerClient& c = server->clients[slot];
    const BotKnowledge& k = server->bots->known;
    Vec3 pos = c.pos;
    bool crouch = c.keys & move_bit_crouch;
    Vec3 eye = bot_eye(pos, crouch);

    // The server counted a shot since the last round: its hits.
    if (c.shot_time != b.shot_seen) {
        b.shot_seen = c.shot_time;
        if (c.shot_time)
            shot_hits(server, slot, b, eye);
    }

    // Senses, a few times a second: what lies within the view, or is heard near.
    const BotSkill& skill = bot_skill(server->options.bot_skill);
    if (now >= b.sense_time) {
        b.sense_time = now + sense_interval;
        b.enemy = bot_visible_enemy(map, k, slot, eye, sight_range, b.orientation, skill.view_half_angle, b.enemy);
    }
    const BotKnowledge::Player* enemy = b.enemy >= 0 ? &k.players[b.enemy] : nullptr;
    if (enemy && !enemy->alive) {
        b.enemy = -1;
        enemy = nullptr;
    }

    // The objective, and a way to it.
    if (now - b.goal_time >= goal_interval) {
        b.goal_time = now;
        // A fight that has gone on for a while without an end is left: the bot goes back to
        // its objective for a spell, still shooting at the enemy while it sees it.
        bool weary = b.goal.kind == BotGoalKind::enemy && now - b.fight_start > fight_seconds;
        if (weary)
            b.fight_rest_until = now + fight_rest_seconds;
        BotGoal goal = bot_goal_choose(k, slot, pos, now < b.fight_rest_until ? -1 : b.enemy, b.defender);
        if (goal.kind == BotGoalKind::enemy && b.goal.kind != BotGoalKind::enemy)
            b.fight_start = now;
        if (goal.kind != b.goal.kind || goal.target != b.goal.target) {
            bot_progress_reset(&b.progress, now);
            b.lane_set = false;
            float distance = horizontal(goal.pos, pos);
            if ((goal.kind == BotGoalKind::enemy_intel || goal.kind == BotGoalKind::home) && distance > lane_min) {
                // Two fifths of the way, shifted sideways by up to a third of the distance.
                float side = (bot_random(&b.seed) - 0.5f) * 0.7f * distance;
                Vec3 d = {(goal.pos.x - pos.x) / distance, (goal.pos.y - pos.y) / distance, 0};
                b.lane = {std::clamp(pos.x + d.x * 0.4f * distance - d.y * side, 8.0f, 503.0f),
                          std::clamp(pos.y + d.y * 0.4f * distance + d.x * side, 8.0f, 503.0f), pos.z};
                b.lane_set = true;
            }
        }
        b.goal = goal;
    }
    if (b.lane_set && (horizontal(b.lane, pos) < 12.0f || horizontal(b.goal.pos, pos) < horizontal(b.goal.pos, b.lane)))
        b.lane_set = false;
    bool detouring = now < b.detour_until;
    Vec3 target = detouring ? b.detour : b.lane_set ? b.lane : b.goal.pos;
    if (!detouring && b.goal.kind == BotGoalKind::defend && horizontal(b.goal.pos, pos) < 2 * bot_guard_distance) {
        if (now >= b.patrol_until || horizontal(b.patrol, pos) < 1.0f) {
            float angle = bot_random(&b.seed) * 6.2831853f, r = bot_guard_distance * (0.3f + 0.7f * bot_random(&b.seed));
            b.patrol = {std::clamp(b.goal.pos.x + std::cos(angle) * r, 1.0f, 510.0f),
                        std::clamp(b.goal.pos.y + std::sin(angle) * r, 1.0f, 510.0f), b.goal.pos.z};
            b.patrol_until = now + 5.0f + 5.0f * bot_random(&b.seed);
        }
        target = b.patrol;
    }
    bool have_goal = b.goal.kind != BotGoalKind::none || detouring;
    Vec3i goal_cell{int(std::floor(target.x)), int(std::floor(target.y)), 0};
    // A body moved off its way (placed elsewhere, knocked away) searches anew.
    bool off_path = b.path.next < b.path.count && horizontal(step_center(b.path.steps[b.path.next]), pos) > 3.0f;
    if (have_goal && !b.want_path &&
        (b.path.next >= b.path.count || off_path || std::abs(goal_cell.x - b.path.goal.x) > 3 ||
         std::abs(goal_cell.y - b.path.goal.y) > 3 || now - b.path_time > replan_interval))
        request_path(b, target);

    // Walking the path: a step is reached when the body stands over its column.
    Vec3 move{0, 0, 0};
    bool climb = false, jump = false, dig = false;
    auto reached = [&](const BotStep& s) {
        return horizontal(step_center(s), pos) <= 0.45f || (int(std::floor(pos.x)) == s.x && int(std::floor(pos.y)) == s.y);
    };
    // A body heading for a step further on may pass the ones before it on a slant: the
    // furthest step it stands at counts.
    for (int k = std::min(b.path.count, b.path.next + 6) - 1; k >= b.path.next; k--)
        if (reached(b.path.steps[k])) {
            b.steps_reached += k + 1 - b.path.next;
            b.path.next = k + 1;
            break;
        }
    if (b.path.next < b.path.count) {
        const BotStep& s = b.path.steps[b.path.next];
        // Along a straight level run that the body already walks, it heads for the run's far
        // end, so that it walks straight rather than from column centre to column centre.
        const BotStep* ahead = &s;
        int px = b.path.next > 0 ? b.path.steps[b.path.next - 1].x : int(std::floor(pos.x));
        int py = b.path.next > 0 ? b.path.steps[b.path.next - 1].y : int(std::floor(pos.y));
        for (int k = 1; k <= 4 && b.path.next + k < b.path.count; k++) {
            const BotStep& a = b.path.steps[b.path.next + k];
            const BotStep& before = b.path.steps[b.path.next + k - 1];
            if (a.dig || a.z != s.z || a.x - before.x != s.x - px || a.y - before.y != s.y - py)
                break;
            ahead = &a;
        }
        move = sub(step_center(*ahead), pos);
        int floor = bot_floor_depth(map, pos);
        climb = s.z < floor;
        jump = s.z < floor;
        for (int z = s.z - 3; s.dig && z < s.z && !dig; z++)
            if (z >= 0 && bot_solid(map, s.x, s.y, z)) {
                dig = true;
                b.dig_cell = {s.x, s.y, s.z - 2};
            }
    } else if (have_goal && horizontal(target, pos) > 0.5f) {
        move = sub(target, pos);
    }
    if (have_goal && !b.want_path && bot_progress_stalled(&b.progress, horizontal(target, pos), b.steps_reached, now))
        pick_another_way(slot, b, pos, now);
    // Held in place for a while: a body wedged in the map digs itself out at once.
    if (!dig && now - b.moved_time > 2.0f && (b.keys_sent & 0x0F))
        b.unstick_until = now + detour_seconds;
    if (!dig && now < b.unstick_until) {
        Vec3i cell;
        dig = bot_wedging_cell(map, pos, &cell);
        if (dig)
            b.dig_cell = cell;
        else
            b.unstick_until = -100;
    }
    if (horizontal(pos, b.moved_pos) > 0.5f) {
        b.moved_pos = pos;
        b.moved_time = now;
    }

    // Facing: the wall being dug, the enemy in sight (not while running home with the intel), or
    // the way ahead.
    Vec3 look_at = add(eye, move.x == 0 && move.y == 0 ? b.orientation : Vec3{move.x, move.y, 0});
    int aim_target = -1;
    if (dig) {
        look_at = {float(b.dig_cell.x) + 0.5f, float(b.dig_cell.y) + 0.5f, float(b.dig_cell.z) + 0.5f};
    } else if (enemy && (b.goal.kind != BotGoalKind::home || horizontal(enemy->pos, pos) < bot_fight_distance)) {
        look_at = bot_aim_point(enemy->pos, enemy->crouch, skill.aim_rise);
        aim_target = b.enemy;
    }
    Vec3 target_velocity = aim_target >= 0 ? enemy->velocity : Vec3{0, 0, 0};
    b.orientation = bot_aim_update(&b.aim, aim_target, b.orientation, eye, look_at, target_velocity, now, dt, &b.seed,
                                   skill);

    // Keys: the way ahead, strafing while fighting near, jumping up steps.
    uint8_t keys = 0;
    if (!dig && (move.x != 0 || move.y != 0))
        keys = bot_walk_keys(b.orientation, move);
    // With the intel a bot runs for home, shooting back only at enemies near it.
    bool carrying = b.goal.kind == BotGoalKind::home;
    bool near = enemy && horizontal(enemy->pos, pos) < bot_fight_distance;
    // The carrier turns to fight only an enemy at arm's length; otherwise it runs.
    if (carrying)
        near = enemy && horizontal(enemy->pos, pos) < bot_notice_distance;
    if (carrying) {
        if (!near && !climb && !dig && keys)
            keys |= move_bit_sprint;
    } else if (near) {
        if (now >= b.strafe_until) {
            b.strafe_until = now + 0.5f + bot_random(&b.seed);
            float r = bot_random(&b.seed);
            b.strafe = r < 0.4f ? move_bit_left : r < 0.8f ? move_bit_right : 0;
        }
        keys = uint8_t((keys & ~(move_bit_left | move_bit_right)) | b.strafe);
    } else if (!enemy && !climb && !dig && keys == move_bit_forward && c.tool == tool_kind_gun) {
        keys |= move_bit_sprint;
    }
    bool held = keys && now - b.moved_time > 1.0f && now - b.jump_time > 1.0f;
    if ((held || (jump && std::hypot(move.x, move.y) < 1.3f)) && !c.body.airborne && !(b.keys_sent & move_bit_jump)) {
        keys |= move_bit_jump;
        b.jump_time = now;
    }

    // Tools: the spade to dig, a grenade now and then, otherwise the gun.
    uint8_t input = 0;
    const BotWeapon& w = bot_weapon(c.weapon);
    if (dig) {
        set_tool(server, slot, b, tool_kind_spade, now);
        if (now - b.tool_time >= tool_delay) {
            input = button_bit_secondary;
            if (b.dig_start < 0)
                b.dig_start = now;
            if (now - b.dig_start >= dig_windup) {
                say(server, slot, PACKET_BLOCK_ACTION, PacketBlockAction{uint8_t(slot), 2, b.dig_cell});
                b.dig_start = now;
            }
        }
    } else {
        b.dig_start = -1;
        Vec3 velocity;
        float fuse;
        bool throwing = enemy && !carrying && c.grenades > 0 && !c.reload_at && now - b.grenade_time > grenade_interval &&
                        bot_grenade_throw(pos, enemy->pos, &velocity, &fuse);
        // Not every chance is taken: about one a second of a good throw.
        if (throwing && !b.grenade_ready)
            b.grenade_ready = bot_random(&b.seed) < dt;
        if (throwing && b.grenade_ready) {
            set_tool(server, slot, b, tool_kind_grenade, now);
            if (now - b.tool_time >= tool_delay) {
                Vec3 own = frame_direction_to_wire({c.body.velocity.x, c.body.velocity.y, c.body.velocity.z});
                say(server, slot, PACKET_GRENADE, PacketGrenade{uint8_t(slot), fuse, pos, add(velocity, own)});
                b.grenade_time = now;
                b.grenade_ready = false;
            }
        } else {
            b.grenade_ready = false;
            set_tool(server, slot, b, tool_kind_gun, now);
        }
        if (c.tool == tool_kind_gun && !c.reload_at && bot_should_reload(c.weapon, c.magazine, c.reserve, enemy != nullptr))
            say(server, slot, PACKET_WEAPON_RELOAD, PacketWeaponReload{uint8_t(slot), c.magazine, c.reserve});
        bool fire = enemy && (near || !carrying) && c.tool == tool_kind_gun && !c.reload_at && c.magazine > 0 &&
                    now - b.tool_time >= tool_delay && !(keys & move_bit_sprint) &&
                    horizontal(enemy->pos, pos) < w.range &&
                    bot_aim_ready(b.aim, b.orientation, eye, bot_aim_point(enemy->pos, enemy->crouch, skill.aim_rise), now) &&
                    bot_sees(map, eye, enemy->pos, enemy->crouch); // not at one gone behind cover since
        if (fire)
            input = button_bit_primary;
    }

    // Reports, as a client sends them; the server moves the body on its tick.
    say(server, slot, PACKET_ORIENTATION_DATA, PacketOrientationData{b.orientation});
    if (keys != b.keys_sent) {
        b.keys_sent = keys;
        say(server, slot, PACKET_INPUT_DATA, PacketInputData{uint8_t(slot), keys});
    }
    set_input(server, slot, b, input);
}

} // namespace

void server_bots_init(Server* server, int count)
{
    if (server->bots)
        server_bots_free(server);
    if (count <= 0)
        return;
    ServerBots* bots = new (std::nothrow) ServerBots;
    check_allocation(bots);
    bots->wanted = std::min(count, server_slots);
    bots->search = bot_search_create();
    server->bots = bots;
    log_info("bots: %d to play", bots->wanted);
}

void server_bots_free(Server* server)
{
    if (!server->bots)
        return;
    bot_search_destroy(server->bots->search);
    delete server->bots;
    server->bots = nullptr;
}

bool server_bot_in_slot(const Server* server, int slot)
{
    return server->bots && slot >= 0 && slot < server_slots && is_bot(server, slot);
}

bool server_bots_make_room(Server* server)
{
    if (!server->bots)
        return false;
    // A bot of the larger team leaves, so the newcomer can even the teams out.
    int larger = smaller_team(server) == 0 ? 1 : 0;
    int leave = -1;
    for (int slot = server_slots - 1; slot >= 0; slot--) {
        if (!is_bot(server, slot))
            continue;
        if (leave < 0 || server->clients[slot].team == larger)
            leave = slot;
        if (server->clients[slot].team == larger)
            break;
    }
    if (leave < 0)
        return false;
    log_info("bots: slot %d makes room for a player", leave);
    server->bots->bots[leave].active = false;
    server_detach(server, leave);
    return true;
}

size_t server_bots_memory(const Server* server)
{
    if (!server->bots)
        return 0;
    return sizeof(ServerBots) + bot_search_memory(server->bots->search);
}

void server_bots_tick(Server* server, uint32_t now_ms)
{
    ServerBots* bots = server->bots;
    if (!bots)
        return;
    if (!bots->started)
        bots->first_ms = bots->last_ms = bots->balance_ms = now_ms;
    bots->started = true;
    float dt = float(now_ms - bots->last_ms) / 1000.0f;
    bots->last_ms = now_ms;
    // Seconds since the bots' first round: the server's clock counts from far back, and
    // single precision must still tell tenths of a second apart.
    float now = float(now_ms - bots->first_ms) / 1000.0f;

    int playing = 0;
    for (int slot = 0; slot < server_slots; slot++) {
        Bot& b = bots->bots[slot];
        if (b.active && !(server->clients[slot].bot && server->clients[slot].stage == ClientStage::joined))
            b.active = false; // the slot was freed
        playing += b.active;
    }
    // Bots keep their number in the free slots; a person who finds none takes a bot's place.
    if (playing < bots->wanted)
        add_bot(server);
    else if (now_ms - bots->balance_ms >= 1000) {
        bots->balance_ms = now_ms;
        balance_teams(server);
    }
    if (!(dt > 0))
        return;
    dt = std::min(dt, 0.1f);
    know(server, &bots->known);
    assign_defenders(server);

    search_round(server, now);

    for (int slot = 0; slot < server_slots; slot++) {
        Bot& b = bots->bots[slot];
        if (!b.active)
            continue;
        const ServerClient& c = server->clients[slot];
        if (!c.alive) {
            b.alive = false;
            continue;
        }
        if (!b.alive) {
            b.alive = true;
            new_life(b, c, now);
        }
        think(server, slot, b, now, dt);
    }
}
