// sound.cpp - OpenAL playback of the game's sounds; WAV decoding through libsndfile.
#include "sound.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <sndfile.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "camera.h"
#include "config.h"
#include "log.h"
#include "player.h"

// Decodes the table of WAV files into mono OpenAL buffers and plays them through a fixed array of
// channels. sound_init opens the device and fills the records through sound_load; sound_create and
// sound_player both end in sound_create_moving, which takes a channel, sets up an OpenAL source
// and starts it. sound_update then runs once a frame, moves the listener and attached sources, and
// gives finished channels back. A channel's state is split between sound_channels and the matching
// flag in sound_channel_free, so the two change together. sound_enabled gates the OpenAL calls:
// without it, playing hands out a spare record and loading returns false.
bool sound_enabled = false;
sound_source sound_channels[sound_channel_count];
uint8_t sound_channel_free[sound_channel_count];

sound_wav sound_footstep1, sound_footstep2, sound_footstep3, sound_footstep4;
sound_wav sound_wade1, sound_wade2, sound_wade3, sound_wade4;
sound_wav sound_jump, sound_land, sound_waterjump, sound_waterland;
sound_wav sound_explode, sound_waterexplode, sound_grenadebounce, sound_pin;
sound_wav sound_fallhurt, sound_pickup, sound_horn;
sound_wav sound_semishoot, sound_semireload, sound_smgshoot, sound_smgreload;
sound_wav sound_shotgunshoot, sound_shotgunreload, sound_cock;
sound_wav sound_hitground, sound_hitplayer, sound_build, sound_woosh, sound_whack;
sound_wav sound_death, sound_beep1, sound_beep2, sound_switch, sound_empty;
sound_wav sound_intro, sound_debris, sound_bounce, sound_impact;

namespace {

// OpenAL works in these units per block; distances handed to it are scaled alike, so
// the fade still happens over the same number of blocks.
constexpr float world_to_audio = 0.6f;
// A positional sound farther than this horizontally from the camera is not played.
constexpr float cull_distance_squared = 128.0f * 128.0f;
// In blocks, like the max_distance column. The linear model gives gain 1 - (d - reference) / (max
// - reference): for a maximum of 32, a sound 16 blocks away plays at 1 - 15.9 / 31.9, about 0.5.
constexpr float reference_distance = 0.1f;

// One row of the table: the record to fill, its file, and the distance in blocks at which a
// positional sound has faded to nothing.
struct SoundFile {
    sound_wav* record;
    const char* path;
    float max_distance;
};

// Drives loading, closing and sound_find. Paths must begin with "wav/" and end with a
// four-character extension, because sound_find cuts four characters off both ends. A maximum of
// 1024 means hardly any fade before the cull: at 128 blocks the gain is still about 0.87.
constexpr std::array sound_files = {
    SoundFile{&sound_footstep1, "wav/footstep1.wav", 32},
    SoundFile{&sound_footstep2, "wav/footstep2.wav", 32},
    SoundFile{&sound_footstep3, "wav/footstep3.wav", 32},
    SoundFile{&sound_footstep4, "wav/footstep4.wav", 32},
    SoundFile{&sound_wade1, "wav/wade1.wav", 32},
    SoundFile{&sound_wade2, "wav/wade2.wav", 32},
    SoundFile{&sound_wade3, "wav/wade3.wav", 32},
    SoundFile{&sound_wade4, "wav/wade4.wav", 32},
    SoundFile{&sound_jump, "wav/jump.wav", 32},
    SoundFile{&sound_land, "wav/land.wav", 32},
    SoundFile{&sound_waterjump, "wav/waterjump.wav", 32},
    SoundFile{&sound_waterland, "wav/waterland.wav", 32},
    SoundFile{&sound_explode, "wav/explode.wav", 53},
    SoundFile{&sound_waterexplode, "wav/waterexplode.wav", 53},
    SoundFile{&sound_grenadebounce, "wav/grenadebounce.wav", 48},
    SoundFile{&sound_pin, "wav/pin.wav", 48},
    SoundFile{&sound_fallhurt, "wav/fallhurt.wav", 32},
    SoundFile{&sound_pickup, "wav/pickup.wav", 1024},
    SoundFile{&sound_horn, "wav/horn.wav", 1024},
    SoundFile{&sound_semishoot, "wav/semishoot.wav", 96},
    SoundFile{&sound_semireload, "wav/semireload.wav", 16},
    SoundFile{&sound_smgshoot, "wav/smgshoot.wav", 96},
    SoundFile{&sound_smgreload, "wav/smgreload.wav", 16},
    SoundFile{&sound_shotgunshoot, "wav/shotgunshoot.wav", 96},
    SoundFile{&sound_shotgunreload, "wav/shotgunreload.wav", 16},
    SoundFile{&sound_cock, "wav/cock.wav", 16},
    SoundFile{&sound_hitground, "wav/hitground.wav", 32},
    SoundFile{&sound_hitplayer, "wav/hitplayer.wav", 32},
    SoundFile{&sound_build, "wav/build.wav", 32},
    SoundFile{&sound_woosh, "wav/woosh.wav", 32},
    SoundFile{&sound_whack, "wav/whack.wav", 32},
    SoundFile{&sound_death, "wav/death.wav", 24},
    SoundFile{&sound_beep1, "wav/beep1.wav", 1024},
    SoundFile{&sound_beep2, "wav/beep2.wav", 1024},
    SoundFile{&sound_switch, "wav/switch.wav", 1024},
    SoundFile{&sound_empty, "wav/empty.wav", 1024},
    SoundFile{&sound_intro, "wav/intro.wav", 1024},
    SoundFile{&sound_debris, "wav/debris.wav", 53},
    SoundFile{&sound_bounce, "wav/bounce.wav", 32},
    SoundFile{&sound_impact, "wav/impact.wav", 53},
};
static_assert(sound_files.size() == 40, "every sound of the game has a row");

// Both are null unless sound_init succeeded; a half-finished opening is undone and the pointers
// reset.
ALCdevice* device = nullptr;
ALCcontext* context = nullptr;
float master_gain = 0.0f;
// Handed out when nothing plays, so that callers may always write the channel they get.
sound_source spare_channel;

// Resets the record on each call, so an attached_player written by an earlier caller does not
// linger. The record is shared, so its contents last only until the next sound that doesn't play.
// It lies outside sound_channels, and sound_update does not visit it.
sound_source* spare()
{
    spare_channel = {0, 0, 0, -1};
    return &spare_channel;
}

// Deleting a source that is still playing also stops it, which sound_update relies on when a
// player leaves. Source 0 means there is none to delete. The flag is set last, once the record no
// longer names a source.
void channel_release(int index)
{
    sound_source& c = sound_channels[index];
    if (c.openal_source)
        alDeleteSources(1, &c.openal_source);
    c.openal_source = 0;
    c.active = 0;
    c.attached_player = -1;
    sound_channel_free[index] = 1;
}

// Returns the lowest free index, still flagged as free: the caller must clear the flag. When all
// 256 are busy, channel 0 is cut off and reused, whatever its age, so a pointer kept to it from
// earlier then describes a different sound.
int channel_take()
{
    for (int i = 0; i < sound_channel_count; i++)
        if (sound_channel_free[i])
            return i;
    log_warn("Could not find free sound channel!");
    if (sound_channels[0].openal_source)
        alSourceStop(sound_channels[0].openal_source);
    channel_release(0);
    return 0;
}

} // namespace

// The gain is remembered without a device too, so sound_master_gain still reports what was set.
void sound_volume(float gain)
{
    master_gain = gain;
    if (sound_enabled)
        alListenerf(AL_GAIN, gain);
}

float sound_master_gain() { return master_gain; }

bool sound_load(sound_wav* record, const char* path, float reference, float max_distance)
{
    // Cleared before the first early return, so a failed load leaves a record that
    // sound_create_moving refuses to play.
    record->openal_buffer = 0;
    record->reference_distance = reference;
    record->max_distance = max_distance;
    if (!sound_enabled)
        return false;
    // Zeroed because libsndfile requires the format field to be 0 when opening a file for reading.
    SF_INFO info{};
    // A file that cannot be read or decoded costs that one sound, not the game: one error
    // line names it and the record stays silent.
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (!file) {
        log_error("Could not load sound %s: %s", path, sf_strerror(nullptr));
        return false;
    }
    // The upper bound of 67,108,864 frames keeps the mono data at 134,217,728 bytes or less, which
    // fits the signed byte count passed to alBufferData.
    if (info.channels < 1 || info.frames <= 0 || info.samplerate <= 0 || info.frames > (1 << 26)) {
        log_error("Could not load sound %s: %d channels, %lld frames at %d Hz", path, info.channels,
                  static_cast<long long>(info.frames), info.samplerate);
        sf_close(file);
        return false;
    }
    std::vector<int16_t> samples(static_cast<size_t>(info.frames) * info.channels);
    // Counts frames, not single samples, and may return fewer than the header promised. The mono
    // buffer is sized from this result, so a truncated file plays as far as it was decoded.
    sf_count_t frames = sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    if (frames <= 0) {
        log_error("Could not load sound %s: no samples decoded", path);
        return false;
    }
    // Mono: the mean of the channels of each frame, truncated toward zero.
    std::vector<int16_t> mono(static_cast<size_t>(frames));
    for (sf_count_t i = 0; i < frames; i++) {
        // Summed as int because 16 bits would overflow: 30000 + 30000 is 60000, whose mean 30000
        // fits again. Channels -3 and 0 give -3 / 2 = -1.
        int sum = 0;
        for (int c = 0; c < info.channels; c++)
            sum += samples[static_cast<size_t>(i) * info.channels + c];
        mono[static_cast<size_t>(i)] = static_cast<int16_t>(sum / info.channels);
    }
    // Discards an older error, so that the check below speaks for these two calls alone.
    alGetError();
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    // OpenAL copies the samples, so the vector may go out of scope afterwards. The size is in
    // bytes, not samples.
    alBufferData(buffer, AL_FORMAT_MONO16, mono.data(), static_cast<ALsizei>(mono.size() * sizeof(int16_t)),
                 info.samplerate);
    if (alGetError() != AL_NO_ERROR) {
        log_error("Could not load sound %s: the audio device refused its buffer", path);
        if (buffer)
            alDeleteBuffers(1, &buffer);
        return false;
    }
    record->openal_buffer = buffer;
    return true;
}

void sound_init(const char* folder)
{
    // Set before the device is tried, so the volume displays are right even when there is no
    // sound. A setting of 5 gives 0.5.
    master_gain = float(settings.volume) * 0.1f;
    device = alcOpenDevice(nullptr);
    if (!device) {
        log_warn("Could not open sound device!");
        sound_enabled = false;
        return;
    }
    context = alcCreateContext(device, nullptr);
    // The al* calls act on the current context, so this has to succeed before the distance model,
    // the gain or a buffer is set.
    if (!context || !alcMakeContextCurrent(context)) {
        log_warn("Could not enter sound device context!");
        if (context)
            alcDestroyContext(context);
        alcCloseDevice(device);
        context = nullptr;
        device = nullptr;
        sound_enabled = false;
        return;
    }
    // Must come before the loading loop: sound_load returns at once while this is false.
    sound_enabled = true;
    alDistanceModel(AL_LINEAR_DISTANCE_CLAMPED);
    alListenerf(AL_GAIN, master_gain);
    // A folder "data" gives "data/wav/jump.wav"; null or "" leaves "wav/jump.wav".
    std::string prefix = folder && *folder ? std::string(folder) + "/" : std::string();
    for (const SoundFile& f : sound_files)
        sound_load(f.record, (prefix + f.path).c_str(), reference_distance, f.max_distance);
    for (int i = 0; i < sound_channel_count; i++) {
        // The owner is -1 and not 0, because 0 is a valid player slot.
        sound_channels[i] = {0, 0, 0, -1};
        sound_channel_free[i] = 1;
    }
}

void sound_close()
{
    if (sound_enabled) {
        for (int i = 0; i < sound_channel_count; i++)
            if (!sound_channel_free[i])
                channel_release(i);
        // Buffers go after the sources: OpenAL refuses to delete a buffer that a source still
        // uses.
        for (const SoundFile& f : sound_files)
            if (f.record->openal_buffer)
                alDeleteBuffers(1, &f.record->openal_buffer);
        // The context is detached before it is destroyed, and destroyed before its device is
        // closed.
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
        alcCloseDevice(device);
    }
    for (const SoundFile& f : sound_files)
        f.record->openal_buffer = 0;
    for (int i = 0; i < sound_channel_count; i++) {
        sound_channels[i] = {0, 0, 0, -1};
        sound_channel_free[i] = 1;
    }
    context = nullptr;
    device = nullptr;
    sound_enabled = false;
}

// Returns a pointer into the channel array, which will describe another sound once the channel is
// reused. Refusals (no device, record not loaded, too far away, no source to be had) return the
// spare record, so the result is not null.
sound_source* sound_create_moving(sound_source* handle, bool local, sound_wav* record, float x, float y,
                                  float z, float vx, float vy, float vz)
{
    if (!sound_enabled || !record || !record->openal_buffer)
        return spare();
    if (!local) {
        float dx = x - camera_x, dz = z - camera_z;
        // Height is ignored: dx 100 and dz 80 give 16400, over the limit of 16384, at whatever y.
        // Written as a negated <= so that a NaN coordinate is refused as well.
        if (!(dx * dx + dz * dz <= cull_distance_squared))
            return spare();
    }
    int index = channel_take();
    sound_source& c = sound_channels[index];
    sound_channel_free[index] = 0;
    c.attached_player = -1;
    c.active = 1;
    c.local = local ? 1 : 0;
    c.openal_source = 0;
    alGetError();
    alGenSources(1, &c.openal_source);
    // A device may offer fewer sources than there are channels. The id is zeroed first so that
    // channel_release does not delete a source that was not created.
    if (alGetError() != AL_NO_ERROR) {
        c.openal_source = 0;
        channel_release(index);
        return spare();
    }
    ALuint s = c.openal_source;
    alSourcef(s, AL_PITCH, 1.0f);
    alSourcef(s, AL_GAIN, 1.0f);
    if (local) {
        // Placed at the origin relative to the listener, the source has distance 0 and thus full
        // gain wherever the camera is; x, y, z and the velocity are ignored.
        alSourcef(s, AL_REFERENCE_DISTANCE, 0.0f);
        alSourcef(s, AL_MAX_DISTANCE, 2048.0f);
        alSource3f(s, AL_POSITION, 0.0f, 0.0f, 0.0f);
        alSource3f(s, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
        alSourcei(s, AL_SOURCE_RELATIVE, AL_TRUE);
    } else {
        // Distances and positions take the same factor, so it cancels in the fade: a maximum of 32
        // blocks becomes 19.2 and a source 16 blocks away stands at 9.6, still halfway.
        alSourcef(s, AL_REFERENCE_DISTANCE, record->reference_distance * world_to_audio);
        alSourcef(s, AL_MAX_DISTANCE, record->max_distance * world_to_audio);
        alSource3f(s, AL_POSITION, x * world_to_audio, y * world_to_audio, z * world_to_audio);
        alSource3f(s, AL_VELOCITY, vx * world_to_audio, vy * world_to_audio, vz * world_to_audio);
        alSourcei(s, AL_SOURCE_RELATIVE, AL_FALSE);
    }
    alSourcei(s, AL_LOOPING, AL_FALSE);
    alSourcei(s, AL_BUFFER, static_cast<ALint>(record->openal_buffer));
    alSourcePlay(s);
    // A snapshot: an attached_player set later on the returned channel does not reach this copy.
    if (handle)
        *handle = c;
    return &c;
}

sound_source* sound_create(sound_source* handle, bool local, sound_wav* record, float x, float y, float z)
{
    return sound_create_moving(handle, local, record, x, y, z, 0.0f, 0.0f, 0.0f);
}

// Finished sounds are reclaimed first, then attached ones are moved. A positional sound without an
// owner stays where it was created.
void sound_update()
{
    if (!sound_enabled)
        return;
    alListener3f(AL_POSITION, camera_x * world_to_audio, camera_y * world_to_audio, camera_z * world_to_audio);
    alListener3f(AL_VELOCITY, camera_velocity.x * world_to_audio, camera_velocity.y * world_to_audio,
                 camera_velocity.z * world_to_audio);
    // The first three values are the view direction, the last three the up vector. Pitch is
    // measured from straight up: pitch 0 looks along (0, 1, 0), and yaw 0 with pitch pi/2 looks
    // along (0, 0, 1).
    float orientation[6] = {
        std::sin(camera_yaw) * std::sin(camera_pitch), std::cos(camera_pitch),
        std::cos(camera_yaw) * std::sin(camera_pitch), 0.0f, 1.0f, 0.0f,
    };
    alListenerfv(AL_ORIENTATION, orientation);
    for (int i = 0; i < sound_channel_count; i++) {
        if (sound_channel_free[i])
            continue;
        sound_source& c = sound_channels[i];
        // Starts as stopped, so a query that writes nothing frees the channel instead of keeping
        // it busy.
        ALint state = AL_STOPPED;
        alGetSourcei(c.openal_source, AL_SOURCE_STATE, &state);
        if (state == AL_STOPPED) {
            channel_release(i);
            continue;
        }
        // Also keeps an owner number outside the player table from being used as an index.
        if (c.attached_player < 0 || c.attached_player >= player_slots)
            continue;
        const PlayerRecord& p = player_table[c.attached_player];
        // Checked before the local test, so a departed owner's sound ends in both modes.
        if (!p.connected) {
            channel_release(i);
            continue;
        }
        // A local source is positioned relative to the listener; world coordinates would carry it
        // far away from it.
        if (!c.local) {
            alSource3f(c.openal_source, AL_POSITION, p.pos.x * world_to_audio, p.pos.y * world_to_audio,
                       p.pos.z * world_to_audio);
            alSource3f(c.openal_source, AL_VELOCITY, p.velocity.x * world_to_audio,
                       p.velocity.y * world_to_audio, p.velocity.z * world_to_audio);
        }
    }
}

void sound_player(PlayerSound sound, float x, float y, float z, bool local, int owner)
{
    // Indexed by the PlayerSound value, so the order here must follow that enum.
    static sound_wav* const records[player_sound_count] = {
        &sound_jump, &sound_waterjump, &sound_land, &sound_waterland, &sound_fallhurt,
        &sound_footstep1, &sound_footstep2, &sound_footstep3, &sound_footstep4,
        &sound_wade1, &sound_wade2, &sound_wade3, &sound_wade4,
    };
    if (sound >= player_sound_count)
        return;
    sound_source* channel = sound_create(nullptr, local, records[sound], x, y, z);
    // The channel can be written without a null check, because a sound that does not play yields
    // the spare record. An owner out of range leaves the sound where it started.
    if (owner >= 0 && owner < player_slots)
        channel->attached_player = owner;
}

// Accepts "wav/beep1.wav", "beep1.wav" and "beep1", matching case.
sound_wav* sound_find(const char* name)
{
    if (!name)
        return nullptr;
    for (const SoundFile& f : sound_files) {
        const char* base = f.path + 4; // past "wav/"
        // "beep1.wav" has 9 characters, so the stem is 5. Comparing lengths as well stops "beep10"
        // from matching on its first five characters.
        size_t stem = std::strlen(base) - 4; // without ".wav"
        if (std::strcmp(name, f.path) == 0 || std::strcmp(name, base) == 0
            || (std::strlen(name) == stem && std::strncmp(name, base, stem) == 0))
            return f.record;
    }
    return nullptr;
}
