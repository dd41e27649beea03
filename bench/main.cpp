// The test product's build options for the shared benchmarks.
#include "tests/testproduct/TestProduct.h"

namespace zt
{
ProductOptions getProductOptions() { return test::config().options; }
}
