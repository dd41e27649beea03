// The maximizer's SCAN advice: how much drive the target needs, which style gets there with the
// least peak reduction, and the settings around it.
#include "modules/mastering_bus/Maximizer.h"

#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
// Nearest integer, halves to the even neighbour, for the numbers shown in notes.
juce::String evenRounded (double v)
{
    return juce::String ((int) std::nearbyint (v));
}

// The share of the drive that each style turns into loudness, for the programme's crest factor.
double loudnessShare (int style, double crestDb, double extra)
{
    const double m = std::clamp ((crestDb - 8.0) * 0.045 + extra, 0.03, 0.7);
    const double o = std::clamp ((crestDb - 8.0) * 0.035 + 0.3 + extra, 0.3, 0.9);
    switch (style)
    {
        case Maximizer::punchy: return (o + m) / 2.0;
        case Maximizer::loud: return o;
        case Maximizer::warm: return m + 0.03;
        case Maximizer::aggressive: return std::min (o + 0.05, 0.92);
        default: return m;
    }
}
} // namespace

void Maximizer::suggestFromScan (const ScanFeatures& f, ScanResult& result)
{
    if (! f.valid)
        return;

    const auto& target = targets[(size_t) targetIndex (targetParam.get())];
    const double T = target.lufs;
    const double need = T - f.lufs;          // loudness to add, dB
    const double e = -1.0 - f.truePeakDb;    // headroom up to a -1 dB ceiling
    const bool tonal = f.source == sourceVocal || f.source == sourceGuitar || f.source == sourceSynth || f.source == sourceKeys;
    const double extra = f.loudnessRange > 3.0f || tonal ? 0.15 : 0.0;

    int style = safe;
    double h = std::max (need, 0.0);
    juce::String styleNote = "Safe style - the target needs almost no limiting";
    if (need > e + 0.5)
    {
        // The first style that stays within 6 dB of peak reduction (14 dB for "Aggressive", the last).
        const int first = f.lowDb > -5.0f ? warm : f.crestDb > 15.0f ? punchy : transparent;
        for (int candidate : { first, (int) loud, (int) aggressive })
        {
            style = candidate;
            const double fraction = std::min (loudnessShare (candidate, f.crestDb, extra) * 1.15, 0.95);
            h = e + (need - e) / fraction;
            if (h - e <= (candidate == aggressive ? 14.0 : 6.0))
                break;
        }
        switch (style)
        {
            case warm: styleNote = "Warm style - the heavy low end is levelled on its own band, no pumping"; break;
            case punchy: styleNote = "Punchy style - keeps the drums' attack (crest " + evenRounded (f.crestDb) + " dB)"; break;
            case loud: styleNote = "Loud style - shaves the top of the transients so the limiter can stay smooth"; break;
            case aggressive: styleNote = "Aggressive style - this target needs " + evenRounded (h - e) + " dB on the peaks"; break;
            default: styleNote = "Transparent style - " + juce::String (h - e, 1) + " dB of peak limiting stays invisible"; break;
        }
    }
    const double drive = std::clamp (h, 0.0, 30.0);

    result.set (paramId ("gain"), (float) (std::round (drive * 10.0) / 10.0));
    result.set (paramId ("ceiling"), -1.0f);
    result.set (paramId ("style"), (float) style);
    result.set (paramId ("look"), style == punchy ? 1.0f : style == warm || style == safe ? 3.0f : 1.5f);
    result.set (paramId ("auto"), 1.0f);
    result.set (paramId ("release"), style == loud || style == aggressive ? 40.0f : 80.0f);
    result.set (paramId ("tp"), 1.0f);
    result.set (paramId ("autotgt"), 1.0f);
    result.set (paramId ("link"), f.sideRatio > 0.5f ? 80.0f : 100.0f);

    const juce::String lufs = juce::String ((int) T);
    result.addNote ("Gain +" + juce::String (drive, 1) + " dB - about " + lufs + " LUFS integrated (" + target.platform + " target)");
    result.addNote ("Ceiling -1.0 dBTP - no inter-sample overs after lossy encoding");
    result.addNote ("Auto Target on - Gain is the starting point; the loudest passages are held at " + lufs
                    + " LUFS, quieter sections keep their distance");
    result.addNote (styleNote);
    const double heavy = std::max (0.0, drive + f.truePeakDb + 1.0);
    if (heavy > 10.0)
        result.addNote ("Heavy: ~" + evenRounded (heavy) + " dB on the peaks. A softer target will sound bigger.");
    if (need < 0.0)
        result.addNote ("Already " + juce::String (-need, 1) + " LU louder than the target - Auto Target turns it down to the target");
}
} // namespace zt
