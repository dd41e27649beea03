/*
 * Builds the plug-in window at the product's fixed design size and fits it to the real window with
 * one scale taken from the width. The constructor creates the controls and wires them to the
 * processor, whose change broadcasts lead to refreshFromProcessor, which updates the labels and
 * lays everything out again. Painting is split: artwork that depends on product and size is cached
 * in an image, the status text is drawn fresh over it, and a timer pulses a glow around the SCAN
 * button. Menus and dialogs run asynchronously, so their callbacks hold a SafePointer and test it
 * before touching the editor.
 */
#include "ui/ZTEditor.h"
#include "core/ZTProcessor.h"
#include "platform/Platform.h"
#include "ui/ChainView.h"
#include "ui/ModuleRack.h"
#include "ui/PresetFiles.h"
#include "ui/PresetMenu.h"
#include <cmath>

namespace zt::ui
{
namespace
{
    // Button properties carry the accent as ARGB hex text: opaque red, 0xffff0000, becomes
    // "ffff0000".
    juce::String accentText (juce::Colour accent)
    {
        return juce::String::toHexString ((int) accent.getARGB());
    }

    // The stored interface scale, kept inside the window's limits (a damaged or foreign state may
    // carry anything).
    float usableScale (float scale)
    {
        // NaN, infinity, zero and negative values fall back to 1, while a positive finite outlier
        // is clamped to the nearer limit. NaN has to be caught first, because the comparisons
        // inside jlimit would let it through.
        return std::isfinite (scale) && scale > 0.0f
                   ? juce::jlimit (ZTProcessor::minEditorScale, ZTProcessor::maxEditorScale, scale)
                   : 1.0f;
    }
} // namespace

// The order in the body matters: every size change runs resized(), and layoutContent dereferences
// the knobs, toggle and meters without null checks, so these must exist before the window is
// sized. The design sizes are held at 1 or more because they are used as divisors.
ZTEditor::ZTEditor (ZTProcessor& p)
    : juce::AudioProcessorEditor (p),
      openFolder ([] (const juce::File& f) { return platform::openFolder (f); }),
      openUrl ([] (const juce::String& address) { return platform::openUrl (address); }),
      processor (p),
      overlay (p),
      tooltips (this, 600),
      designWidth (juce::jmax (1, p.getProductInfo().editorWidth)),
      designHeight (juce::jmax (1, p.getProductInfo().editorHeight))
{
    showMessage = [this] (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message) {
        showOwnedMessage (icon, title, message);
    };

    const auto& info = processor.getProductInfo();
    const auto accent = juce::Colour (info.accent);
    // The body is constructed with this context further down, so its fields are filled in first.
    uiContext.processor = &processor;
    uiContext.state = &processor.getState();
    uiContext.accent = accent;
    uiContext.heritage = info.layoutKind == 0;
    uiContext.compact = false;

    setLookAndFeel (&lookAndFeel);

    addAndMakeVisible (content);
    // These bounds stay in design units for the editor's whole life; resized() changes only the
    // transform.
    content.setBounds (0, 0, designWidth, designHeight);

    // The chain view needs both layout kind 2 and at least two modules. A kind 2 product with a
    // shorter chain gets the rack, but keeps the full-width bounds and hidden mix knob, since
    // those depend on the kind alone.
    if (info.layoutKind == 2 && processor.getChain().size() >= 2)
        body = std::make_unique<ChainView> (processor, uiContext);
    else
        body = std::make_unique<ModuleRack> (processor, uiContext);
    content.addAndMakeVisible (*body);

    for (auto* b : { &scanButton, &presetButton, &prevButton, &nextButton, &aButton, &bButton, &settingsButton, &undoButton })
    {
        content.addAndMakeVisible (*b);
        b->getProperties().set (accentProperty, accentText (accent));
    }
    scanButton.setTooltip ("SCAN listens to your audio and proposes settings for it.");
    scanButton.getProperties().set (heroProperty, true);

    scanButton.onClick = [this] { processor.startScan(); };
    presetButton.onClick = [this] { showPresetMenu(); };
    prevButton.onClick = [this] {
        // Steps back with wrap-around: with 5 presets, program 0 gives (0 + 4) % 5 = 4. The second
        // "+ n) % n" folds a negative remainder into range, and the minimum of 1 keeps the modulo
        // defined when the list is empty.
        const int n = juce::jmax (1, (int) processor.factoryPresets.size());
        processor.loadFactoryPreset (((processor.currentProgram + n - 1) % n + n) % n);
    };
    nextButton.onClick = [this] {
        // Same wrap forwards: with 5 presets, program 4 gives 5 % 5 = 0.
        const int n = juce::jmax (1, (int) processor.factoryPresets.size());
        processor.loadFactoryPreset (((processor.currentProgram + 1) % n + n) % n);
    };
    // The clicks only ask the processor to switch slots; which button looks selected is set in
    // refreshFromProcessor from abSlot.
    aButton.onClick = [this] { processor.selectABSlot (0); };
    bButton.onClick = [this] { processor.selectABSlot (1); };
    settingsButton.onClick = [this] { showSettingsMenu(); };
    undoButton.onClick = [this] { processor.undoScan(); };

    auto& state = processor.getState();
    inGainKnob = std::make_unique<Knob> (state, "in_gain", "Input", false, accent, true);
    outGainKnob = std::make_unique<Knob> (state, "out_gain", "Output", false, accent, true);
    mixKnob = std::make_unique<Knob> (state, "mix", "Mix", false, accent, true);
    bypassToggle = std::make_unique<Toggle> (state, "bypass", "Bypass", Palette::alert);
    // Meters receive a reader function rather than a value, so they can fetch the current peak
    // themselves. Capturing p by reference binds to the processor object, not to the constructor's
    // parameter, so the lambdas remain valid after it returns. Relaxed loads suffice because each
    // peak is a separate number that guards no other data.
    inMeterL = std::make_unique<BarMeter> ([&p] { return p.inputPeakDb[0].load (std::memory_order_relaxed); }, Palette::meter, false);
    inMeterR = std::make_unique<BarMeter> ([&p] { return p.inputPeakDb[1].load (std::memory_order_relaxed); }, Palette::meter, false);
    outMeterL = std::make_unique<BarMeter> ([&p] { return p.outputPeakDb[0].load (std::memory_order_relaxed); }, accent, false);
    outMeterR = std::make_unique<BarMeter> ([&p] { return p.outputPeakDb[1].load (std::memory_order_relaxed); }, accent, false);
    // The casts give the different pointer types one common element type, which the braced list
    // needs.
    for (juce::Component* c : { (juce::Component*) inGainKnob.get(), (juce::Component*) outGainKnob.get(),
                                (juce::Component*) mixKnob.get(), (juce::Component*) bypassToggle.get(),
                                (juce::Component*) inMeterL.get(), (juce::Component*) inMeterR.get(),
                                (juce::Component*) outMeterL.get(), (juce::Component*) outMeterR.get() })
        content.addAndMakeVisible (c);
    if (info.layoutKind == 2)
        mixKnob->setVisible (false);    // such products hold the mix at 100 %

    // Added last so that it lies above the body and the controls; addChildComponent, unlike
    // addAndMakeVisible, leaves its visibility alone.
    content.addChildComponent (overlay);

    processor.getChangeBroadcaster().addChangeListener (this);

    // Read before the sizing calls below, because resized() writes the window's current scale back
    // into processor.editorScale and would overwrite the stored value.
    const float scale = usableScale (processor.editorScale);
    setResizable (true, true);
    // The window may range from 0.6 to 2 times the design size: an 860 by 520 design gives 516 by
    // 312 up to 1720 by 1040.
    setResizeLimits ((int) (0.6f * (float) designWidth), (int) (0.6f * (float) designHeight), 2 * designWidth, 2 * designHeight);
    // The scale comes from the width alone, so the height has to follow it for the bottom row to
    // stay at the window's lower edge.
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio ((double) designWidth / (double) designHeight);
    setSize ((int) (scale * (float) designWidth), (int) (scale * (float) designHeight));

    refreshFromProcessor();
    // 50 ms, about 20 glow steps a second.
    startTimer (50);
}

ZTEditor::~ZTEditor()
{
    // Callbacks are cut off first, so neither the timer nor a change message can reach a
    // half-destroyed editor. The dialogs and the editor itself point to the lookAndFeel member,
    // which dies before the Component base class does, so the dialogs go and the pointer is
    // cleared while it still exists.
    stopTimer();
    processor.getChangeBroadcaster().removeChangeListener (this);
    saveDialog.reset();
    messageBox.reset();
    setLookAndFeel (nullptr);
}

//==================================================================================================
void ZTEditor::refreshFromProcessor()
{
    presetButton.setButtonText (processor.presetName);
    // dontSendNotification keeps a refresh from acting like a user's click on A or B.
    aButton.setToggleState (processor.abSlot == 0, juce::dontSendNotification);
    bButton.setToggleState (processor.abSlot == 1, juce::dontSendNotification);
    overlay.refresh();
    // Called even though the size is unchanged: the undo button's width and visibility depend on
    // the processor's snapshot, and the preset group shifts with them.
    resized();
    repaint();
}

void ZTEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Change messages arrive on JUCE's message thread, where components may be touched.
    refreshFromProcessor();
}

void ZTEditor::timerCallback()
{
    // In radians: a full pulse takes 2 pi / 0.18, about 35 ticks or 1.75 seconds.
    glowPhase += 0.18f;
    // Invalidates only the glow's surroundings, converted from design units to window coordinates.
    // The ring's outer edge lies 3.5 + 1.5 = 5 units outside the button, so a margin of 6 covers
    // it; a wider ring in paintOverChildren needs a wider margin here.
    repaint (getLocalArea (&content, scanButton.getBounds().expanded (6)));
}

//==================================================================================================
void ZTEditor::resized()
{
    // A window 1290 wide on an 860 design gives 1.5. A width of zero leaves the stored scale as it
    // was.
    const float s = (float) getWidth() / (float) designWidth;
    if (s > 0.0f)
        processor.editorScale = s;
    content.setTransform (juce::AffineTransform::scale (s));
    layoutContent();
}

// Works purely in design units by slicing strips off a rectangle's edges, so the order of the
// remove calls decides the order on screen. The jmax guards keep small designs from producing
// negative sizes.
void ZTEditor::layoutContent()
{
    const int W = designWidth, H = designHeight;
    const bool hasUndo = processor.undoSnapshot.isValid();

    juce::Rectangle<int> row (14, 10, juce::jmax (0, W - 28), 38);
    settingsButton.setBounds (row.removeFromRight (34));
    row.removeFromRight (8);
    scanButton.setBounds (row.removeFromRight (112));
    row.removeFromRight (8);
    // Without a snapshot the button takes no width and the space goes to the preset group. On an
    // 860 design the group gets 288 units with undo shown; without it 384 are free and the group
    // stops at its maximum of 360.
    undoButton.setBounds (row.removeFromRight (hasUndo ? 96 : 0));
    undoButton.setVisible (hasUndo);
    // Keeps the buttons clear of the mark and product name that paintHeader draws at the left.
    row.removeFromLeft (juce::jmin (W / 3, 300));

    auto group = row.withSizeKeepingCentre (juce::jmin (row.getWidth(), 360), 34);
    bButton.setBounds (group.removeFromRight (30));
    group.removeFromRight (4);
    aButton.setBounds (group.removeFromRight (30));
    group.removeFromRight (10);
    prevButton.setBounds (group.removeFromLeft (28));
    nextButton.setBounds (group.removeFromRight (28));
    presetButton.setBounds (group.reduced (4, 0));

    // In both layouts the body ends at H - 70, four units above the bottom strip.
    if (body != nullptr)
    {
        if (processor.getProductInfo().layoutKind == 2)
            body->setBounds (0, 62, W, juce::jmax (0, H - 132));
        else
            body->setBounds (12, 62, juce::jmax (0, W - 24), juce::jmax (0, H - 132));
    }

    // Fills exactly the space between the header, which ends at 58, and the bottom strip, which
    // starts at H - 66.
    overlay.setBounds (0, 58, W, juce::jmax (0, H - 124));

    juce::Rectangle<int> bottom (14, H - 60, juce::jmax (0, W - 28), 54);
    auto meterBox = [] (juce::Rectangle<int> slot) { return slot.withSizeKeepingCentre (slot.getWidth(), 42); };
    inMeterL->setBounds (meterBox (bottom.removeFromLeft (5)));
    bottom.removeFromLeft (2);
    inMeterR->setBounds (meterBox (bottom.removeFromLeft (5)));
    bottom.removeFromLeft (8);
    inGainKnob->setBounds (bottom.removeFromLeft (64));

    // Slices come off the right edge here, so the right meter is placed first to end up outermost.
    outMeterR->setBounds (meterBox (bottom.removeFromRight (5)));
    bottom.removeFromRight (2);
    outMeterL->setBounds (meterBox (bottom.removeFromRight (5)));
    bottom.removeFromRight (8);
    outGainKnob->setBounds (bottom.removeFromRight (64));
    bottom.removeFromRight (4);
    // The slot is taken even when the knob is hidden, so the bypass toggle sits in the same place
    // for every product.
    mixKnob->setBounds (bottom.removeFromRight (64));
    bottom.removeFromRight (12);
    bypassToggle->setBounds (bottom.removeFromRight (96).withSizeKeepingCentre (96, 28));
}

//==================================================================================================
juce::String ZTEditor::statusText() const
{
    // A rate of 44100 is shown as "44.1 kHz"; the latency is in samples.
    auto text = "ZILTRANE  |  " + juce::String (processor.sampleRate / 1000.0, 1) + " kHz  |  latency "
                + juce::String (processor.getChain().getLatencySamples()) + " smp";
    if (processor.sidechainDetected.load (std::memory_order_relaxed))
        text << "  |  sidechain";
    return text;
}

void ZTEditor::paint (juce::Graphics& g)
{
    // The artwork behind the controls depends only on the product and the window size, so it is
    // drawn once per size at the device's pixel density and copied on every repaint after that.
    const float density = juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    // Window size times density gives device pixels: 1290 wide at density 2 needs 2580, and an 860
    // design is then painted at scale 3.
    const int pixelWidth = juce::roundToInt ((float) getWidth() * density);
    const int pixelHeight = juce::roundToInt ((float) getHeight() * density);
    if (pixelWidth <= 0 || pixelHeight <= 0)
        return;

    // The pixel size is the only cache key. If the artwork comes to depend on anything else that
    // can change while the window is open, background must be cleared at that point or the old
    // picture stays.
    if (background.getWidth() != pixelWidth || background.getHeight() != pixelHeight)
    {
        // One uniform scale, taken from the width like the controls' own: a window whose aspect
        // differs from the design keeps the artwork behind the controls it belongs to.
        background = juce::Image (juce::Image::RGB, pixelWidth, pixelHeight, false, juce::SoftwareImageType());
        juce::Graphics artwork (background);
        artwork.fillAll (juce::Colour (0xff07080b));
        artwork.addTransform (juce::AffineTransform::scale ((float) pixelWidth / (float) designWidth));
        paintArtwork (artwork);
    }
    // The image is in device pixels while this context is in window units, so the density is
    // divided out again.
    g.drawImageTransformed (background, juce::AffineTransform::scale (1.0f / density));

    // The status line follows the sample rate, the latency and the sidechain.
    const float W = (float) designWidth, H = (float) designHeight;
    const auto scale = juce::AffineTransform::scale ((float) getWidth() / W);
    // Starts at 110, just right of the input knob, which ends at 98.
    const juce::Rectangle<float> status (110.0f, H - 66.0f, juce::jmax (0.0f, W - 550.0f), 66.0f);
    // Skips the text when only another area, such as the pulsing glow, is being redrawn. The clip
    // is still in window coordinates here, so the rectangle is transformed for the test before the
    // context itself is scaled.
    if (g.clipRegionIntersects (status.transformedBy (scale).getSmallestIntegerContainer()))
    {
        g.addTransform (scale);
        g.setColour (Palette::textDim);
        g.setFont (monoFont (10.0f));
        g.drawText (statusText(), status, juce::Justification::centred, true);
    }
}

// Paints from back to front in design units: glows, grid, faceplate, header, bottom strip. Later
// layers cover earlier ones, so the order is part of the look.
void ZTEditor::paintArtwork (juce::Graphics& g)
{
    const float W = (float) designWidth, H = (float) designHeight;
    const auto& info = processor.getProductInfo();
    const auto accent = juce::Colour (info.accent);

    // The two soft glows vary slowly across the window, so they are rendered at a quarter of the
    // design size and stretched: the same picture for a fraction of the per-pixel gradient work.
    {
        const int gw = juce::jmax (1, designWidth / 4), gh = juce::jmax (1, designHeight / 4);
        juce::Image glows (juce::Image::RGB, gw, gh, false, juce::SoftwareImageType());
        juce::Graphics small (glows);
        // Each axis has its own factor because the integer division may round width and height
        // differently; this way the design area still fills the small image exactly.
        small.addTransform (juce::AffineTransform::scale ((float) gw / W, (float) gh / H));
        small.fillAll (juce::Colour (0xff07080b));
        // Both glows are radial and fade to zero alpha: the accent from near the top left, its
        // variant from near the bottom right.
        small.setGradientFill (juce::ColourGradient (accent.withAlpha (0.30f), 0.12f * W, 0.05f * H,
                                                     accent.withAlpha (0.0f), 0.62f * W, 0.65f * H, true));
        small.fillRect (0.0f, 0.0f, W, H);
        const auto variant = accentVariant (accent);
        small.setGradientFill (juce::ColourGradient (variant.withAlpha (0.22f), 0.92f * W, 0.98f * H,
                                                     variant.withAlpha (0.0f), 0.45f * W, 0.35f * H, true));
        small.fillRect (0.0f, 0.0f, W, H);

        g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
        g.drawImage (glows, { 0.0f, 0.0f, W, H });
    }

    // Grid over the body.
    g.setColour (juce::Colours::white.withAlpha (0.025f));
    // The grid covers only the area between header and bottom strip, and is skipped when a design
    // is too low to have one.
    const int gridBottom = designHeight - 66;
    if (gridBottom > 58)
    {
        for (int x = 0; x < designWidth; x += 24)
            g.fillRect (x, 58, 1, gridBottom - 58);
        for (int y = 58; y < gridBottom; y += 24)
            g.fillRect (0, y, designWidth, 1);
    }

    if (info.layoutKind == 0)
        paintHeritageFaceplate (g, accent);

    paintHeader (g, accent);

    // The uint8 cast selects withAlpha's 0 to 255 overload, so 140 is about 55 %; the float
    // overload takes 0 to 1.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 140));
    g.fillRect (0.0f, H - 66.0f, W, 66.0f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 15));
    g.fillRect (0.0f, H - 66.0f, W, 1.0f);
}

void ZTEditor::paintHeritageFaceplate (juce::Graphics& g, juce::Colour accent)
{
    // The plate leaves 8 units at each side and has the rack's top and height, so it shows 4 units
    // beyond the rack at left and right.
    const float fw = (float) juce::jmax (0, designWidth - 16);
    const float fh = (float) juce::jmax (0, designHeight - 132);

    // The shadow goes first: it starts 2 units further left and lower than the plate and is 4
    // larger, so only its rim remains visible at the sides and bottom.
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.fillRoundedRectangle (6.0f, 64.0f, fw + 4.0f, fh + 4.0f, 14.0f);

    const auto plate = juce::Rectangle<float> (8.0f, 62.0f, fw, fh);
    const auto top = accent.withBrightness (juce::jmin (1.0f, accent.getBrightness() * 0.62f));
    const auto topColour = top.withSaturation (juce::jmin (1.0f, top.getSaturation() * 1.05f));
    const auto variant = accentVariant (accent);
    const auto bottomColour = variant.withBrightness (juce::jmin (1.0f, variant.getBrightness() * 0.38f));
    g.setGradientFill (juce::ColourGradient (topColour, 8.0f, 62.0f, bottomColour, 8.0f + fw, 62.0f + fh, false));
    g.fillRoundedRectangle (plate, 14.0f);

    // A white sheen over the same plate shape, gone at 45 % of the width and 70 % of the height.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.16f), 8.0f, 62.0f,
                                             juce::Colours::transparentWhite, 8.0f + 0.45f * fw, 62.0f + 0.7f * fh, false));
    g.fillRoundedRectangle (plate, 14.0f);

    // True exactly when the line width, fw - 28, is positive.
    if (fw - 6.0f > 22.0f)
    {
        g.setColour (juce::Colours::white.withAlpha (0.025f));
        for (float y = 64.0f; y < 62.0f + fh; y += 2.0f)
            g.fillRect (22.0f, y, fw - 28.0f, 1.0f);
    }

    g.setColour (juce::Colours::white.withAlpha (0.28f));
    // Runs from 22 to fw - 6, the straight part of the top edge between the two corners of radius
    // 14.
    g.fillRect (22.0f, 63.0f, juce::jmax (0.0f, fw - 28.0f), 1.0f);

    g.setColour (juce::Colours::black.withAlpha (0.45f));
    // The half-unit inset keeps the outline's centre just inside the plate's edge.
    g.drawRoundedRectangle (8.5f, 62.5f, fw - 1.0f, fh - 1.0f, 14.0f, 1.2f);

    const auto screw = accent.withBrightness (juce::jmin (1.0f, accent.getBrightness() * 0.85f));
    // Each screw sits 12 units in from both nearby plate edges: 8 + 12 = 20 across and 62 + 12 =
    // 74 down, and likewise from the far edges.
    for (const auto c : { juce::Point<float> (20.0f, 74.0f), juce::Point<float> (fw - 4.0f, 74.0f),
                          juce::Point<float> (20.0f, fh + 50.0f), juce::Point<float> (fw - 4.0f, fh + 50.0f) })
    {
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        // Drawn one unit lower than the head, so that a thin shadow shows beneath it.
        g.fillEllipse (juce::Rectangle<float> (9.0f, 9.0f).withCentre (c.translated (0.0f, 1.0f)));
        g.setColour (screw);
        g.fillEllipse (juce::Rectangle<float> (9.0f, 9.0f).withCentre (c));
        g.setColour (juce::Colours::black.withAlpha (0.55f));
        g.drawLine (c.x - 2.5f, c.y, c.x + 2.5f, c.y, 1.2f);
    }
}

void ZTEditor::paintHeader (juce::Graphics& g, juce::Colour accent)
{
    const float W = (float) designWidth;
    const auto& info = processor.getProductInfo();

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 115));
    // The height of 58 is also where the overlay and the grid begin, so the three must change
    // together.
    g.fillRect (0.0f, 0.0f, W, 58.0f);
    g.setGradientFill (juce::ColourGradient (accent, 0.0f, 0.0f, accentVariant (accent), W, 0.0f, false));
    g.fillRect (0.0f, 56.0f, W, 2.0f);

    // The maker's mark: an arch with a glowing filament inside.
    juce::Path arch;
    // Up the left leg, over a half circle and down the right leg. JUCE measures arc angles
    // clockwise from twelve o'clock, so minus to plus half pi goes over the top, and the radius of
    // 8.32 around x = 27 ends at 35.32, where the right leg starts. The final false continues the
    // path instead of starting a new one.
    arch.startNewSubPath (18.68f, 44.84f);
    arch.lineTo (18.68f, 21.48f);
    arch.addCentredArc (27.0f, 21.48f, 8.32f, 8.32f, 0.0f, -juce::MathConstants<float>::halfPi,
                        juce::MathConstants<float>::halfPi, false);
    arch.lineTo (35.32f, 44.84f);
    const juce::PathStrokeType thin (1.56f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour (juce::Colour (0xfff3f4f7).withAlpha ((juce::uint8) 230));
    g.strokePath (arch, thin);

    juce::Path filament;
    // 41 points trace one full sine period from x = 22.008 to 31.992, centred in the arch.
    for (int i = 0; i <= 40; ++i)
    {
        const float t = (float) i / 40.0f;
        const juce::Point<float> pt (22.008f + 9.984f * t, 31.5344f - 3.8016f * std::sin (juce::MathConstants<float>::twoPi * t));
        if (i == 0)
            filament.startNewSubPath (pt);
        else
            filament.lineTo (pt);
    }
    // The glow is the same path stroked twice: wide at about 35 % alpha, then thin in the full
    // accent.
    g.setColour (accent.withAlpha ((juce::uint8) 89));
    g.strokePath (filament, juce::PathStrokeType (4.16f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (accent);
    g.strokePath (filament, thin);

    // Product name, subtitle and model code.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white, 50.0f, 8.0f,
                                             accent.interpolatedWith (juce::Colours::white, 0.45f), 290.0f, 30.0f, false));
    g.setFont (juce::Font (22.0f, juce::Font::bold));
    g.drawText (info.name, juce::Rectangle<float> (50.0f, 6.0f, 250.0f, 26.0f), juce::Justification::centredLeft, true);

    const juce::Font subtitleFont (11.0f);
    g.setColour (Palette::textDim);
    g.setFont (subtitleFont);
    g.drawText (info.subtitle, juce::Rectangle<float> (51.0f, 32.0f, 170.0f, 16.0f), juce::Justification::centredLeft, true);

    // The pill follows the subtitle's measured width, so the measuring font must be the one the
    // subtitle is drawn with. A width of 100.6 gives 51 + 100 + 8 = 159.
    const float pillX = 51.0f + std::floor (subtitleFont.getStringWidthFloat (info.subtitle)) + 8.0f;
    const juce::Rectangle<float> pill (pillX, 32.0f, 48.0f, 15.0f);
    g.setGradientFill (accentGradient (accent, pill, 0.9f));
    g.drawRoundedRectangle (pill, 7.0f, 1.0f);
    g.setColour (Palette::text);
    g.setFont (monoFont (9.5f));
    g.drawText (info.modelCode, pill, juce::Justification::centred, true);
}

// Runs after the children are painted, so the glow lies over the button. The context is in window
// units and is scaled here, because the content's transform does not apply to the editor's own
// drawing.
void ZTEditor::paintOverChildren (juce::Graphics& g)
{
    g.addTransform (juce::AffineTransform::scale ((float) getWidth() / (float) designWidth));
    const auto b = scanButton.getBounds().toFloat();
    const auto accent = juce::Colour (processor.getProductInfo().accent);
    // The last argument swings between 0.04 and 0.32 with the sine and so never turns negative.
    g.setGradientFill (accentGradient (accent, b.expanded (4.0f), 0.18f + 0.14f * std::sin (glowPhase)));
    g.drawRoundedRectangle (b.expanded (3.5f), 12.0f, 3.0f);
}

//==================================================================================================
void ZTEditor::showPresetMenu()
{
    auto files = presets::listUserPresets (processor.getUserPresetFolder());
    auto menu = buildPresetMenu (processor, files);
    menu.setLookAndFeel (&lookAndFeel);
    // The callback keeps its own copy of files, so the chosen id is matched against the list the
    // menu was built from, even if the folder changes while it is open.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&presetButton),
                        [safe = juce::Component::SafePointer<ZTEditor> (this), files] (int id) {
                            if (safe != nullptr)
                                safe->handlePresetMenuResult (id, files);
                        });
}

void ZTEditor::handlePresetMenuResult (int id, const juce::Array<juce::File>& files)
{
    PresetMenuActions actions;
    actions.showSaveDialog = [this] { showSaveDialog(); };
    actions.openFolder = openFolder;
    // The qualified name is needed: inside the class, the plain one would find this method instead
    // of the free function.
    zt::ui::handlePresetMenuResult (processor, id, files, actions);
}

void ZTEditor::showSaveDialog()
{
    // Assigning a new dialog destroys one that is still open; the callback below tells them apart
    // by comparing pointers.
    saveDialog = std::make_unique<juce::AlertWindow> ("Save preset", "Name", juce::MessageBoxIconType::NoIcon, this);
    saveDialog->setLookAndFeel (&lookAndFeel);
    saveDialog->addTextEditor ("name", processor.presetName, {}, false);
    saveDialog->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    saveDialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    auto* dialog = saveDialog.get();
    dialog->enterModalState (true, juce::ModalCallbackFunction::create (
                                       [safe = juce::Component::SafePointer<ZTEditor> (this), dialog] (int result) {
                                           // The editor may have been closed, or this dialog replaced, meanwhile.
                                           if (safe == nullptr || safe->saveDialog.get() != dialog)
                                               return;
                                           // The name is copied out before the reset, which
                                           // destroys the dialog holding the text. The dialog is
                                           // also gone before saveDialogFinished runs, so an error
                                           // message does not appear on top of it.
                                           const auto name = dialog->getTextEditorContents ("name");
                                           safe->saveDialog.reset();
                                           safe->saveDialogFinished (result, name);
                                       }),
                             false);
}

void ZTEditor::saveDialogFinished (int result, const juce::String& typedName)
{
    // Cancel and the Escape key give 0, so nothing is written.
    if (result != 1)
        return;
    const auto outcome = presets::saveUserPreset (processor, typedName);
    // A failure without error text stays silent, and an empty showMessage function is tolerated.
    if (! outcome.saved && outcome.error.isNotEmpty() && showMessage)
        showMessage (juce::MessageBoxIconType::WarningIcon, "Preset not saved", outcome.error);
}

void ZTEditor::showSettingsMenu()
{
    auto menu = buildSettingsMenu (processor.editorScale, processor.getProductInfo().name);
    menu.setLookAndFeel (&lookAndFeel);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&settingsButton),
                        [safe = juce::Component::SafePointer<ZTEditor> (this)] (int id) {
                            if (safe != nullptr)
                                safe->handleSettingsMenuResult (id);
                        });
}

void ZTEditor::handleSettingsMenuResult (int id)
{
    const auto& info = processor.getProductInfo();
    // Ids from 50 to 200 are the scale in percent: 125 gives 1.25, so an 860 by 520 design becomes
    // 1075 by 650. The website and about ids must lie outside this range, or their branches would
    // not be reached.
    if (id >= 50 && id <= 200)
    {
        const float s = (float) id / 100.0f;
        processor.editorScale = s;
        setSize ((int) ((float) designWidth * s), (int) ((float) designHeight * s));
    }
    else if (id == settingsmenu::websiteId)
    {
        if (openUrl)
            openUrl (MakerInfo::website);
    }
    else if (id == settingsmenu::aboutId)
    {
        if (showMessage)
            showMessage (juce::MessageBoxIconType::InfoIcon, aboutTitle (info.name),
                         aboutMessage (info.subtitle, info.modelCode, info.tagline));
    }
}

void ZTEditor::showOwnedMessage (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message)
{
    // A new message replaces one still showing.
    messageBox = std::make_unique<juce::AlertWindow> (title, message, icon, this);
    messageBox->setLookAndFeel (&lookAndFeel);
    messageBox->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey));
    auto* box = messageBox.get();
    // The closing false stops JUCE from deleting the box when it is dismissed, since messageBox
    // owns it. The callback releases it, but only if it is still the current one.
    box->enterModalState (true, juce::ModalCallbackFunction::create ([safe = juce::Component::SafePointer<ZTEditor> (this), box] (int) {
                              if (safe != nullptr && safe->messageBox.get() == box)
                                  safe->messageBox.reset();
                          }),
                          false);
}
} // namespace zt::ui
