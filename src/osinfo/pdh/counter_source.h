// Which counter source the counter library reads: the host's, or a test's.
#pragma once

#include "platform/counters.h"

namespace ostrel::pdh {

platform::CounterSource& CurrentCounterSource();
// Null restores the host's source.
void SetCounterSourceForTest(platform::CounterSource* source);

}  // namespace ostrel::pdh
