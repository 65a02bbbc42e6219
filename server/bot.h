// bot.h - computer-controlled players of our server. A bot takes a player slot like
// anyone, reads what the server knows of the match, and acts with the messages a player's
// client sends (input keys, orientation, weapon input, tool changes, hits, block actions,
// grenades, reloads), which go through the server's intake like any client's and so reach the
// other clients as any player's do. The server moves its body on its tick with the shared
// movement physics, as it moves everyone's.
//
// The thinking is made of pure functions over the server's map (wire frame: x and y
// horizontal, z down, 0 the top layer) and the shared physics, tested without sockets:
// navigation over walkable columns, target choice, aiming with human-like error and reaction
// time, reload and grenade decisions. Everything runs on the server's thread. The bots as
// players of the server (server_bots_tick and the rest) are in server.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "network_packets.h"
#include "server_map.h"

// ---- map queries ---------------------------------------------------------------------------

// Solidity as the movement physics sees it: outside the map sideways and below the bottom is
// solid, above the top open; the bottom (water) layer reads the layer above it.
bool bot_solid(const ServerMap* map, int x, int y, int z);
// Feet depth z where a standing body fits: z solid, the three cells above it open.
bool bot_can_stand(const ServerMap* map, int x, int y, int z);
// The depth of the first solid cell at or below the feet of a body at wire position pos.
int bot_floor_depth(const ServerMap* map, Vec3 pos);
// A solid cell the body at pos overlaps (it is wedged in the map), the highest first; false
// when it overlaps none. Cells of the two bottom layers, which nobody can dig, are not counted.
bool bot_wedging_cell(const ServerMap* map, Vec3 pos, Vec3i* cell);
// True when no solid cell lies on the segment between two points.
bool bot_line_clear(const ServerMap* map, Vec3 from, Vec3 to);

// ---- navigation ----------------------------------------------------------------------------

// A body may walk to a neighbouring column on the same level, step up one cell, jump up two,
// drop down at most bot_drop_max cells, or dig through the cells that wall it in.
inline constexpr int bot_drop_max = 4;
inline constexpr int bot_path_max = 256;

// One step of a path: the column and the depth of the cell the feet stand on there; dig steps
// need the three cells above that floor cleared first.
struct BotStep {
    int16_t x = 0, y = 0;
    int8_t z = 0;
    bool dig = false;
};
struct BotPath {
    int count = 0;
    int next = 0;         // the step being walked to
    bool complete = false; // ends at the goal; otherwise at the reached column nearest to it
    Vec3i goal;
    BotStep steps[bot_path_max];
};

// Where the feet go moving from feet depth z in column (x, y) to the neighbouring column
// (nx, ny): the new feet depth, or -1 when the body cannot go there without digging.
int bot_step_depth(const ServerMap* map, int x, int y, int z, int nx, int ny);

// A spot to keep away from: searches add a cost to every column within the radius.
struct BotAvoid {
    int x = 0, y = 0, radius = 0;
};

// The workspace of the grid search, one per server (large: a few arrays over every column).
struct BotSearch;
BotSearch* bot_search_create();
void bot_search_destroy(BotSearch* search);
size_t bot_search_memory(const BotSearch* search);
// A weighted best-first search (A* with an inflated distance estimate) from the feet cell
// start to the column of goal. It runs in pieces: bot_search_begin starts it, each
// bot_search_continue expands up to budget more columns (true once it is done: the goal
// reached, nothing left to try, or bot_search_limit columns expanded in all), and
// bot_search_result gives the way: to the goal when it was reached, else to the reached column
// nearest to it; false when no step at all could be made. The map should not change between
// the pieces of one search (a change only makes the way a little stale).
inline constexpr int bot_search_limit = 3000;
inline constexpr int bot_search_avoid_max = 8;
void bot_search_begin(BotSearch* search, Vec3i start, Vec3i goal, const BotAvoid* avoid, int avoid_count);
bool bot_search_continue(BotSearch* search, const ServerMap* map, int budget);
bool bot_search_result(BotSearch* search, BotPath* out);
// The whole search at once, expanding at most budget columns.
bool bot_path_find(BotSearch* search, const ServerMap* map, Vec3i start, Vec3i goal, int budget,
                   const BotAvoid* avoid, int avoid_count, BotPath* out);

// ---- target choice -------------------------------------------------------------------------

inline constexpr int bot_known_players = 32;

// What a bot knows, as a client would: players from join, world update and kill messages, the
// game mode's objects from the state message and the objective messages. Wire frame.
struct BotKnowledge {
    struct Player {
        bool connected = false, alive = false, crouch = false;
        uint8_t team = 255;
        Vec3 pos;
        Vec3 velocity; // blocks a second
    } players[bot_known_players];
    uint8_t mode = 0; // 0 capture the flag, 1 territory control
    CtfState ctf;
    Vec3 intel_home[2]; // where each team's intel lies at the start of a round
    TcState tc;
};

enum class BotGoalKind : uint8_t { none, enemy_intel, home, territory, enemy, escort, defend };
struct BotGoal {
    BotGoalKind kind = BotGoalKind::none;
    Vec3 pos;
    int target = -1; // the player for enemy and escort goals, the territory for territory goals
};

// Enemies nearer than this are heard: noticed whichever way the bot looks.
inline constexpr float bot_notice_distance = 8.0f;
// Enemies in sight nearer than this are fought rather than passed by.
inline constexpr float bot_fight_distance = 24.0f;
// The carrier of the own intel is hunted when seen or nearer than this.
inline constexpr float bot_hear_distance = 32.0f;

// Team-mates within this distance of the carrier of the enemy intel cover it.
inline constexpr float bot_escort_distance = 64.0f;
// A defender keeps near its base: within this distance of it, it looks out for enemies.
inline constexpr float bot_guard_distance = 10.0f;

// The objective of bot self at pos: with the enemy intel home to the own base; the carrier of
// the own intel when it is seen or near; a visible enemy (visible_enemy, -1 none) nearer than
// bot_fight_distance; the team-mate carrying the enemy intel, to cover it on its way home; for
// a defender the own intel where it lies (at its place by the base or out in the field); the
// enemy intel. In territory control the nearest territory not
// held by the own team.
BotGoal bot_goal_choose(const BotKnowledge& k, int self, Vec3 pos, int visible_enemy, bool defender = false);
// The nearest living enemy within range whose head or body the eye can see, or -1. Only
// enemies within half_angle of the facing are noticed, or nearer than bot_notice_distance
// (heard), or the one already being fought (current), which the bot keeps track of while it
// stays in sight.
int bot_visible_enemy(const ServerMap* map, const BotKnowledge& k, int self, Vec3 eye, float range,
                      Vec3 facing = {1, 0, 0}, float half_angle = 3.1415927f, int current = -1);
// Whether the eye sees the head or the body of a player at pos.
bool bot_sees(const ServerMap* map, Vec3 eye, Vec3 pos, bool crouch);

// ---- skill -----------------------------------------------------------------------------------

// How well a bot plays, from 1 (someone new to the game) to 5 (a practised player): how soon it
// shoots at what it sees, how far off its aim is and how that grows with the target's distance
// and motion, how fast its hand turns and how wide it looks about.
inline constexpr int bot_skill_min = 1, bot_skill_max = 5, bot_skill_default = 2;
struct BotSkill {
    float reaction_min, reaction_spread; // seconds from first sight to the first shot
    float error_settled;   // radians the aim is off by (deviation) once a still target is held
    float error_first;     // how many times larger it is right after the target appears
    float error_settle;    // seconds it takes to settle
    float error_distance;  // blocks of distance that double the error
    float error_lag;       // seconds of the target's apparent motion added to the error
    float turn_max;        // radians a second the hand turns at most
    float turn_rate;       // share of the gap closed a second at small angles
    float view_half_angle; // radians either side of the facing in which enemies are noticed
    float aim_rise;        // blocks above the middle of the torso it aims at (a better player
                           // aims higher, nearer the head)
};
// The skill of a level, held within bot_skill_min..bot_skill_max.
const BotSkill& bot_skill(int level);

// ---- aiming and shooting -------------------------------------------------------------------

// A small generator of the bot's own (so that bots do not disturb anyone's sequence).
float bot_random(uint32_t* seed); // 0 <= r < 1

struct BotAim {
    int target = -1;
    float seen_time = 0;     // the target came into sight
    float reaction = 0;      // seconds before the first shot at it
    float error_yaw = 0, error_pitch = 0; // radians the aim is off by
    float error_time = -100; // when the error was last chosen
    Vec3 wanted{1, 0, 0};    // where the hand is going: the aim point with the error
};

// Turns orientation (a unit vector, wire frame) towards the direction from eye to aim_point,
// with a turn rate a person's hand allows and an aim error that starts large when a target
// appears and settles while it is tracked; the error grows with the target's distance and
// with how fast it crosses the view (target_velocity, blocks a second). A new target starts
// a reaction time. All of it as skill says.
Vec3 bot_aim_update(BotAim* aim, int target, Vec3 orientation, Vec3 eye, Vec3 aim_point, Vec3 target_velocity,
                    float now, float dt, uint32_t* seed, const BotSkill& skill);
// The deviation of the aim error (radians) skill gives for a target tracked for tracked
// seconds at distance, crossing the view at angular_speed radians a second.
float bot_aim_error(const BotSkill& skill, float tracked, float distance, float angular_speed);
// True when the reaction time has passed and the hand has come to rest where the bot
// believes the target is (its aim error included): a person fires then, hit or miss. The
// error alone decides what a shot meets, not the way the hand came from.
bool bot_aim_ready(const BotAim& aim, Vec3 orientation, Vec3 eye, Vec3 aim_point, float now);

// Hit codes of PacketHit.
enum BotHitPart : int { bot_hit_torso = 0, bot_hit_head = 1, bot_hit_arms = 2, bot_hit_legs = 3 };
// The body part of a player at pos that a ray meets first, or -1; *distance gets the distance.
// Boxes around a standing (or crouching) body: head, torso, legs.
int bot_ray_body(Vec3 origin, Vec3 direction, Vec3 pos, bool crouch, float* distance);
// Where a bot aims at a player at pos: the middle of the torso, or rise blocks above it.
Vec3 bot_aim_point(Vec3 pos, bool crouch, float rise = 0);
// The eye of a body at pos, where shots start.
Vec3 bot_eye(Vec3 pos, bool crouch);

// Weapon facts the bots use (rifle, SMG, shotgun).
struct BotWeapon {
    float delay;     // seconds between shots
    int magazine;
    int reserve;
    float spread;
    int pellets;
    float reload;    // seconds: the whole magazine, or one shell for the shotgun
    bool per_shell;
    float range;     // bots do not shoot farther
};
const BotWeapon& bot_weapon(uint8_t weapon);
// Adds the weapon's random spread to a direction as a shot does.
Vec3 bot_spread(Vec3 direction, uint8_t weapon, uint32_t* seed);

// A reload is due with an empty magazine, or with a magazine below half while no enemy is in
// sight; never without reserve rounds or with a full magazine.
bool bot_should_reload(uint8_t weapon, int magazine, int reserve, bool enemy_in_sight);

// The throw from a body at from that lands a grenade at the feet of a body at target: the velocity (blocks per tick, wire
// frame, before the thrower's own velocity is added) and the fuse that bursts it on landing.
// False when the target is out of throwing range or too near.
bool bot_grenade_throw(Vec3 from, Vec3 target, Vec3* velocity, float* fuse);

// The key bits that walk towards direction (wire frame, horizontal part used) for a body facing
// orientation: forward, back, left and right alone or in pairs, whichever is closest.
uint8_t bot_walk_keys(Vec3 orientation, Vec3 direction);

// ---- progress --------------------------------------------------------------------------------

// Seconds without progress after which a bot picks another way.
inline constexpr float bot_stall_seconds = 10.0f;
struct BotProgress {
    float since = 0;          // the last progress
    float best_distance = 1e9f;
    int step = -1;            // the path step last reached
};
// Starts counting again (a new goal, a new life).
void bot_progress_reset(BotProgress* p, float now);
// Notes the distance to the goal and the path step reached; true when neither improved for
// bot_stall_seconds.
bool bot_progress_stalled(BotProgress* p, float goal_distance, int step, float now);
