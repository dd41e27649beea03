/*
 * Creates the module's editor and keeps it in step with the processing. The constructor binds the
 * controls to parameter ids, shows those of the current role and starts a 50 ms timer. Each tick
 * checks the role again, lays out anew if a control appeared or vanished, and repaints from the
 * module's atomics. The layout sets the status and readout areas that paint() fills, and it skips
 * hidden knobs, so visibility must be settled before it runs.
 */
#include "modules/glue/TethrixPanel.h"
#include "core/FrequencyText.h"
#include "ui/Palette.h"
#include "ui/ZTLookAndFeel.h"
#include <algorithm>
#include <cmath>

namespace zt
{
std::unique_ptr<juce::Component> TethrixGlue::createPanel (ModuleUIContext& context)
{
    // The panel's constructor dereferences the state without a test, so the null case has to be
    // turned away here.
    if (context.state == nullptr)
        return Module::createPanel (context);
    return std::make_unique<ui::TethrixPanel> (*this, context);
}

PanelSize TethrixGlue::getPanelSize (bool compact) const
{
    return compact ? PanelSize { 320, 240 } : PanelSize { 900, 420 };
}
} // namespace zt

namespace zt::ui
{
namespace
{
// Pairs a short parameter id, which goes through paramId(), with a caption. Row order matters:
// showRoleControls() picks one row by the index pocketKnob, so the two must move together.
struct SmallKnob
{
    const char* id;
    const char* label;
};

// The small knobs in grid order with their captions.
constexpr std::array<SmallKnob, TethrixPanel::numSmallKnobs> smallKnobTable { {
    { "sit", "Sit" },
    { "range", "Ride Range" },
    { "tone", "Tone Match" },
    { "room", "808 Room" },
    { "glue", "Glue" },
    { "space", "Space" },
    { "pocket", "Pocket" },
} };

juce::String oneDecimal (float value)
{
    return formatFixed (value, 1);
}
} // namespace

// The panel reads the module on each tick and paint, so the module must outlive it.
TethrixPanel::TethrixPanel (TethrixGlue& m, const ModuleUIContext& context)
    : module (m), compact (context.compact), accent (context.accent)
{
    auto& state = *context.state;
    bigKnob = std::make_unique<Knob> (state, module.paramId ("teth"), "TETH", false, accent, compact);
    for (size_t i = 0; i < smallKnobs.size(); ++i)
    {
        // Small knobs pass true where the big knob passes the panel's own compact flag, so they
        // are built alike at both sizes.
        smallKnobs[i] = std::make_unique<Knob> (state, module.paramId (smallKnobTable[i].id), smallKnobTable[i].label,
                                                false, accent, true);
        addAndMakeVisible (*smallKnobs[i]);
    }
    roleBar = std::make_unique<ChoiceBar> (state, module.paramId ("role"), "Role", accent);
    linkBar = std::make_unique<ChoiceBar> (state, module.paramId ("link"), "Beat Link", accent);
    autoSpaceToggle = std::make_unique<Toggle> (state, module.paramId ("autospace"), "Auto Space", accent);
    lookToggle = std::make_unique<Toggle> (state, module.paramId ("look"), "Look-Ahead", accent);
    // The casts give the braced list one common element type, without which the loop would not
    // compile.
    for (juce::Component* c : { (juce::Component*) bigKnob.get(), (juce::Component*) roleBar.get(),
                                (juce::Component*) linkBar.get(), (juce::Component*) autoSpaceToggle.get(),
                                (juce::Component*) lookToggle.get() })
        addAndMakeVisible (c);

    // The role decides which small knobs take the grid cells, so it must be known before the first
    // layout, or a knob of the other role would be placed in a cell and stay there.
    showRoleControls();
    // Started last, since the callback touches the controls made above.
    startTimer (50);
}

TethrixPanel::~TethrixPanel()
{
    // Stops the ticks before the members they use are destroyed.
    stopTimer();
}

bool TethrixPanel::beatRole() const
{
    // Rounds just as the processing does, so both sides agree on the role.
    return (int) std::lround (module.role.get()) == 1;
}

// Returns true if some control changed its visibility, which tells the caller that the grid cells
// must be dealt out again.
bool TethrixPanel::showRoleControls()
{
    const bool beat = beatRole();
    bool changed = false;
    auto show = [&changed] (juce::Component& c, bool visible)
    {
        // isVisible() reports the control's own flag, not whether it is on screen, so this works
        // before the panel is shown.
        if (c.isVisible() != visible)
        {
            c.setVisible (visible);
            changed = true;
        }
    };
    // The comparison of two truth values shows the pocket knob alone in the beat role and the
    // other knobs in the vocal role.
    for (size_t i = 0; i < smallKnobs.size(); ++i)
        show (*smallKnobs[i], beat == (i == (size_t) pocketKnob));
    const bool switches = ! beat && ! compact;
    show (*autoSpaceToggle, switches);
    show (*lookToggle, switches);
    return changed;
}

void TethrixPanel::timerCallback()
{
    // A change of visibility does not trigger a resize by itself, so the layout is called
    // directly.
    if (showRoleControls())
        resized();
    repaint();
}

//==============================================================================
void TethrixPanel::resized()
{
    if (compact)
        layOutCompact();
    else
        layOutFull();
}

// Fills three columns row by row and gives hidden knobs no cell. The fifth visible knob is cell 4,
// in column 1 of row 1 counted from 0; in the beat role the pocket knob moves up to cell 0.
void TethrixPanel::layOutGrid (int x0, int y0, int cellWidth, int cellHeight)
{
    int cell = 0;
    for (auto& knob : smallKnobs)
    {
        if (! knob->isVisible())
            continue;
        knob->setBounds (x0 + (cell % 3) * cellWidth, y0 + (cell / 3) * cellHeight, cellWidth, cellHeight);
        ++cell;
    }
}

void TethrixPanel::layOutFull()
{
    const int w = std::max (getWidth() - 36, 0), h = std::max (getHeight() - 20, 0);

    // Left column: the two selectors, the switch row and the status below them.
    const int L = std::min (w, 230);
    // Each height takes at most what the ones before it left, so a short panel shrinks the lower
    // rows to nothing instead of going negative. At 420 px high, h is 400 and 288 remains for the
    // switches and status.
    const int r = std::min (h, 48);
    const int g1 = std::min (h - r, 8);
    const int k = std::min (h - r - g1, 48);
    const int g2 = std::min (h - r - g1 - k, 8);
    const int left = h - r - g1 - k - g2;
    roleBar->setBounds (18, 10, L, r);
    linkBar->setBounds (18, 10 + r + g1, L, k);

    const int rowY = 10 + r + g1 + k + g2;
    const int s = std::min (left, 28);
    const int t = std::min (L, 110);
    autoSpaceToggle->setBounds (18, rowY, t, s);
    // At full width the second switch starts at 136, 8 px after the first, and ends at 248, the
    // column's right edge.
    lookToggle->setBounds (L - t >= 8 ? t + 26 : 18 + L, rowY, 112, s);
    statusArea = { 18, rowY + s + 10, L, std::max (left - s - 20, 0) };

    // The big knob's column, then the grid and the readouts.
    const int R = w - L;
    // At 900 px wide, R is 634 and c is 253, leaving 381 for the grid: three cells of 127.
    const int c = std::min (R, R * 2 / 5);
    const int knobWidth = std::min (c, 230), knobHeight = std::min (h, 270);
    bigKnob->setBounds (18 + L + (c - knobWidth) / 2, 10 + (h - knobHeight) / 2, knobWidth, knobHeight);

    const int x0 = 18 + L + c;
    const int cellHeight = std::min (h / 2, 120);
    layOutGrid (x0, 20, (R - c) / 3, cellHeight);
    // The two rows start at 20, so this leaves a 10 px gap below them: cells of 120 end at 260 and
    // the readouts begin at 270.
    const int readoutY = 2 * cellHeight + 30;
    readoutArea = { x0, readoutY, R - c, std::max (h + 10 - readoutY, 0) };
}

void TethrixPanel::layOutCompact()
{
    const int w = std::max (getWidth() - 8, 0), h = std::max (getHeight() - 4, 0);
    const int b = std::min (h, 44);
    const int half = w / 2;
    roleBar->setBounds (6, 2, std::max (half - 4, 0), b);
    linkBar->setBounds (half + 6, 2, std::max (w - half - 4, 0), b);

    const int c = w * 2 / 5;
    bigKnob->setBounds (4, b + 2, c, h - b);
    layOutGrid (c + 4, b + 2, (w - c) / 3, (h - b) / 2);
    // Emptied because paint() draws no text in the compact form.
    statusArea = readoutArea = {};
}

//==============================================================================
TethrixPanel::Header TethrixPanel::header() const
{
    // Read once, so that the tests below judge the same value. Its meaning depends on the role: 1
    // is a heard vocal for the beat and a linked beat for the vocal.
    const int state = module.linkState.load();
    // Clamped so that the letter stays within A to D; index 2 gives C.
    const juce::String letter = juce::String::charToString ((juce::juce_wchar) ('A' + std::clamp ((int) std::lround (module.link.get()), 0, 3)));
    const juce::String channel = " on channel " + letter;

    if (beatRole())
    {
        const juce::String publishing = "Publishing this beat" + channel;
        if (state == 1)
            return { "Vocal linked", publishing, accent };
        return { "Waiting for a vocal", publishing, Palette::textDim };
    }
    const juce::String lufs = oneDecimal (module.beatLufs.load()) + " LUFS";
    if (state == 1)
        return { "Linked to beat", lufs + channel, accent };
    if (state == 2)
        return { "Sidechain beat", lufs, accent };
    return { "No beat yet", "Add TETHRIX to your beat track and set Role: Beat", Palette::textDim };
}

std::vector<TethrixPanel::Readout> TethrixPanel::readouts() const
{
    auto area = juce::Rectangle<int> (readoutArea.getX() + 8, readoutArea.getY() + 4,
                                      std::max (readoutArea.getWidth() - 16, 0), std::max (readoutArea.getHeight() - 8, 0));
    std::vector<Readout> rows;
    if (compact || area.getHeight() <= 29)
        return rows;

    // Each call cuts its row off the top of the remaining area, so the order of calls is the order
    // on screen. The last rows shrink when the height runs out.
    auto add = [&] (const char* label, const juce::String& value)
    { rows.push_back ({ label, value, area.removeFromTop (std::min (20, area.getHeight())) }); };
    if (beatRole())
    {
        add ("Pocket", oneDecimal (module.pocketDb.load()) + " dB");
        return rows;
    }
    add ("Vocal", oneDecimal (module.vocalLufs.load()) + " LUFS");
    add ("Ride", oneDecimal (module.rideDb.load()) + " dB");
    add ("Tone", oneDecimal (module.airDb.load()) + " dB air");
    // The send is a fraction, shown as a whole percentage: 0.35 reads 35 %.
    add ("Space", juce::String ((int) std::nearbyint (module.spaceSend.load() * 100.0f)) + " %");
    if (module.look.get() > 0.5f)
        add ("Look-ahead", "250 ms (mixing)");
    return rows;
}

void TethrixPanel::paint (juce::Graphics& g)
{
    if (compact)
        return;

    const auto S = statusArea;
    // Taken once per paint, so dot, title and subtitle describe the same state.
    const auto h = header();
    g.setColour (h.dot);
    g.fillEllipse ((float) S.getX() + 1.0f, (float) S.getY() + 6.0f, 8.0f, 8.0f);

    g.setColour (Palette::text);
    g.setFont (juce::Font (13.0f, juce::Font::bold));
    g.drawText (h.title, S.getX() + 16, S.getY(), std::max (S.getWidth() - 16, 0), std::min (S.getHeight(), 20),
                juce::Justification::centredLeft, true);

    g.setColour (Palette::textDim);
    g.setFont (juce::Font (11.5f));
    g.drawFittedText (h.subtitle, S.getX(), S.getY() + 22, S.getWidth(), std::min (std::max (S.getHeight() - 22, 0), 34),
                      juce::Justification::topLeft, 2);

    g.setFont (monoFont (12.0f));
    for (const auto& row : readouts())
    {
        g.setColour (Palette::textDim);
        g.drawText (row.label, row.area, juce::Justification::centredLeft, true);
        g.setColour (Palette::text);
        g.drawText (row.value, row.area, juce::Justification::centredRight, true);
    }
}
} // namespace zt::ui
