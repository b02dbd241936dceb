#pragma once
// The particle family of built-in functions: types, systems, particles,
// emitters and the ready-made effects.

void registerParticleBuiltins();
