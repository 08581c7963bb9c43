// The one part of hidfw compiled for each program: the test build's
// pauses are shorter by HIDFW_TIME_DIVISOR.

#include "scaled_wait.h"

namespace hidfw {

#ifdef HIDFW_TIME_DIVISOR
const int kTimeDivisor = HIDFW_TIME_DIVISOR;
#else
const int kTimeDivisor = 1;
#endif

}  // namespace hidfw
