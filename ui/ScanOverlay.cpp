/*
 * Shows the progress of a scan, then its result, over whatever lies beneath. A timer polls the
 * engine and the processor about 30 times a second; the button handlers only send requests to the
 * processor and do not touch the view. refresh() decides which buttons show, then lays them out,
 * then repaints, in that order, since the layout depends on which are visible. Painting and
 * resultLayout() read the engine and the processor directly, so no copy has to be kept in step.
 */
#include "ui/ScanOverlay.h"
#include "core/ZTProcessor.h"
#include "ui/Widgets.h"

namespace zt::ui
{
ScanOverlay::ScanOverlay (ZTProcessor& p) : processor (p)
{
    const auto accent = juce::Colour (processor.getProductInfo().accent);
    for (auto* b : { &applyButton, &discardButton, &finishButton, &cancelButton })
    {
        setAccent (*b, accent);
        addAndMakeVisible (*b);
    }
    applyButton.setToggleState (true, juce::dontSendNotification);

    applyButton.onClick = [this] { processor.applyScan(); };
    discardButton.onClick = [this] { processor.discardScanResult(); };
    finishButton.onClick = [this] { processor.requestScanFinish(); };
    cancelButton.onClick = [this] { processor.cancelScan(); };

    // The panel takes clicks itself so that controls beneath it are not reached, and still lets
    // its own buttons have theirs.
    setInterceptsMouseClicks (true, true);
    startTimer (33);
}

ScanOverlay::~ScanOverlay()
{
    stopTimer();
}

bool ScanOverlay::isListening() const
{
    const int s = processor.scanEngine.state.load();
    return s == scanListening || s == scanAnalysing;
}

bool ScanOverlay::resultHasProposals() const
{
    return ! processor.scanResult.proposals.empty();
}

juce::String ScanOverlay::listeningHeadline() const
{
    if (processor.scanEngine.state.load() == scanAnalysing)
        return "Analysing...";
    // Maps -60..0 dB to 0..1, so -30 dB gives 0.5; below about -57 dB the input counts as silence.
    const float level = juce::jlimit (0.0f, 1.0f, (processor.scanEngine.inputLevelDb.load() + 60.0f) / 60.0f);
    return level < 0.05f ? "Waiting for audio - press play" : "Listening";
}

void ScanOverlay::refresh()
{
    const bool listening = isListening();
    const bool ready = processor.scanResultReady.load();
    const bool proposals = resultHasProposals();

    setVisible (listening || ready);
    finishButton.setVisible (listening);
    cancelButton.setVisible (listening);
    applyButton.setVisible (ready && proposals);
    discardButton.setVisible (ready);

    const juce::String discardText = proposals ? "Discard" : "Close";
    if (discardButton.getButtonText() != discardText)
    {
        discardButton.setButtonText (discardText);
        discardButton.repaint();
    }

    // The size may be unchanged, in which case JUCE would not call resized() itself, yet the
    // visible buttons may have changed.
    resized();
    repaint();
}

void ScanOverlay::timerCallback()
{
    if (isVisible())
        repaint();
    // This catches only the panel having to appear or go. It is visible both while listening and
    // with a result, so the step from one to the other needs a refresh() from outside. The timer
    // keeps running while the panel is hidden, which is how it can reappear.
    if ((isListening() || processor.scanResultReady.load()) != isVisible())
        refresh();
}

void ScanOverlay::resized()
{
    const int w = getWidth(), h = getHeight();
    const int top = h - 62;
    // Two 170 px buttons with a 20 px gap make 360, centred: at a width of 800 they start at 220
    // and 410 and end at 580. A lone button starts at 315, halfway between.
    const int left = (w - 408) / 2 + 24;
    const int right = left + 190;
    const int alone = left + 95;

    if (isListening())
    {
        finishButton.setBounds (left, top, 170, 36);
        cancelButton.setBounds (right, top, 170, 36);
    }
    else if (applyButton.isVisible())
    {
        applyButton.setBounds (left, top, 170, 36);
        discardButton.setBounds (right, top, 170, 36);
    }
    else
    {
        discardButton.setBounds (alone, top, 170, 36);
    }
}

void ScanOverlay::paint (juce::Graphics& g)
{
    const auto& info = processor.getProductInfo();
    const auto accent = juce::Colour (info.accent);
    const int W = getWidth(), H = getHeight();

    g.fillAll (Palette::background.withAlpha ((juce::uint8) 219));

    const float w = (float) juce::jmax (0, W - 48);
    const float h = (float) juce::jmax (0, H - 98);

    if (isListening())
    {
        // The ring is 150 across when there is room and shrinks with the height: at H = 300, h is
        // 202 and d is about 111.
        const float d = juce::jmin (0.55f * h, 150.0f);
        const float r = d / 2.0f;
        const juce::Point<float> centre (24.0f + w / 2.0f, h / 2.0f);
        const juce::Rectangle<float> ring (centre.x - r, centre.y - r, d, d);

        juce::Path track;
        track.addEllipse (ring);
        g.setColour (Palette::raised);
        g.strokePath (track, juce::PathStrokeType (6.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

        const float progress = juce::jlimit (0.0f, 1.0f, processor.scanEngine.progress.load());
        juce::Path arc;
        // Angles run clockwise from the top. At least 2 % is drawn, about 7 degrees, so the arc
        // shows before any progress is made.
        arc.addCentredArc (centre.x, centre.y, r, r, 0.0f, 0.0f,
                           juce::jmax (progress, 0.02f) * juce::MathConstants<float>::twoPi, true);
        // The arc is stroked twice, wide and then narrow on top, leaving the wide stroke as a rim.
        const juce::PathStrokeType round (18.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        g.setGradientFill (accentGradient (accent, ring, 0.3f));
        g.strokePath (arc, round);
        g.setGradientFill (accentGradient (accent, ring, 1.0f));
        g.strokePath (arc, juce::PathStrokeType (7.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

        const float level = juce::jlimit (0.0f, 1.0f, (processor.scanEngine.inputLevelDb.load() + 60.0f) / 60.0f);
        const float dot = (0.6f + 0.4f * level) * 0.35f * d;
        g.setColour (accent.withAlpha (0.15f + 0.5f * level));
        g.fillEllipse (juce::Rectangle<float> (dot, dot).withCentre (centre));

        const int below = (int) (ring.getY() + d);
        g.setColour (Palette::text);
        g.setFont (juce::Font (20.0f, juce::Font::bold));
        g.drawText (listeningHeadline(), juce::Rectangle<float> (24.0f, (float) (below + 14), w, 28.0f),
                    juce::Justification::centred, true);

        g.setColour (Palette::textDim);
        g.setFont (juce::Font (13.0f));
        g.drawFittedText (info.scanPrompt, 64, below + 44, juce::jmax (0, W - 128), 36, juce::Justification::centred, 2);
        return;
    }

    if (! processor.scanResultReady.load())
        return;

    const auto layout = resultLayout();
    g.setColour (accent);
    g.setFont (juce::Font (11.0f, juce::Font::bold));
    g.drawText ("SCAN RESULT", layout.title, juce::Justification::centredLeft, true);

    g.setColour (Palette::text);
    g.setFont (juce::Font (24.0f, juce::Font::bold));
    g.drawFittedText (processor.scanResult.summary, layout.summary, juce::Justification::centredLeft, 1);

    g.setFont (juce::Font (14.0f));
    // Runs over the laid-out rows, which can be fewer than the notes when height is short.
    for (int i = 0; i < layout.notes.size(); ++i)
    {
        const auto row = layout.notes[i];
        g.setColour (accent);
        g.fillEllipse (juce::Rectangle<float> (6.0f, 6.0f).withCentre ({ (float) row.getX() + 4.0f, row.toFloat().getCentreY() }));
        g.setColour (Palette::text.withAlpha ((juce::uint8) 235));
        g.drawFittedText (processor.scanResult.notes[i], row.getX() + 16, row.getY(), juce::jmax (0, row.getWidth() - 16),
                          row.getHeight(), juce::Justification::centredLeft, 1, 0.8f);
    }
}

ScanOverlay::ResultLayout ScanOverlay::resultLayout() const
{
    // A column at most about 640 wide, centred; rows are cut from the top of the content area
    // while height is left.
    const int W = getWidth();
    // At W = 1000, k is 156 and the column is 640 wide from x = 180; at 688 or less k is 0 and
    // only the 24 px margins remain.
    const int k = juce::jmax (0, (W - 688) / 2);
    const int x = 24 + k;
    const int c = W - 48 - 2 * k;
    int y = 24;
    // At a height of 200, 102 is free: title, summary and gap take 60, the first note 24, the
    // second the last 18, and a third is left out.
    int free = juce::jmax (0, getHeight() - 98);
    auto takeRow = [&] (int height) {
        const int rowHeight = juce::jmax (0, juce::jmin (height, free));
        const juce::Rectangle<int> row (x, y, c, rowHeight);
        y += rowHeight;
        free -= rowHeight;
        return row;
    };

    ResultLayout layout;
    layout.title = takeRow (18);
    layout.summary = takeRow (34);
    takeRow (8);
    for (int i = 0; i < processor.scanResult.notes.size(); ++i)
    {
        const auto row = takeRow (24);
        if (row.getHeight() <= 0)
            break;
        layout.notes.add (row);
    }
    return layout;
}
} // namespace zt::ui
