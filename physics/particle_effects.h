#pragma once
// The twelve ready-made effects: each kind owns particle types in the ordinary
// type table and emits into one of two ordinary particle systems, the lower one
// drawn behind the instances and the upper one in front of them.
#include <cstdint>

// Kinds 0..11 (others emit nothing); size 0 small, 2 large, anything else
// medium; colour an engine colour word.
void createEffect(bool lower, int32_t kind, float x, float y, int32_t size, uint32_t colour);
// Removes the particles of both effect systems; the systems stay.
void clearEffectParticles();
// Makes whichever effect systems and the effect types do not exist yet.
void ensureEffectSystems();
// 30 / min(target rate, measured frames per second) when both exceed 30, else 1.
float effectSpeedFactor();
// The factor for a target rate and a measured rate.
float effectSpeedFactorFor(double targetRate, double measuredRate);
// The lower or upper effect system's index; -1 when there is none.
int32_t effectSystem(bool lower);
// The index of effect type n (0..34) once the types are made, else -1.
int32_t effectType(int32_t n);
constexpr int32_t kEffectTypeCount = 35;
// A destroyed system stops being an effect system (its slot may be reused by a script).
void forgetEffectSystem(int32_t system);
