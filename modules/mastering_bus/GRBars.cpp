/*
 * Each timer tick polls the sources into the stored readings and asks for a repaint; painting
 * draws only from those stored values and never calls a source.
 */
#include "modules/mastering_bus/GRBars.h"
#include "core/FrequencyText.h"

#include "ui/Palette.h"
#include "ui/ZTLookAndFeel.h"
#include <algorithm>

namespace zt::dynui
{
// The sizes come from the member `sources`, which is declared before `values` and so already
// filled; `s` has been moved from by then.
GRBars::GRBars (std::vector<std::function<float()>> s, juce::StringArray l, juce::Colour c, float scale)
    : sources (std::move (s)), labels (std::move (l)), colour (c), fullScale (scale), values (sources.size(), 0.0f)
{
    setInterceptsMouseClicks (false, false);
}

GRBars::~GRBars() = default;

void GRBars::timerCallback()
{
    for (size_t i = 0; i < sources.size(); ++i)
    {
        const float v = sources[i] ? sources[i]() : 0.0f;
        // A drop from 10 dB to 0 shows 8, then 6.4, then 5.12.
        values[i] = v > values[i] ? v : values[i] + (v - values[i]) * 0.2f;
    }
    repaint();
}

void GRBars::paint (juce::Graphics& g)
{
    const int n = (int) sources.size();
    if (n == 0)
        return;

    const float W = (float) getWidth(), H = (float) getHeight();
    const float r = H / (float) n;
    // Two pixels stay free above and below each bar: three rows in a height of 60 give 20 per row
    // and bars of 16.
    const float b = std::max (r - 4.0f, 0.0f);
    const float l = labels.isEmpty() ? 0.0f : std::min (30.0f, W);
    const float t = W - l;

    for (int i = 0; i < n; ++i)
    {
        const float y = (float) i * r + 2.0f;
        if (i < labels.size())
        {
            g.setColour (ui::Palette::textDim);
            g.setFont (juce::Font (9.0f, juce::Font::bold));
            g.drawText (labels[i], juce::Rectangle<float> (0.0f, y, l, b), juce::Justification::centredLeft, true);
        }

        const juce::Rectangle<float> track (l, y, t, b);
        g.setColour (ui::Palette::background);
        g.fillRoundedRectangle (track, 2.0f);

        // A scale of zero or less draws an empty bar instead of dividing by it. Readings over the
        // scale fill the track, while the number below stays unclamped.
        const float fill = fullScale > 0.0f ? std::clamp (values[(size_t) i] / fullScale, 0.0f, 1.0f) : 0.0f;
        g.setGradientFill (ui::accentGradient (colour, track, 1.0f));
        g.fillRoundedRectangle (track.withWidth (t * fill), 2.0f);

        g.setColour (ui::Palette::text.withAlpha ((juce::uint8) 178));
        g.setFont (ui::monoFont (9.0f));
        g.drawText (formatFixed (values[(size_t) i], 1), juce::Rectangle<float> (l + 4.0f, y, std::max (t - 8.0f, 0.0f), b),
                    juce::Justification::centredRight, false);
    }
}
} // namespace zt::dynui
