/*
 * Ties the process's real clock to the one TickTime supplies.
 */
#include "system_wrappers/clock.h"

#include "system_wrappers/tick_time.h"

namespace ovx_engine {

Clock& RealClock() { return TickTime::AsClock(); }

}  // namespace ovx_engine
