/*
 * Hands callers one shared table, which constinit forces to be initialised at compile time.
 */
#include "modules/glue/LinkTable.h"

namespace zt
{
namespace
{
constinit LinkTable table;
} // namespace

LinkTable& linkTable() noexcept
{
    return table;
}
} // namespace zt
