// The particle actions and the effect action reach the engine through these.
#include "physics/particle_effects.h"
#include "physics/particle_engine.h"
#include "world/builtins/action_media_hooks.h"

// Fills the shared table actionParticleHooks with the particle engine's own functions, so the
// action code can call them without including the engine's headers. It has to run before an action
// uses one of these hooks. The assignments do not depend on each other, and running them again
// stores the same functions. No wrapper adapts the arguments, so a changed engine signature needs
// a matching change in the hook's declaration.
void installActionParticleHooks() {
    ActionParticleHooks& h = actionParticleHooks;
    h.createSystem = createParticleSystem;
    h.destroySystem = destroyParticleSystem;
    h.resetSystem = clearParticleSystem;
    h.setSystemDepth = setParticleSystemDepth;
    h.clearParticles = clearParticles;
    h.createType = createParticleType;
    h.setTypeShape = setParticleTypeShape;
    h.setTypeSprite = setParticleTypeSprite;
    h.setTypeSize = setParticleTypeSize;
    h.setTypeColour2 = setParticleTypeColour2;
    h.setTypeColourMix = setParticleTypeColourMix;
    h.setTypeAlpha2 = setParticleTypeAlpha2;
    h.setTypeLife = setParticleTypeLife;
    h.setTypeSpeed = setParticleTypeSpeed;
    h.setTypeDirection = setParticleTypeDirection;
    h.setTypeGravity = setParticleTypeGravity;
    h.setTypeStepEmission = setParticleTypeStepEmission;
    h.setTypeDeathEmission = setParticleTypeDeathEmission;
    h.createEmitter = createEmitter;
    h.destroyEmitter = destroyEmitter;
    h.setEmitterRegion = setEmitterRegion;
    h.setEmitterStream = setEmitterStream;
    h.emitParticles = emitParticles;
    h.createEffect = createEffect;
}
