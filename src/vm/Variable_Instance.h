// The built-in variables of instances (x, speed, sprite_index, phy_mass, layer, ...), read and
// written through the registry for instances only.
#pragma once

// Registers the 93 instance variables; the registry's start-up runs it first.
void RegisterVariables_Instance();
