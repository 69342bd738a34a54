// The part_*, particle_* and effect_* built-ins.
#pragma once

void RegisterFunctions_Particle();
// Puts RegisterFunctions_Particle in its registration slot.
void Function_Particle_Install();
