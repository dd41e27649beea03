// The snapshot switch: with ZT_SNAPSHOT naming a file, the processor renders its own editor off
// screen into a PNG once the editor has settled.
#include "core/ZTProcessor.h"
#include "platform/Platform.h"
#include <cmath>

namespace zt
{
namespace
{
    constexpr double defaultDelayMs = 2500.0;
    constexpr float defaultScale = 2.0f, maxScale = 8.0f;

    // Numbers are read leniently (the leading number, 0 when there is none); an unset variable
    // gives the fallback.
    double readNumber (const char* name, double fallback)
    {
        const auto text = platform::getEnv (name).trim();
        if (text.isEmpty())
            return fallback;
        const double value = text.getDoubleValue();
        return std::isnan (value) ? fallback : value;
    }

    // A scale outside (0, 8] would make an empty image or one too large to encode; it falls back
    // to the default.
    float readScale()
    {
        const double scale = readNumber ("ZT_SNAPSHOT_SCALE", defaultScale);
        return scale > 0.0 && scale <= maxScale ? (float) scale : defaultScale;
    }

    // Replaces the target only with a complete picture: the PNG is encoded in memory, written to a
    // sibling temporary file and moved over the target. A directory is never replaced.
    bool writePngReplacing (const juce::File& target, const juce::Image& image)
    {
        if (target.isDirectory() || ! image.isValid())
            return false;

        juce::MemoryOutputStream encoded;
        juce::PNGImageFormat png;
        if (! png.writeImageToStream (image, encoded) || encoded.getDataSize() == 0)
            return false;

        juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
        {
            juce::FileOutputStream out (temp.getFile(), 32768);
            if (! out.openedOk() || ! out.write (encoded.getData(), encoded.getDataSize()))
                return false;
            out.flush();
            if (out.getStatus().failed())
                return false;
        }
        return temp.overwriteTargetFileWithTemporary();
    }
} // namespace

void ZTProcessor::SnapshotTimer::timerCallback()
{
    auto& p = processor;
    const auto path = platform::getEnv ("ZT_SNAPSHOT");
    if (path.isEmpty())
    {
        stopTimer();
        return;
    }

    if (! p.snapshotEditorCreated)
    {
        if (platform::getEnv ("ZT_SNAPSHOT_WAITGO").isNotEmpty() && platform::getEnv ("ZT_SNAPSHOT_GO").isEmpty())
            return;

        p.snapshotEditor.reset();
        p.snapshotEditor.reset (p.createEditor());
        if (p.snapshotEditor != nullptr)
            p.snapshotEditor->setSize (p.productInfo.editorWidth, p.productInfo.editorHeight);
        p.snapshotEditorCreated = true;
        p.snapshotStartMs = platform::highResMillis();
        return;
    }

    if (platform::highResMillis() - p.snapshotStartMs < readNumber ("ZT_SNAPSHOT_DELAY", defaultDelayMs))
        return;

    stopTimer();

    if (auto* editor = p.snapshotEditor.get())
    {
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, readScale());
        writePngReplacing (juce::File::getCurrentWorkingDirectory().getChildFile (path), image);
    }

    p.snapshotEditor.reset();
}
} // namespace zt
