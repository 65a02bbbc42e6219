// The game's sounds, synthesised: shaped noise for shots, steps and explosions, decaying
// partials for metal, short tones for the interface. 16-bit PCM WAV at 22050 Hz; the
// big ones are stereo, the rest mono.
#include "assets.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace {
// Builds each sound in memory as float samples and saves it as a WAV file. make_sounds walks the
// sound_files table, calls the maker in each row and hands the result to write_wav. A maker starts
// from a silent mono or stereo buffer, which fixes the length, and the add_ functions sum layers
// into it; woosh fills its buffer directly. Gains therefore only set the balance of layers within
// one sound, because write_wav rescales the whole to a common peak. Noise seeds are fixed numbers,
// so a maker gives the same samples on every run.
constexpr int rate = 22050;
constexpr float two_pi = 6.2831853f;

// Samples may go beyond -1 to 1 while layers add up. In a stereo sound both channels must have the
// same length, since write_wav indexes right by the length of left.
struct Sound {
    std::vector<float> left, right; // right empty for mono
};

// A linear congruential generator that relies on unsigned wrap-around. The seed is the first
// state, so equal seeds give equal noise.
struct Noise {
    uint32_t state;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        // Drops the low 8 bits, the least random ones of such a generator, and maps the remaining
        // 24 bits to -1 up to just below 1. A float holds 24 bits exactly.
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
};

// Truncates towards zero: 0.5 s gives 11025 samples, 0.25 s gives 5512.
int samples(float seconds) { return static_cast<int>(seconds * rate); }

// Exponential decay with a short linear attack, both in seconds.
float envelope(float t, float attack, float decay)
{
    // The two branches meet at 1 when t equals attack. One decay time later the level is about
    // 0.37. An attack of 0 skips this branch and so never divides by zero.
    if (t < attack)
        return t / attack;
    return std::exp(-(t - attack) / decay);
}

// Low-passed noise with the given envelope, added to a channel. cutoff in Hz, may sweep
// from cutoff to cutoff_end over the sound.
void add_noise(std::vector<float>& out, float start, float length, float gain, float attack, float decay,
               float cutoff, float cutoff_end, uint32_t seed)
{
    // start and length are in seconds. Samples are added, not assigned, so layers can overlap in
    // any order. Whatever runs past the end of out is dropped, which gunshot relies on for its
    // echo tail.
    Noise noise{seed};
    float low = 0, low2 = 0;
    int first = samples(start), count = samples(length);
    for (int i = 0; i < count && first + i < static_cast<int>(out.size()); i++) {
        float t = static_cast<float>(i) / rate;
        float fc = cutoff + (cutoff_end - cutoff) * t / length;
        // Coefficient of a one-pole low-pass for the current cutoff: 900 Hz gives about 0.23, 3000
        // Hz about 0.57. It is recomputed for each sample because the cutoff may sweep.
        float a = 1 - std::exp(-two_pi * fc / rate);
        low += a * (noise.next() - low);
        // A second pass through the same filter makes the roll-off above the cutoff steeper.
        low2 += a * (low - low2);
        out[first + i] += gain * envelope(t, attack, decay) * low2 * 2.0f;
    }
}

// A tone whose frequency glides from f0 to f1; shape 0 sine, 1 square-ish, 2 saw.
void add_tone(std::vector<float>& out, float start, float length, float gain, float attack, float decay,
              float f0, float f1, int shape)
{
    float phase = 0;
    int first = samples(start), count = samples(length);
    for (int i = 0; i < count && first + i < static_cast<int>(out.size()); i++) {
        float t = static_cast<float>(i) / rate;
        float f = f0 + (f1 - f0) * t / length;
        // The phase is accumulated in cycles instead of computed from f * t, so the wave stays
        // continuous while the frequency glides. Removing whole cycles keeps it in 0 to 1, which
        // the saw needs and which preserves float precision.
        phase += f / rate;
        phase -= std::floor(phase);
        // Peaks differ by shape: 1 for the sine, about 0.6 for the square-ish wave and 0.7 for the
        // saw.
        float s = shape == 0 ? std::sin(two_pi * phase)
                  : shape == 1 ? std::tanh(4 * std::sin(two_pi * phase)) * 0.6f
                               : (2 * phase - 1) * 0.7f;
        // A short fade at the end keeps every tone free of clicks.
        float tail = std::min(1.0f, (length - t) * 200);
        out[first + i] += gain * envelope(t, attack, decay) * s * tail;
    }
}

// Inharmonic partials of struck metal.
void add_metal(std::vector<float>& out, float start, float gain, float base, float decay)
{
    // Higher partials start weaker and die sooner: the fourth has a quarter of the gain and decays
    // in 1 / 2.5 of the time. Each is a steady sine that runs for five times the base decay.
    const float ratios[] = {1.0f, 2.76f, 5.40f, 8.93f};
    for (int k = 0; k < 4; k++)
        add_tone(out, start, decay * 5, gain / (k + 1), 0.0005f, decay / (1 + k * 0.5f), base * ratios[k],
                 base * ratios[k], 0);
}

Sound mono(float seconds) { return Sound{std::vector<float>(samples(seconds), 0.0f), {}}; }
Sound stereo(float seconds)
{
    return Sound{std::vector<float>(samples(seconds), 0.0f), std::vector<float>(samples(seconds), 0.0f)};
}

// variant runs from 0 to 3. It moves the noise cutoff from 900 up to 1350 Hz and the thump from
// 110 down to 86 Hz, and picks separate seeds, so that repeated steps do not sound identical.
Sound footstep(int variant)
{
    Sound s = mono(0.16f);
    add_noise(s.left, 0, 0.16f, 0.55f, 0.002f, 0.03f, 900 + 150 * variant, 300, 10 + variant);
    add_tone(s.left, 0, 0.1f, 0.35f, 0.002f, 0.025f, 110 - 8 * variant, 70, 0);
    add_noise(s.left, 0.03f, 0.08f, 0.15f, 0.001f, 0.02f, 3000, 2000, 20 + variant); // grit
    return s;
}

Sound wade(int variant)
{
    Sound s = mono(0.35f);
    add_noise(s.left, 0, 0.35f, 0.5f, 0.02f, 0.09f, 1800 + 200 * variant, 600, 30 + variant);
    // Four rising blips, 50 ms apart. The last ends at 0.25 s, inside the 0.35 s buffer.
    for (int k = 0; k < 4; k++) // bubbles
        add_tone(s.left, 0.04f + 0.05f * k, 0.06f, 0.12f, 0.003f, 0.02f, 500 + 120 * k + 40 * variant,
                 900 + 150 * k, 0);
    return s;
}

Sound jump()
{
    Sound s = mono(0.22f);
    add_noise(s.left, 0, 0.22f, 0.35f, 0.03f, 0.06f, 1200, 2500, 41);
    add_tone(s.left, 0, 0.12f, 0.2f, 0.005f, 0.04f, 140, 200, 0);
    return s;
}

Sound land()
{
    Sound s = mono(0.25f);
    add_noise(s.left, 0, 0.25f, 0.7f, 0.002f, 0.05f, 700, 200, 42);
    add_tone(s.left, 0, 0.2f, 0.5f, 0.002f, 0.05f, 90, 50, 0);
    return s;
}

Sound splash(float seconds, uint32_t seed)
{
    Sound s = mono(seconds);
    add_noise(s.left, 0, seconds, 0.7f, 0.005f, seconds * 0.3f, 3500, 800, seed);
    // The sixth blip ends at 0.3 s, so seconds should not be shorter than that; the callers pass
    // 0.35 and 0.5.
    for (int k = 0; k < 6; k++)
        add_tone(s.left, 0.05f + 0.04f * k, 0.05f, 0.1f, 0.002f, 0.015f, 600 + 90 * k, 1100 + 60 * k, 0);
    return s;
}

Sound explosion(bool water)
{
    Sound s = stereo(water ? 1.6f : 1.9f);
    for (int ch = 0; ch < 2; ch++) {
        std::vector<float>& out = ch ? s.right : s.left;
        // The seed differs per channel, so the noise is spread across the stereo field, while the
        // tone below is the same on both sides and stays in the centre. Under water the noise
        // starts at 900 Hz instead of 2400 and dies sooner.
        add_noise(out, 0, water ? 1.6f : 1.9f, 1.0f, 0.004f, water ? 0.35f : 0.45f, water ? 900 : 2400, 120,
                  50 + ch);
        add_tone(out, 0, 1.2f, 0.8f, 0.003f, 0.3f, 70, 30, 0);
        add_noise(out, 0.05f, 0.9f, 0.3f, 0.02f, 0.3f, 400, 100, 60 + ch); // rumble
        if (water)
            for (int k = 0; k < 10; k++)
                add_tone(out, 0.2f + 0.09f * k, 0.07f, 0.12f, 0.003f, 0.02f, 300 + 37 * k + 20 * ch, 700, 0);
    }
    return s;
}

Sound clink(float base, float seconds)
{
    Sound s = mono(seconds);
    // add_metal rings for five decays, so a fifth of the length fills the buffer exactly.
    add_metal(s.left, 0, 0.45f, base, seconds * 0.2f);
    add_noise(s.left, 0, 0.02f, 0.3f, 0.0005f, 0.004f, 6000, 6000, 70);
    return s;
}

Sound fallhurt()
{
    Sound s = mono(0.45f);
    add_noise(s.left, 0, 0.2f, 0.7f, 0.002f, 0.04f, 800, 200, 71);
    add_tone(s.left, 0.03f, 0.35f, 0.35f, 0.02f, 0.12f, 170, 110, 2);
    return s;
}

Sound arpeggio(const float* notes, int count, float step, int shape, bool stereo_out)
{
    // A note starts every step and lasts step + 0.25 s, so neighbours overlap by a quarter second.
    // The extra 0.3 s holds the last note and the 12 ms delay of the right channel: four notes at
    // 0.09 s take 0.66 s.
    float seconds = step * count + 0.3f;
    Sound s = stereo_out ? stereo(seconds) : mono(seconds);
    for (int k = 0; k < count; k++) {
        add_tone(s.left, step * k, step + 0.25f, 0.35f, 0.005f, 0.15f, notes[k], notes[k], shape);
        if (stereo_out)
            add_tone(s.right, step * k + 0.012f, step + 0.25f, 0.35f, 0.005f, 0.15f, notes[k] * 1.003f,
                     notes[k] * 1.003f, shape);
    }
    return s;
}

Sound horn()
{
    Sound s = stereo(1.8f);
    const float chord[] = {220.0f, 277.2f, 329.6f};
    for (int ch = 0; ch < 2; ch++)
        for (float f : chord)
            add_tone(ch ? s.right : s.left, 0, 1.8f, 0.18f, 0.12f, 0.9f, f * (ch ? 1.004f : 1.0f), f * 0.99f, 2);
    return s;
}

Sound gunshot(float seconds, float body, float bright, uint32_t seed)
{
    Sound s = mono(seconds);
    add_noise(s.left, 0, seconds, 1.0f, 0.0008f, seconds * 0.18f, bright, 400, seed);
    add_tone(s.left, 0, seconds * 0.6f, 0.6f, 0.0008f, seconds * 0.12f, body, body * 0.5f, 0);
    // Uses seed + 1 as well, so callers keep their seeds two apart: 130, 132, 134. The tail starts
    // 10 ms in and is cut at the end of the buffer.
    add_noise(s.left, 0.01f, seconds, 0.25f, 0.01f, seconds * 0.4f, 600, 200, seed + 1); // echo tail
    return s;
}

Sound clicks(const float* times, int count, float seconds, float base)
{
    Sound s = mono(seconds);
    for (int k = 0; k < count; k++) {
        add_noise(s.left, times[k], 0.04f, 0.6f, 0.0005f, 0.006f, 5000, 3000, 80 + k);
        // Every second click is 15% higher, for example 1400 and then 1610 Hz, so that a sequence
        // does not repeat one pitch.
        add_metal(s.left, times[k], 0.2f, base * (1 + 0.15f * (k % 2)), 0.02f);
    }
    return s;
}

Sound thud(float seconds, float cutoff, float body, uint32_t seed)
{
    Sound s = mono(seconds);
    // The noise cutoff falls to 40% and the tone to 70% over the sound; both decays scale with its
    // length.
    add_noise(s.left, 0, seconds, 0.8f, 0.001f, seconds * 0.25f, cutoff, cutoff * 0.4f, seed);
    add_tone(s.left, 0, seconds, 0.5f, 0.001f, seconds * 0.2f, body, body * 0.7f, 0);
    return s;
}

Sound woosh()
{
    Sound s = mono(0.32f);
    Noise noise{90};
    float low = 0;
    for (size_t i = 0; i < s.left.size(); i++) {
        float t = static_cast<float>(i) / rate;
        // Half a sine period spans the sound, so the cutoff goes from 500 Hz up to 3000 at 0.16 s
        // and back. The loudness below follows the same curve and starts and ends near zero, so no
        // envelope is needed.
        float fc = 500 + 2500 * std::sin(3.14159f * t / 0.32f);
        low += (1 - std::exp(-two_pi * fc / rate)) * (noise.next() - low);
        s.left[i] = 0.7f * std::sin(3.14159f * t / 0.32f) * low;
    }
    return s;
}

Sound death()
{
    Sound s = mono(0.7f);
    add_tone(s.left, 0, 0.7f, 0.4f, 0.01f, 0.3f, 220, 90, 2);
    add_noise(s.left, 0, 0.3f, 0.4f, 0.002f, 0.08f, 900, 300, 91);
    return s;
}

Sound beep(float frequency, float seconds)
{
    Sound s = mono(seconds);
    // The decay is twice the length, so the level is still about 0.6 when add_tone's closing fade
    // ends the beep.
    add_tone(s.left, 0, seconds, 0.45f, 0.003f, seconds * 2, frequency, frequency, 1);
    return s;
}

Sound debris()
{
    Sound s = stereo(0.8f);
    for (int k = 0; k < 9; k++) {
        // The k % 3 term makes the gaps uneven: 0, 0.07, 0.14, 0.15, 0.22 s and so on.
        float at = 0.05f * k + 0.02f * (k % 3);
        add_noise(k % 2 ? s.right : s.left, at, 0.1f, 0.5f - 0.03f * k, 0.001f, 0.02f, 1500 + 200 * (k % 4), 500, 100 + k);
        // The opposite channel gets a quieter, duller hit 10 ms later, so each piece seems to fall
        // on one side, and the sides alternate. The main hit fades from 0.5 to 0.26 and thus stays
        // above this 0.25.
        add_noise(k % 2 ? s.left : s.right, at + 0.01f, 0.1f, 0.25f, 0.001f, 0.02f, 1200, 400, 120 + k);
    }
    return s;
}

// make takes no arguments, so each sound with parameters needs a small wrapper that fixes them.
struct SoundFile {
    const char* path;
    Sound (*make)();
};

// The variant is a template argument because a plain function pointer cannot carry a value. V
// counts from 0 while the file names count from 1.
template <int V> Sound footstep_n() { return footstep(V); }
template <int V> Sound wade_n() { return wade(V); }
Sound waterjump() { return splash(0.35f, 43); }
Sound waterland() { return splash(0.5f, 44); }
Sound explode() { return explosion(false); }
Sound waterexplode() { return explosion(true); }
Sound grenadebounce() { return clink(1900, 0.25f); }
Sound pin() { return clink(3600, 0.3f); }
Sound pickup()
{
    const float notes[] = {523.3f, 659.3f, 784.0f, 1046.5f};
    return arpeggio(notes, 4, 0.09f, 1, true);
}
Sound intro()
{
    const float notes[] = {392.0f, 523.3f, 659.3f, 784.0f, 659.3f, 784.0f};
    return arpeggio(notes, 6, 0.16f, 2, true);
}
Sound semishoot() { return gunshot(0.5f, 120, 5000, 130); }
Sound smgshoot() { return gunshot(0.28f, 160, 6500, 132); }
Sound shotgunshoot() { return gunshot(0.75f, 85, 3800, 134); }
Sound semireload()
{
    const float t[] = {0.05f, 0.45f, 0.9f, 1.05f};
    return clicks(t, 4, 1.3f, 1400);
}
Sound smgreload()
{
    const float t[] = {0.05f, 0.35f, 0.8f};
    return clicks(t, 3, 1.1f, 1600);
}
Sound shotgunreload()
{
    const float t[] = {0.02f, 0.12f};
    return clicks(t, 2, 0.3f, 1200);
}
Sound cock()
{
    const float t[] = {0.02f, 0.22f};
    Sound s = clicks(t, 2, 0.4f, 900);
    // A scrape between the two clicks, from 0.04 to 0.2 s; the second click comes at 0.22 s.
    add_noise(s.left, 0.04f, 0.16f, 0.2f, 0.02f, 0.05f, 2500, 1500, 140);
    return s;
}
Sound hitground() { return thud(0.2f, 1500, 120, 150); }
Sound hitplayer() { return thud(0.18f, 900, 90, 151); }
Sound build()
{
    Sound s = thud(0.14f, 2200, 320, 152);
    add_tone(s.left, 0, 0.1f, 0.2f, 0.001f, 0.02f, 640, 600, 0);
    return s;
}
Sound whack()
{
    Sound s = thud(0.25f, 4000, 140, 153);
    // A very short bright burst on top of the thud sharpens its onset.
    add_noise(s.left, 0, 0.03f, 0.6f, 0.0003f, 0.005f, 8000, 8000, 154);
    return s;
}
Sound beep1() { return beep(880, 0.12f); }
Sound beep2() { return beep(1320, 0.3f); }
Sound switch_tool()
{
    const float t[] = {0.005f};
    return clicks(t, 1, 0.08f, 2200);
}
Sound empty()
{
    const float t[] = {0.005f};
    return clicks(t, 1, 0.1f, 700);
}
Sound bounce() { return thud(0.14f, 1100, 200, 155); }
Sound impact()
{
    Sound s = thud(0.15f, 5000, 260, 156);
    add_noise(s.left, 0, 0.02f, 0.5f, 0.0003f, 0.004f, 9000, 9000, 157);
    return s;
}

constexpr SoundFile sound_files[] = {
    {"wav/footstep1.wav", footstep_n<0>},   {"wav/footstep2.wav", footstep_n<1>},
    {"wav/footstep3.wav", footstep_n<2>},   {"wav/footstep4.wav", footstep_n<3>},
    {"wav/wade1.wav", wade_n<0>},           {"wav/wade2.wav", wade_n<1>},
    {"wav/wade3.wav", wade_n<2>},           {"wav/wade4.wav", wade_n<3>},
    {"wav/jump.wav", jump},                 {"wav/land.wav", land},
    {"wav/waterjump.wav", waterjump},       {"wav/waterland.wav", waterland},
    {"wav/explode.wav", explode},           {"wav/waterexplode.wav", waterexplode},
    {"wav/grenadebounce.wav", grenadebounce}, {"wav/pin.wav", pin},
    {"wav/fallhurt.wav", fallhurt},         {"wav/pickup.wav", pickup},
    {"wav/horn.wav", horn},                 {"wav/semishoot.wav", semishoot},
    {"wav/semireload.wav", semireload},     {"wav/smgshoot.wav", smgshoot},
    {"wav/smgreload.wav", smgreload},       {"wav/shotgunshoot.wav", shotgunshoot},
    {"wav/shotgunreload.wav", shotgunreload}, {"wav/cock.wav", cock},
    {"wav/hitground.wav", hitground},       {"wav/hitplayer.wav", hitplayer},
    {"wav/build.wav", build},               {"wav/woosh.wav", woosh},
    {"wav/whack.wav", whack},               {"wav/death.wav", death},
    {"wav/beep1.wav", beep1},               {"wav/beep2.wav", beep2},
    {"wav/switch.wav", switch_tool},        {"wav/empty.wav", empty},
    {"wav/intro.wav", intro},               {"wav/debris.wav", debris},
    {"wav/bounce.wav", bounce},             {"wav/impact.wav", impact},
};
// Checks only the number of rows, so adding or removing a sound means changing this number too.
static_assert(std::size(sound_files) == 40, "every sound the game loads has a row");

bool write_wav(const std::string& run, const char* relative, const Sound& s)
{
    std::string path = run + "/" + relative;
    int channels = s.right.empty() ? 1 : 2;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        // With no file handle yet, libsndfile reports the error of the failed open through a null
        // argument.
        fprintf(stderr, "make_assets: cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    // Normalise to a common peak so that no sound clips and none is lost in the mix.
    float peak = 0;
    for (float v : s.left)
        peak = std::max(peak, std::fabs(v));
    // Both channels share one peak, and so one gain, which keeps their balance. For mono this loop
    // has nothing to visit.
    for (float v : s.right)
        peak = std::max(peak, std::fabs(v));
    // A peak of 1.6 gives a gain of 0.5, so the loudest sample becomes 0.8 * 32767, about 26214.
    // Silence keeps a gain of 1 to avoid dividing by zero.
    float gain = peak > 0 ? 0.8f / peak : 1.0f;
    std::vector<short> frames(s.left.size() * channels);
    for (size_t i = 0; i < s.left.size(); i++) {
        // Channels are interleaved as left, right, left, right, the layout sf_writef_short
        // expects.
        frames[i * channels] = static_cast<short>(std::lround(s.left[i] * gain * 32767));
        if (channels == 2)
            frames[i * 2 + 1] = static_cast<short>(std::lround(s.right[i] * gain * 32767));
    }
    // The count passed and returned is in frames, not single samples, so it is compared with the
    // length of one channel.
    sf_count_t written = sf_writef_short(file, frames.data(), static_cast<sf_count_t>(s.left.size()));
    sf_close(file);
    return written == static_cast<sf_count_t>(s.left.size());
}
} // namespace

bool make_sounds(const std::string& run)
{
    bool ok = true;
    // The call stands on the right of &=, which does not short-circuit, so later sounds are still
    // written after a failure.
    for (const SoundFile& file : sound_files)
        ok &= write_wav(run, file.path, file.make());
    return ok;
}
