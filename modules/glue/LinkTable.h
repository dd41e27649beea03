#pragma once

// The table through which glue instances in one host process hand each other their measurements:
// four slots, one per link channel "A".."D". A beat instance publishes its loudness, density,
// octave spectrum and tempo; a vocal instance publishes its activity and five band levels. Each
// side reads the other's data while it is younger than 600 ms and was not written by itself.
//
// The table is static data with constant initial values: no constructor runs, nothing allocates,
// and nothing ever resets it. Every field is a lock-free atomic, written whole by one store and
// read by one load, so audio threads of several instances use it at once without a lock. A reader
// may combine fields of two publications; the consumers smooth what they read.
//
// Instances of one loaded copy of the plug-in share one table; another bundle, another process or
// the test binary each hold their own.
#include <array>
#include <atomic>
#include <cmath>

namespace zt
{
struct LinkSlot
{
    static constexpr int numBeatBands = 10;   // 31.5 Hz .. 16 kHz octaves
    static constexpr int numVocalBands = 5;   // 700, 1300, 2500, 4500, 8000 Hz
    static constexpr double freshMs = 600.0;

    std::atomic<double> beatStamp { 0.0 };    // high-resolution milliseconds of the last beat publication
    std::atomic<double> vocalStamp { 0.0 };
    std::atomic<const void*> beatOwner { nullptr };   // identity of the publisher; never dereferenced
    std::atomic<const void*> vocalOwner { nullptr };
    std::atomic<float> beatLoudness { -70.0f };       // short-term LUFS
    std::atomic<float> beatCrest { 12.0f };           // dB
    std::atomic<float> beatDensity { 0.3f };          // 0..1
    std::array<std::atomic<float>, numBeatBands> beatBands {};    // dB
    std::atomic<float> vocalActivity { 0.0f };        // 0..1
    std::array<std::atomic<float>, numVocalBands> vocalBands {};  // dB
    std::atomic<float> beatTempo { 0.0f };            // BPM

    // What a beat instance publishes, and what a vocal reader takes.
    struct Beat
    {
        float loudness = -70.0f, crest = 12.0f, density = 0.3f;
        std::array<float, numBeatBands> bands {};
        float tempo = 0.0f;
    };

    struct Vocal
    {
        float activity = 0.0f;
        std::array<float, numVocalBands> bands {};
    };

    // Freshness: younger than 600 ms (strictly) and written by another instance. A never-written
    // stamp of 0 is stale for any real clock.
    static bool isFresh (double stamp, const void* owner, double now, const void* reader) noexcept
    {
        return freshMs > now - stamp && owner != reader;
    }

    // Stores the fields, then the stamp, then the owner.
    void publishBeat (const Beat& b, double now, const void* owner) noexcept
    {
        beatLoudness.store (b.loudness);
        beatCrest.store (b.crest);
        beatDensity.store (b.density);
        for (int i = 0; i < numBeatBands; ++i)
            beatBands[(size_t) i].store (b.bands[(size_t) i]);
        beatTempo.store (b.tempo);
        beatStamp.store (now);
        beatOwner.store (owner);
    }

    // Stores the activity, the stamp and the owner, then the bands.
    void publishVocal (const Vocal& v, double now, const void* owner) noexcept
    {
        vocalActivity.store (v.activity);
        vocalStamp.store (now);
        vocalOwner.store (owner);
        for (int i = 0; i < numVocalBands; ++i)
            vocalBands[(size_t) i].store (v.bands[(size_t) i]);
    }

    // The beat data when it is fresh for the reader and every field read is a finite number.
    // The crest is published for completeness; no reader takes it.
    bool readBeat (double now, const void* reader, Beat& out) const noexcept
    {
        if (! isFresh (beatStamp.load(), beatOwner.load(), now, reader))
            return false;
        Beat b;
        b.loudness = beatLoudness.load();
        b.density = beatDensity.load();
        float sum = b.loudness + b.density;
        for (int i = 0; i < numBeatBands; ++i)
            sum += (b.bands[(size_t) i] = beatBands[(size_t) i].load());
        b.tempo = beatTempo.load();
        if (! std::isfinite (sum + b.tempo))
            return false;
        out = b;
        return true;
    }

    bool readVocal (double now, const void* reader, Vocal& out) const noexcept
    {
        if (! isFresh (vocalStamp.load(), vocalOwner.load(), now, reader))
            return false;
        Vocal v;
        v.activity = vocalActivity.load();
        float sum = v.activity;
        for (int i = 0; i < numVocalBands; ++i)
            sum += (v.bands[(size_t) i] = vocalBands[(size_t) i].load());
        if (! std::isfinite (sum))
            return false;
        out = v;
        return true;
    }
};

static_assert (std::atomic<double>::is_always_lock_free && std::atomic<float>::is_always_lock_free
               && std::atomic<const void*>::is_always_lock_free,
               "the link table is read and written on audio threads");

struct LinkTable
{
    static constexpr int numChannels = 4;
    std::array<LinkSlot, numChannels> slots {};

    // The slot of a link channel; the index is clamped to 0..3.
    LinkSlot& slot (int channel) noexcept { return slots[(size_t) (channel < 0 ? 0 : (channel > 3 ? 3 : channel))]; }
};

// The one table of this loaded plug-in copy. Constant-initialised static storage: it exists before
// any instance and is never constructed, reset or destroyed by one.
LinkTable& linkTable() noexcept;
} // namespace zt
