// The sound module against OpenAL Soft's wave backend, which writes what it mixes to a
// file: what is played, when, on which side, how loud, and what is not played at all.
#include "camera.h"
#include "config.h"
#include "log.h"
#include "log_capture.h"
#include "player.h"
#include "sound.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <AL/al.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// Rate the backend mixes and writes at, so the tests turn durations into frame counts with it:
// out_rate / 5 is 8820 frames, or 0.2 s.
constexpr int out_rate = 44100;
constexpr int tone_rate = 44100;

// Every file the game loads, written out here on its own.
const char* const wav_names[] = {
    "footstep1", "footstep2", "footstep3", "footstep4", "wade1", "wade2", "wade3", "wade4",
    "jump", "land", "waterjump", "waterland", "explode", "waterexplode", "grenadebounce", "pin",
    "fallhurt", "pickup", "horn", "semishoot", "semireload", "smgshoot", "smgreload",
    "shotgunshoot", "shotgunreload", "cock", "hitground", "hitplayer", "build", "woosh", "whack",
    "death", "beep1", "beep2", "switch", "empty", "intro", "debris", "bounce", "impact",
};

// Puts the same sine in each channel, at a peak of 12000 out of 32767. That is about 0.37 of full
// scale, or an RMS near 0.26, which leaves room above the 0.1 that a local sound is expected to
// pass. The assertion leaves only this function, so a caller carries on after a failed open.
void write_tone(const std::string& path, float seconds, int channels)
{
    SF_INFO info{};
    info.samplerate = tone_rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path;
    int frames = int(seconds * tone_rate);
    std::vector<short> data(size_t(frames) * channels);
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++)
            data[size_t(i) * channels + c] = short(12000 * std::sin(2 * M_PI * 440.0 * i / tone_rate));
    sf_writef_short(f, data.data(), frames);
    sf_close(f);
}

// One folder per process: the backend's configuration, its output file and a "wav/" of
// short 440 Hz tones (the horn lasts 0.8 s, the rest 0.15 s).
struct Folder {
    std::string path;
    pid_t owner = getpid(); // a forked child of another test exits without removing it
    // If the temporary directory cannot be made, path stays empty: the destructor then removes
    // nothing, and SetUp fails each sound test instead of writing elsewhere.
    Folder()
    {
        char pattern[] = "/tmp/korvane_sound_XXXXXX";
        if (!mkdtemp(pattern))
            return;
        path = pattern;
        std::filesystem::create_directory(path + "/wav");
        FILE* conf = fopen((path + "/alsoft.conf").c_str(), "w");
        // The 16-bit stereo output fixed here is what frames_written() relies on for its 4 bytes
        // per frame, and out_rate must match the frequency for the tests' durations to hold.
        // Turning HRTF off keeps left and right a plain matter of level, which the side checks
        // compare.
        fprintf(conf,
                "[general]\ndrivers = wave\nsample-type = int16\nchannels = stereo\nfrequency = %d\n"
                "hrtf = false\nstereo-mode = speakers\ndither = false\n[wave]\nfile = %s/out.wav\n",
                out_rate, path.c_str());
        fclose(conf);
        // OpenAL reads its configuration once, at its first use in the process.
        setenv("ALSOFT_CONF", (path + "/alsoft.conf").c_str(), 1);
        // This variable would take precedence over the drivers line of the configuration and could
        // select a real device.
        unsetenv("ALSOFT_DRIVERS");
    }
    ~Folder()
    {
        if (!path.empty() && getpid() == owner)
            std::filesystem::remove_all(path);
    }
    std::string out() const { return path + "/out.wav"; }
};

// Made before main, so that whichever test of the process first touches OpenAL finds the
// wave backend's configuration.
Folder wave_folder;
Folder& folder() { return wave_folder; }


// Frames the backend has written so far (the header is 44 bytes of a 16-bit stereo file).
long frames_written()
{
    // Progress is read from the file's size, since the header is only completed when the device
    // closes. For example, 8236 bytes are 44 of header plus 8192 of samples, so 2048 frames. A
    // file that is absent or still shorter than its header counts as 0.
    struct stat st;
    if (stat(folder().out().c_str(), &st) != 0 || st.st_size < 44)
        return 0;
    return (st.st_size - 44) / 4;
}

// Polls every 5 ms. The condition is tested before the deadline, so one that already holds returns
// true without sleeping, and one that turns true during the last sleep still counts.
bool wait_for(const std::function<bool()>& done, double seconds = 10)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Waits until the backend has mixed a further count frames.
void wait_frames(long count)
{
    // The target is relative to what is already in the file, so the wait follows the mixer's real
    // progress rather than the wall clock. On a timeout the assertion records a failure but leaves
    // only this helper.
    long start = frames_written();
    ASSERT_TRUE(wait_for([&] { return frames_written() >= start + count; }));
}

// Runs the per-frame update until no channel is in use any more.
void wait_all_stopped()
{
    // The update is part of the condition, so it runs on each poll: a channel whose sound has
    // ended is noticed there, and the flag reads 1 once the channel is free.
    ASSERT_TRUE(wait_for([] {
        sound_update();
        for (int i = 0; i < sound_channel_count; i++)
            if (!sound_channel_free[i])
                return false;
        return true;
    }));
}

struct Stereo {
    std::vector<float> left, right;
    // The range is clipped to the samples that exist. An empty range gives 0, which would satisfy
    // a check for silence, so a test that expects silence near the end of the recording should
    // first make sure the recording is long enough.
    float rms(const std::vector<float>& s, long from, long to) const
    {
        double sum = 0;
        long n = 0;
        for (long i = std::max(0L, from); i < std::min<long>(to, long(s.size())); i++, n++)
            sum += double(s[size_t(i)]) * s[size_t(i)];
        return n ? float(std::sqrt(sum / n)) : 0.0f;
    }
    float left_rms(long from, long to) const { return rms(left, from, to); }
    float right_rms(long from, long to) const { return rms(right, from, to); }
    // First frame from `from` on whose sample passes the level on either side, or -1.
    long onset(long from, float level = 0.01f) const
    {
        // Starting a search at a frame noted before a sound was played skips everything earlier.
        // The default level of 0.01 is about 328 steps of a 16-bit sample.
        for (long i = std::max(0L, from); i < long(left.size()); i++)
            if (std::fabs(left[size_t(i)]) > level || std::fabs(right[size_t(i)]) > level)
                return i;
        return -1;
    }
};

// Call it after sound_close(), when the header holds the final length. If the file cannot be
// opened or is not stereo, the result is empty, so onset() gives -1 and the tests' checks for a
// found sound fail. Samples come back scaled to between -1 and 1.
Stereo read_output()
{
    Stereo s;
    SF_INFO info{};
    SNDFILE* f = sf_open(folder().out().c_str(), SFM_READ, &info);
    if (!f)
        return s;
    std::vector<float> data(size_t(info.frames) * info.channels);
    sf_readf_float(f, data.data(), info.frames);
    sf_close(f);
    if (info.channels != 2)
        return s;
    for (sf_count_t i = 0; i < info.frames; i++) {
        s.left.push_back(data[size_t(i) * 2]);
        s.right.push_back(data[size_t(i) * 2 + 1]);
    }
    return s;
}

class SoundWave : public ::testing::Test {
protected:
    // The tones are written afresh for each test because some tests delete, damage or replace
    // them. Camera, volume and player table are globals shared with the rest of the process, so
    // they are set here too. The device is not opened yet: a test can still change files or
    // settings before calling open().
    void SetUp() override
    {
        ASSERT_FALSE(folder().path.empty());
        for (const char* name : wav_names)
            write_tone(folder().path + "/wav/" + name + ".wav", std::string(name) == "horn" ? 0.8f : 0.15f, 1);
        settings.volume = 10;
        camera_x = 256, camera_y = 32, camera_z = 256;
        camera_yaw = 0, camera_pitch = 1.5707964f; // level, looking along +z
        camera_velocity = {0, 0, 0};
        for (auto& p : player_table)
            p.connected = 0;
    }
    void TearDown() override
    {
        // A test that ended in finish() has closed the module already, so sound_close() has to
        // accept a second call. Tests that never call finish(), or that stop at a failed
        // assertion, are closed here.
        sound_close();
        settings.volume = 0;
    }
    // Loads the sounds from the folder's "wav/" and applies the current settings, so changes to
    // either must come first. Waiting for 2048 frames shows that the backend is really writing
    // before a test starts to note frame positions.
    void open()
    {
        sound_init(folder().path.c_str());
        ASSERT_TRUE(sound_enabled) << "the wave backend did not open";
        sound_update();
        wait_frames(2048);
    }
    // Closes the device, which completes the output file, and reads it.
    Stereo finish()
    {
        sound_close();
        return read_output();
    }
    // A sound that is not played yields a pointer to a spare outside the pool rather than null, so
    // callers may write to the result without checking. This tells the two apart.
    static bool in_pool(const sound_source* c)
    {
        return c >= sound_channels && c < sound_channels + sound_channel_count;
    }
};

TEST_F(SoundWave, LocalSoundIsHeardWhenPlayedAndNotBefore)
{
    open();
    // Records 0.2 s of silence first, so that a sound heard too early would show up as an onset
    // below the count taken just before the call.
    wait_frames(out_rate / 5);
    long before = frames_written();
    sound_source handle{};
    sound_source* c = sound_create(&handle, true, &sound_beep1, 0, 0, 0);
    long after = frames_written();
    ASSERT_TRUE(in_pool(c));
    EXPECT_EQ(handle.openal_source, c->openal_source);
    EXPECT_EQ(c->local, 1);
    wait_all_stopped();
    Stereo out = finish();
    long onset = out.onset(0);
    ASSERT_GE(onset, 0) << "nothing was heard";
    EXPECT_GE(onset, before);
    // The backend mixes ahead by at most a few periods of its own.
    EXPECT_LE(onset, after + 8192);
    // 0.15 s of tone, then silence again.
    long end = onset + out_rate * 15 / 100;
    // The tone is 6615 frames long. The loud window ends 512 frames before its end and the silent
    // one starts 1024 after it, so the exact frame where the tone stops does not decide the
    // result.
    EXPECT_GT(out.left_rms(onset, end - 512), 0.1f);
    EXPECT_LT(out.left_rms(end + 1024, long(out.left.size())), 0.001f);
}

TEST_F(SoundWave, PositionalSoundIsLouderOnItsSide)
{
    // Looking along +z with y up, +x is on the left; looking along +x, +z is on the right.
    const struct { float yaw; float dx, dz; bool left_louder; } cases[] = {
        {0.0f, 4, 0, true},
        {0.0f, -4, 0, false},
        {1.5707964f, 0, 4, false},
        {1.5707964f, 0, -4, true},
    };
    open();
    std::vector<long> starts;
    for (auto& c : cases) {
        camera_yaw = c.yaw;
        // The new yaw has to reach the listener before the sound is created, or the case would be
        // heard with the previous orientation.
        sound_update();
        starts.push_back(frames_written());
        ASSERT_TRUE(in_pool(sound_create(nullptr, false, &sound_beep2, camera_x + c.dx, camera_y, camera_z + c.dz)));
        wait_all_stopped();
        // Leaves about 93 ms after each tone, so that the search from the next start does not pick
        // up the end of this one.
        wait_frames(4096);
    }
    Stereo out = finish();
    for (size_t i = 0; i < starts.size(); i++) {
        SCOPED_TRACE(i);
        long onset = out.onset(starts[i]);
        ASSERT_GE(onset, 0);
        // Measures 4410 frames, which lie well inside the 6615 of the tone, so the silence after
        // it does not dilute either side.
        float l = out.left_rms(onset, onset + out_rate / 10), r = out.right_rms(onset, onset + out_rate / 10);
        if (cases[i].left_louder)
            EXPECT_GT(l, 1.5f * r) << l << " " << r;
        else
            EXPECT_GT(r, 1.5f * l) << l << " " << r;
    }
}

TEST_F(SoundWave, NothingPlaysBeyond128BlocksHorizontally)
{
    open();
    // The horn carries 1024 blocks: only the cut-off can silence it.
    sound_source* far = sound_create(nullptr, false, &sound_horn, camera_x + 130, camera_y, camera_z);
    EXPECT_FALSE(in_pool(far));
    far->attached_player = 7; // the spare takes writes
    // Each axis is under 128 on its own, so this fails if the limit is tested per axis instead of
    // on the horizontal distance.
    sound_source* diagonal = sound_create(nullptr, false, &sound_horn, camera_x + 92, camera_y, camera_z + 92);
    EXPECT_FALSE(in_pool(diagonal)) << "130.1 blocks away along the diagonal";
    for (int i = 0; i < sound_channel_count; i++)
        EXPECT_EQ(sound_channel_free[i], 1);
    sound_update();
    wait_frames(out_rate / 5);
    long near_start = frames_written();
    // Vertical distance does not count toward the cut-off.
    sound_source* high = sound_create(nullptr, false, &sound_horn, camera_x + 120, camera_y + 100, camera_z);
    // The straight-line distance is about 156 blocks, but the horizontal part is only 120.
    EXPECT_TRUE(in_pool(high));
    wait_all_stopped();
    Stereo out = finish();
    // Equal onsets mean that nothing passed the level before near_start. Two results of -1 would
    // be equal as well, so the next check is needed to show that the horn was heard.
    EXPECT_EQ(out.onset(0), out.onset(near_start)) << "something played before the near horn";
    EXPECT_GE(out.onset(near_start), 0) << "the horn 120 blocks away and 100 above was not heard";
}

TEST_F(SoundWave, VolumeZeroIsSilentAndRaisingItIsHeard)
{
    // Replaces the 10 from SetUp and must come before open(), so that the module starts at zero
    // gain.
    settings.volume = 0;
    open();
    EXPECT_FLOAT_EQ(sound_master_gain(), 0.0f);
    sound_create(nullptr, true, &sound_beep1, 0, 0, 0);
    sound_create(nullptr, false, &sound_build, camera_x + 1, camera_y, camera_z);
    wait_all_stopped();
    long raised = frames_written();
    sound_volume(0.5f);
    EXPECT_FLOAT_EQ(sound_master_gain(), 0.5f);
    sound_create(nullptr, true, &sound_beep1, 0, 0, 0);
    wait_all_stopped();
    Stereo out = finish();
    // The level of 0.0001 is about 3 steps of a 16-bit sample, a hundred times stricter than the
    // default, so even a faint leak at volume 0 is caught.
    EXPECT_EQ(out.onset(0, 0.0001f), out.onset(raised, 0.0001f)) << "heard at volume 0";
    EXPECT_GE(out.onset(raised), 0) << "not heard at volume 5";
}

TEST_F(SoundWave, SoundFollowsItsPlayerAndStopsWhenTheyLeave)
{
    open();
    PlayerRecord& p = player_table[5];
    p.connected = 1;
    p.pos = {camera_x + 4, camera_y, camera_z}; // on the left
    p.velocity = {0, 0, 0};
    long start = frames_written();
    sound_source* c = sound_create(nullptr, false, &sound_horn, p.pos.x, p.pos.y, p.pos.z);
    ASSERT_TRUE(in_pool(c));
    // The sound is tied to its player after creation, through the returned channel. From then on
    // sound_update() takes the position from the player table and gives up the channel once that
    // player is no longer connected.
    c->attached_player = 5;
    wait_frames(out_rate / 5);
    p.pos = {camera_x - 4, camera_y, camera_z}; // to the right
    sound_update();
    long moved = frames_written();
    wait_frames(out_rate / 5);
    p.connected = 0;
    sound_update();
    long left_game = frames_written();
    EXPECT_EQ(sound_channel_free[c - sound_channels], 1) << "the channel outlived its player";
    wait_frames(out_rate / 5);
    Stereo out = finish();
    long onset = out.onset(start);
    ASSERT_GE(onset, 0);
    ASSERT_LT(onset, moved);
    EXPECT_GT(out.left_rms(onset, moved), 1.5f * out.right_rms(onset, moved));
    // Skips about 93 ms after the move, for audio mixed before the update and the change from one
    // side to the other. Of the 8820 frames waited for, roughly 4700 remain to measure.
    long settled = moved + 4096;
    ASSERT_LT(settled, left_game);
    EXPECT_GT(out.right_rms(settled, left_game), 1.5f * out.left_rms(settled, left_game));
    // The horn had about 0.4 s left when its player went.
    long cut = left_game + 4096;
    // Without this, a recording that ended too early would give an RMS of 0 and pass as silence.
    ASSERT_GT(long(out.left.size()), cut + out_rate / 20);
    EXPECT_LT(out.left_rms(cut, cut + out_rate / 20) + out.right_rms(cut, cut + out_rate / 20), 0.001f);
}

// Rising zero crossings of the left channel from `from` for `count` frames, interpolated
// between samples: the tone's frequency in Hz.
double frequency(const Stereo& s, long from, long count)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (long i = from + 1; i < from + count && i < long(s.left.size()); i++) {
        float a = s.left[size_t(i - 1)], b = s.left[size_t(i)];
        if (a < 0 && b >= 0) {
            double at = double(i - 1) + double(a) / double(a - b);
            if (first < 0)
                first = at;
            last = at;
            crossings++;
        }
    }
    return crossings > 1 ? (crossings - 1) * out_rate / (last - first) : 0;
}

// Velocities go to OpenAL scaled by 0.6 like positions, and it takes them as units per
// second against a speed of sound of 343.3: a horn of 440 Hz 4 blocks ahead whose source
// or listener closes in at 3 blocks per tick (1.8 units) is heard at 440 x 343.3 / 341.5
// = 442.32 Hz or 440 x 345.1 / 343.3 = 442.31 Hz, one going away at 440 x 343.3 / 345.1
// = 437.71 Hz (unscaled velocities would give 443.88 and 436.20 Hz).
TEST_F(SoundWave, DopplerShiftOfTheScaledVelocities)
{
    const struct { const char* what; Vec3 source, listener; double hz; } cases[] = {
        {"still", {0, 0, 0}, {0, 0, 0}, 440.0},
        {"the source coming closer", {0, 0, -3}, {0, 0, 0}, 442.32},
        {"the listener coming closer", {0, 0, 0}, {0, 0, 3}, 442.31},
        {"the source going away", {0, 0, 3}, {0, 0, 0}, 437.71},
    };
    open();
    std::vector<long> starts;
    for (auto& c : cases) {
        camera_velocity = c.listener;
        sound_update();
        starts.push_back(frames_written());
        ASSERT_TRUE(in_pool(sound_create_moving(nullptr, false, &sound_horn, camera_x, camera_y, camera_z + 4,
                                                c.source.x, c.source.y, c.source.z)));
        wait_all_stopped();
        wait_frames(4096);
    }
    Stereo out = finish();
    for (size_t i = 0; i < starts.size(); i++) {
        SCOPED_TRACE(cases[i].what);
        long onset = out.onset(starts[i]);
        ASSERT_GE(onset, 0);
        // Half a second of the tone after its first tenth.
        EXPECT_NEAR(frequency(out, onset + out_rate / 10, out_rate / 2), cases[i].hz, 0.3);
    }
}

TEST_F(SoundWave, MissingAndDamagedFilesAreSilentAndTheRestPlay)
{
    // The files are spoiled between SetUp and open(), because they are read when the module
    // starts.
    std::filesystem::remove(folder().path + "/wav/pin.wav");
    FILE* f = fopen((folder().path + "/wav/death.wav").c_str(), "wb");
    fputs("RIFF\x10\0\0\0WAVEjunk", f);
    fclose(f);
    // Capturing has to begin before open(), since the load failures are logged there.
    LogCapture log;
    open();
    std::string text = log.text();
    EXPECT_NE(text.find("Could not load sound " + folder().path + "/wav/pin.wav"), std::string::npos) << text;
    EXPECT_NE(text.find("Could not load sound " + folder().path + "/wav/death.wav"), std::string::npos) << text;
    EXPECT_FALSE(in_pool(sound_create(nullptr, true, &sound_pin, 0, 0, 0)));
    EXPECT_FALSE(in_pool(sound_create(nullptr, true, &sound_death, 0, 0, 0)));
    long start = frames_written();
    EXPECT_TRUE(in_pool(sound_create(nullptr, true, &sound_empty, 0, 0, 0)));
    wait_all_stopped();
    Stereo out = finish();
    // Searching from frame 0 also covers the two refused sounds: had either been heard, the onset
    // would come before start.
    EXPECT_GE(out.onset(0), start);
}

TEST_F(SoundWave, EveryFileLoadsAndStereoBecomesMono)
{
    // Replaces the mono tone with 1000 stereo frames. Mixed down to 16-bit mono they take 1000 * 2
    // = 2000 bytes, where stereo would take 4000.
    write_tone(folder().path + "/wav/pickup.wav", 1000.0f / tone_rate, 2);
    open();
    for (const char* name : wav_names) {
        SCOPED_TRACE(name);
        sound_wav* w = sound_find(name);
        ASSERT_NE(w, nullptr);
        // A lookup accepts the bare name and the path form, and both must lead to the same record.
        EXPECT_EQ(sound_find((std::string("wav/") + name + ".wav").c_str()), w);
        EXPECT_NE(w->openal_buffer, 0u);
    }
    EXPECT_EQ(sound_find("nothing"), nullptr);
    ALint channels = 0, bits = 0, size = 0;
    alGetBufferi(sound_pickup.openal_buffer, AL_CHANNELS, &channels);
    alGetBufferi(sound_pickup.openal_buffer, AL_BITS, &bits);
    alGetBufferi(sound_pickup.openal_buffer, AL_SIZE, &size);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(size, 2000) << "1000 frames of 16-bit mono";
    EXPECT_FLOAT_EQ(sound_pickup.max_distance, 1024.0f);
    EXPECT_FLOAT_EQ(sound_death.max_distance, 24.0f);
    EXPECT_FLOAT_EQ(sound_debris.max_distance, 53.0f);
}

TEST_F(SoundWave, FullPoolTakesOverChannelZero)
{
    open();
    // The horn is the longest tone, 0.8 s, and no update runs in this test, so the channels stay
    // taken while the rest are filled.
    for (int i = 0; i < sound_channel_count; i++)
        ASSERT_TRUE(in_pool(sound_create(nullptr, true, &sound_horn, 0, 0, 0)));
    ALuint first = sound_channels[0].openal_source;
    LogCapture log;
    sound_source* c = sound_create(nullptr, true, &sound_beep1, 0, 0, 0);
    EXPECT_EQ(c, &sound_channels[0]);
    EXPECT_NE(log.text().find("Could not find free sound channel!"), std::string::npos);
    // OpenAL may give the new source the number of the deleted one, so a valid old number is a
    // failure only when the channel now holds a different one.
    EXPECT_FALSE(alIsSource(first) && c->openal_source != first) << "the old source was not deleted";
    ALint buffer = 0;
    alGetSourcei(c->openal_source, AL_BUFFER, &buffer);
    EXPECT_EQ(ALuint(buffer), sound_beep1.openal_buffer);
}

TEST_F(SoundWave, MovementSoundsComeFromTheirFiles)
{
    // Steps are numbered from player_sound_step_first: offsets 0 to 3 are the footsteps and 4 to 7
    // the wading sounds. The ends of both runs are checked, where an offset error would show.
    const struct { int sound; sound_wav* record; } cases[] = {
        {player_sound_jump, &sound_jump},         {player_sound_waterjump, &sound_waterjump},
        {player_sound_land, &sound_land},         {player_sound_waterland, &sound_waterland},
        {player_sound_fallhurt, &sound_fallhurt}, {player_sound_step_first, &sound_footstep1},
        {player_sound_step_first + 1, &sound_footstep2}, {player_sound_step_first + 3, &sound_footstep4},
        {player_sound_step_first + 4, &sound_wade1},     {player_sound_step_first + 7, &sound_wade4},
    };
    open();
    int next = 0; // the pool fills from its first channel
    for (auto& c : cases) {
        SCOPED_TRACE(c.sound);
        // Owner -1 is played as a local sound and owner 9 as a positional one, so the ten cases
        // take 20 channels in order. No update may run in this loop: player 9 is not connected, so
        // an update would release the channel.
        for (int owner : {-1, 9}) {
            sound_player(PlayerSound(c.sound), camera_x + 1, camera_y, camera_z, owner < 0, owner);
            ASSERT_EQ(sound_channel_free[next], 0);
            const sound_source& ch = sound_channels[next++];
            ALint buffer = 0;
            alGetSourcei(ch.openal_source, AL_BUFFER, &buffer);
            EXPECT_EQ(ALuint(buffer), c.record->openal_buffer);
            EXPECT_EQ(ch.attached_player, owner);
            EXPECT_EQ(ch.local, owner < 0 ? 1 : 0);
        }
    }
}

TEST(Sound, DisabledModuleDoesNothing)
{
    // This test does not use the fixture, so it closes the module itself in case something earlier
    // in the process left it open.
    sound_close();
    sound_source handle{99, 1, 1, 3};
    sound_source* c = sound_create(&handle, false, &sound_horn, 0, 0, 0);
    c->attached_player = 12;
    EXPECT_TRUE(c < sound_channels || c >= sound_channels + sound_channel_count);
    EXPECT_EQ(handle.openal_source, 99u) << "the handle is written only when a sound plays";
    sound_update();
    sound_player(player_sound_jump, 0, 0, 0, true, 3);
    for (int i = 0; i < sound_channel_count; i++)
        EXPECT_EQ(sound_channel_free[i], 1);
    // The 12 written to the spare above must be gone: each refused sound has to hand the spare out
    // with attached_player back at -1.
    EXPECT_EQ(sound_create(nullptr, true, &sound_horn, 0, 0, 0)->attached_player, -1)
        << "a write to the spare must not reach the next caller";
}

} // namespace
