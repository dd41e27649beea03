#include "core/scan/ReferenceAnalysis.h"

namespace zt
{
// First cut: the interface only; the analysis follows.
ReferenceResult analyseReference (const float*, int, double, double, const AnalysisCancel&)
{
    return {};
}
} // namespace zt
