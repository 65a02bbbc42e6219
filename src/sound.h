// sound.h - the game's sounds: every file of "wav/" decoded at start-up into an OpenAL
// buffer, played through a fixed pool of 256 channels, either at the listener (local) or
// placed in the world (positional: faded linearly with distance, not played at all
// beyond 128 blocks horizontally from the camera), optionally following a player.
// Main thread only. Without a usable audio device every call is a no-op.
#pragma once
#include <cstdint>

#include "player.h"

// One decoded sound. Distances are in world units (blocks).
struct sound_wav {
    uint32_t openal_buffer;    // 0: not loaded (missing or damaged file): never played
    float reference_distance;
    float max_distance;
};

// One playback channel. Set attached_player on the channel sound_create returns to make a
// positional sound follow that player; it stops when the player's slot is disconnected.
struct sound_source {
    uint32_t openal_source;
    uint8_t active;
    uint8_t local;             // 1: played at the listener
    int32_t attached_player;   // -1: none
};

inline constexpr int sound_channel_count = 256;

// True once sound_init has opened the device and its context; false before that, and for
// the whole run when no device or context could be had.
extern bool sound_enabled;

// The channel pool and its free flags (1 = free).
extern sound_source sound_channels[sound_channel_count];
extern uint8_t sound_channel_free[sound_channel_count];

// The records of the sounds, one per file of "wav/", named after the file.
extern sound_wav sound_footstep1, sound_footstep2, sound_footstep3, sound_footstep4;
extern sound_wav sound_wade1, sound_wade2, sound_wade3, sound_wade4;
extern sound_wav sound_jump, sound_land, sound_waterjump, sound_waterland;
extern sound_wav sound_explode, sound_waterexplode, sound_grenadebounce, sound_pin;
extern sound_wav sound_fallhurt, sound_pickup, sound_horn;
extern sound_wav sound_semishoot, sound_semireload, sound_smgshoot, sound_smgreload;
extern sound_wav sound_shotgunshoot, sound_shotgunreload, sound_cock;
extern sound_wav sound_hitground, sound_hitplayer, sound_build, sound_woosh, sound_whack;
extern sound_wav sound_death, sound_beep1, sound_beep2, sound_switch, sound_empty;
extern sound_wav sound_intro, sound_debris, sound_bounce, sound_impact;

// Opens the default device and a context, sets the linear clamped distance model and the
// listener gain from the volume setting, loads every sound of the table from
// "<folder>/wav/..." (folder null or empty: the working directory) and frees all channels.
// No device or no context: one warning line, sound_enabled stays false, no file is read.
// A sound file that cannot be decoded logs an error and leaves that record silent.
void sound_init(const char* folder = nullptr);
// Closes the context and the device and forgets every buffer and channel, so that
// sound_init may run again. The program calls it on the way out, so that the device's
// backend finishes its output (the wave backend writes its file's sizes then).
void sound_close();

// Decodes a WAV file to 16-bit PCM, mixes its channels down to mono (the mean of each
// frame, truncated toward zero) and stores it in a new buffer at the file's rate. False,
// with an error line and the record left silent, when the file is missing or cannot be
// decoded, and (without a line) when the module is disabled.
bool sound_load(sound_wav* record, const char* path, float reference_distance, float max_distance);

// Plays a sound once. local: at the listener; otherwise at (x, y, z), world frame, and
// not at all when farther than 128 blocks horizontally from the camera. Returns the
// channel, or a spare record when nothing plays (its fields may be written freely). When
// handle is given, the channel record is copied into it.
sound_source* sound_create(sound_source* handle, bool local, sound_wav* record, float x, float y, float z);
// The same with a source velocity in blocks per tick (positional sounds only).
sound_source* sound_create_moving(sound_source* handle, bool local, sound_wav* record, float x, float y,
                                  float z, float vx, float vy, float vz);
// Per frame after drawing: the listener follows the camera, finished channels are freed,
// channels attached to a player follow it (or stop when the player left).
void sound_update();
// Listener (master) gain, 0..1: the volume setting times 0.1.
void sound_volume(float gain);
// The master gain last set (0 before any), for the volume displays and tests.
float sound_master_gain();

// The player module's sink for movement sounds (jumps, landings, footsteps, wading):
// the sound of the movement table at (x, y, z), following the owner when owner >= 0.
void sound_player(PlayerSound sound, float x, float y, float z, bool local, int owner);

// The record of a file name such as "wav/beep1.wav" or "beep1", or null.
sound_wav* sound_find(const char* name);
