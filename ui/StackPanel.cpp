/*
 * Stacks rows of knobs, choice bars and other components and computes their bounds from the
 * panel's size. The add methods pass each child through adopt(), which puts it in the owning list,
 * while the rows hold plain pointers to the same components. Rows of kind 1 have a fixed height;
 * the others share what remains, in one way in the full layout and another in the compact one.
 * Adding a row places nothing: bounds are set when resized() next runs.
 */
#include "ui/StackPanel.h"
#include "ui/Palette.h"
#include "ui/Widgets.h"
#include <algorithm>

namespace zt::toneui
{
StackPanel::StackPanel (Module& m, const ModuleUIContext& c) : module (&m), context (c) {}

StackPanel::~StackPanel()
{
    // The children go while the panel is still whole, as each detaches from its parent when
    // deleted. The pointers in the rows are stale after this line and are only dropped.
    owned.clear();
    rows.clear();
}

// The component must not be null. addAndMakeVisible() takes no ownership here, so the unique_ptr
// is kept in the owning list.
juce::Component* StackPanel::adopt (std::unique_ptr<juce::Component> component)
{
    auto* raw = component.get();
    addAndMakeVisible (raw);
    owned.push_back (std::move (component));
    return raw;
}

void StackPanel::addKnobRow (std::initializer_list<std::pair<const char*, const char*>> knobs, float weight)
{
    Row row;
    row.weight = weight;
    row.knobRow = true;
    // Without a state the row stays empty but is still added, and keeps its place in both layouts.
    if (context.state != nullptr)
        for (const auto& [shortId, label] : knobs)
            row.items.push_back (adopt (std::make_unique<ui::Knob> (*context.state, module->paramId (shortId), label,
                                                                     context.heritage, context.accent, context.compact)));
    rows.push_back (std::move (row));
}

void StackPanel::addChoiceRow (const juce::String& shortId, int height)
{
    Row row;
    row.kind = 1;
    row.height = height;
    if (context.state != nullptr)
        row.items.push_back (adopt (std::make_unique<ui::ChoiceBar> (*context.state, module->paramId (shortId), context.accent)));
    rows.push_back (std::move (row));
}

void StackPanel::addComponentRow (std::unique_ptr<juce::Component> component, float weight)
{
    Row row;
    row.weight = weight;
    if (component != nullptr)
        row.items.push_back (adopt (std::move (component)));
    rows.push_back (std::move (row));
}

//==============================================================================
void StackPanel::placeItems (const Row& row, int x, int y, int width, int height)
{
    const int n = (int) row.items.size();
    if (n == 0)
        return;
    const bool inset = row.kind == 1 && n > 1;
    const int per = width / n;
    int left = width;
    for (int i = 0; i < n; ++i)
    {
        // The last item takes the rounding remainder: three items in 100 get 33, 33 and 34.
        const int w = i < n - 1 ? std::min (per, left) : left;
        if (inset)
            row.items[(size_t) i]->setBounds (x + 4, y, std::max (0, w - 8), std::max (0, height));
        else
            row.items[(size_t) i]->setBounds (x, y, std::max (0, w), std::max (0, height));
        x += w;
        left -= w;
    }
}

void StackPanel::resized()
{
    if (context.compact)
        layOutCompact();
    else
        layOutFull();
}

int StackPanel::fixedHeight (const Row& row)
{
    // A choice bar never gets so low that its item text drops under 11 px.
    int h = row.height;
    for (auto* item : row.items)
        if (auto* bar = dynamic_cast<ui::ChoiceBar*> (item))
            h = std::max (h, bar->readableHeight());
    return h;
}

void StackPanel::layOutFull()
{
    const int W = getWidth(), H = getHeight();
    const int AW = std::max (0, W - 48), AH = std::max (0, H - 32);
    const int numRows = (int) rows.size();

    std::vector<int> natural;
    natural.reserve (rows.size());
    int T = 0, F = 0;
    for (const auto& row : rows)
    {
        // The 8 added to a fixed row is its 4 px margin above and below, taken off again when it
        // is placed. A knob row counts 132 whatever its weight; its weight matters only in the
        // compact layout.
        const int h = row.kind == 1 ? fixedHeight (row) + 8 : (row.knobRow ? 132 : (int) (row.weight * 380.0f));
        natural.push_back (h);
        T += h;
        if (row.kind == 1)
            F += h;
    }
    if (numRows >= 2)
        T += 14 * (numRows - 1);

    // Short of height, the fixed rows (bars, buttons, switches) keep theirs and the curves, knob
    // rows and gaps shrink by one scale; only when the fixed rows alone do not fit do they shrink
    // too, and then the rest gets nothing.
    float fixedScale = 1.0f, s = 1.0f;
    if (AH < T)
    {
        // With 300 available, a knob row of 132, a bar row of 38, a curve of 380 and two gaps, T
        // is 578 and F is 38, so s is 262 / 540 = 0.485: the rows become 64, 38 and 184 and the
        // gaps 6.
        if (AH >= F)
            s = T > F ? (float) (AH - F) / (float) (T - F) : 1.0f;
        else
        {
            s = 0.0f;
            fixedScale = F > 0 ? (float) AH / (float) F : 0.0f;
        }
    }
    const int G = (int) (14.0f * s);
    std::vector<int> heights;
    heights.reserve (rows.size());
    int R = 0;
    for (int r = 0; r < numRows; ++r)
    {
        const auto& row = rows[(size_t) r];
        heights.push_back ((int) ((float) natural[(size_t) r] * (row.kind == 1 ? fixedScale : s)));
        R += heights.back() + (r < numRows - 1 ? G : 0);
    }
    R = std::min (R, std::max (AH, 0));

    const int CW = std::min (AW, 860);
    const int L = (AW - CW) / 2 + 24;
    int y = (AH - R) / 2 + 16;

    for (int r = 0; r < numRows; ++r)
    {
        const auto& row = rows[(size_t) r];
        const int h = std::min (R, heights[(size_t) r]);
        const int top = y;
        y += h;
        R -= h;
        if (r < numRows - 1)
        {
            const int g = std::min (R, G);
            y += g;
            R -= g;
        }

        const int n = (int) row.items.size();
        if (n == 0)
            continue;
        int x = L, w = CW;
        // Knobs get at most 150 px each: three in a width of 860 take 450, starting 205 in.
        if (row.knobRow && CW > n * 150)
        {
            x = L + (CW - n * 150) / 2;
            w = n * 150;
        }
        if (row.kind == 1)
        {
            const int narrowed = n == 1 ? std::min (w, 520) : std::min (n * 200, w);
            x += (w - narrowed) / 2;
            // The height less 8 can be negative when rows are squeezed; placeItems() raises it to
            // 0.
            placeItems (row, x, top + 4, narrowed, h - 8);
        }
        else
        {
            placeItems (row, x, top, w, h);
        }
    }
}

void StackPanel::layOutCompact()
{
    const int AW = std::max (0, getWidth() - 8), AH = std::max (0, getHeight() - 4);
    const int numRows = (int) rows.size();
    int F = 0;
    float S = 0.0f;
    for (const auto& row : rows)
    {
        if (row.kind == 1)
            F += fixedHeight (row);
        else
            S += row.weight;
    }
    // Fixed rows and gaps are set aside first; with 196 available, three rows and 28 fixed, 160 is
    // left, which weights of 1 and 3 split into 40 and 120.
    const int X = std::max (0, AH - 4 * std::max (0, numRows - 1) - F);

    int y = 2, R = AH;
    for (int r = 0; r < numRows; ++r)
    {
        const auto& row = rows[(size_t) r];
        // The lower bound on S avoids dividing by zero when no row has weight.
        int h = row.kind == 1 ? fixedHeight (row) : (int) ((float) X * row.weight / std::max (S, 0.001f));
        h = std::min (R, h);
        R -= h;
        placeItems (row, 4, y, AW, h);
        y += h;
        if (r < numRows - 1)
        {
            const int g = std::min (4, R);
            y += g;
            R -= g;
        }
    }
}

void StackPanel::paint (juce::Graphics& g)
{
    if (context.compact || title.isEmpty())
        return;
    auto area = getLocalBounds().reduced (24, 8);
    // The strip is at most 14 px high and gets lower with the panel rather than leaving it.
    area = area.removeFromBottom (std::min (14, area.getHeight()));
    g.setColour (context.heritage ? juce::Colour (0xb8ffffffu) : ui::Palette::textDim);
    g.setFont (juce::Font (11.0f, juce::Font::bold));
    g.drawText (title.toUpperCase(), area, juce::Justification::centred, true);
}
} // namespace zt::toneui
