#pragma once

// A software renderer that also writes down what was drawn: filled rectangles, filled paths and
// glyphs, each with the fill it was drawn in. Tests of the drawn displays read the list instead
// of pixels. It reports itself as a vector device, so cached layers are drawn into it directly.
// Coordinates are those the painter passed (no origin or transform applied), so paint
// the component itself, not through paintEntireComponent.
#include <juce_gui_basics/juce_gui_basics.h>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace zt::spacetest
{
struct DrawRecorder : juce::LowLevelGraphicsSoftwareRenderer
{
    struct Op
    {
        char kind; // 'r' rectangle, 'p' path, 'g' glyph
        juce::Rectangle<float> area; // glyph: x, y of its origin, size 0
        juce::Colour colour;         // the solid colour, or the gradient's first stop
        bool gradient = false;
        int glyph = 0;
        juce::Font font;
        juce::Path path;
    };

    explicit DrawRecorder (juce::Image& image) : LowLevelGraphicsSoftwareRenderer (image) {}

    // As a vector device it gets every drawing itself, not a cached image of it.
    bool isVectorDevice() const override { return true; }

    void setFill (const juce::FillType& f) override
    {
        fill = f;
        LowLevelGraphicsSoftwareRenderer::setFill (f);
    }
    void fillRect (const juce::Rectangle<int>& r, bool replace) override
    {
        add ('r', r.toFloat());
        LowLevelGraphicsSoftwareRenderer::fillRect (r, replace);
    }
    void fillRect (const juce::Rectangle<float>& r) override
    {
        add ('r', r);
        LowLevelGraphicsSoftwareRenderer::fillRect (r);
    }
    void fillPath (const juce::Path& p, const juce::AffineTransform& t) override
    {
        add ('p', p.getBoundsTransformed (t)).path = p;
        LowLevelGraphicsSoftwareRenderer::fillPath (p, t);
    }
    void drawGlyph (int glyphNumber, const juce::AffineTransform& t) override
    {
        auto& op = add ('g', { t.getTranslationX(), t.getTranslationY(), 0.0f, 0.0f });
        op.glyph = glyphNumber;
        op.font = getFont();
        LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, t);
    }

    std::vector<Op> of (char kind) const
    {
        std::vector<Op> result;
        for (const auto& op : ops)
            if (op.kind == kind)
                result.push_back (op);
        return result;
    }

    // The printable characters drawn, in order, without spaces (blanks are not drawn). Runs of
    // glyphs on different baselines are separated by '|'.
    juce::String text() const
    {
        juce::String result;
        float lastY = -1.0e9f;
        for (const auto& op : ops)
        {
            if (op.kind != 'g')
                continue;
            if (op.area.getY() != lastY && result.isNotEmpty())
                result << "|";
            lastY = op.area.getY();
            result << characterOf (op.font, op.glyph);
        }
        return result;
    }

    // The x of the first glyph of the first run that spells `word` (blanks left out), or NaN.
    float xOf (const juce::String& word) const
    {
        const auto glyphs = of ('g');
        const auto target = word.removeCharacters (" ");
        for (size_t i = 0; i + (size_t) target.length() <= glyphs.size(); ++i)
        {
            bool match = true;
            for (int k = 0; k < target.length() && match; ++k)
                match = characterOf (glyphs[i + (size_t) k].font, glyphs[i + (size_t) k].glyph) == juce::String::charToString (target[k]);
            if (match)
                return glyphs[i].area.getX();
        }
        return std::numeric_limits<float>::quiet_NaN();
    }

    std::vector<Op> ops;

private:
    Op& add (char kind, juce::Rectangle<float> area)
    {
        Op op { kind, area, fill.colour, fill.isGradient() };
        if (fill.isGradient())
            op.colour = fill.gradient->getColour (0);
        ops.push_back (op);
        return ops.back();
    }

    static juce::String characterOf (const juce::Font& font, int glyph)
    {
        static std::map<juce::String, std::map<int, juce::juce_wchar>> tables;
        auto& table = tables[font.toString()];
        if (table.empty())
            for (juce::juce_wchar c = 33; c < 127; ++c)
            {
                juce::Array<int> numbers;
                juce::Array<float> offsets;
                font.getGlyphPositions (juce::String::charToString (c), numbers, offsets);
                if (numbers.size() == 1)
                    table.emplace (numbers[0], c);
            }
        const auto found = table.find (glyph);
        return found != table.end() ? juce::String::charToString (found->second) : juce::String ("?");
    }

    juce::FillType fill;
};

// What a paint function drew into an image of the given size.
struct Recording
{
    juce::Image image;
    std::unique_ptr<DrawRecorder> recorder;
};

template <typename Paint>
Recording record (int width, int height, Paint&& paint)
{
    Recording r { juce::Image (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true,
                               juce::SoftwareImageType()), nullptr };
    r.recorder = std::make_unique<DrawRecorder> (r.image);
    juce::Graphics g (*r.recorder);
    paint (g);
    return r;
}
} // namespace zt::spacetest
