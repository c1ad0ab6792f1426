// What each scheduled fault does beyond its kind: its default value and the printer condition
// it sets.
#pragma once
#include <cstdint>

#include "sim/sim.h"

namespace sim {

// The value a fault takes when its description gives none (bytes of noise, DC2 bytes).
int DefaultValue(FaultKind kind);
// The printer status bits a condition fault sets; 0 for the faults of the line.
uint16_t ConditionOf(FaultKind kind);

}  // namespace sim
