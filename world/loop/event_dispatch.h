#pragma once
// The per-step event passes: step, keyboard, mouse, alarms, the outside-room,
// boundary and view events, the instance pass of asynchronous events and the
// timelines. A pass walks the object types listed for its event (they have or
// inherit a handler) and each type's own instances, skipping destroyed and
// deactivated instances and those made after the pass began.
#include <cstdint>

struct Instance;

// The room position of pointer device 0, taken once per mouse phase.
extern int32_t mouseStepX;
extern int32_t mouseStepY;

// Common passes (kind, subtype), performed with the instance as self and other.
void dispatchStepEvents(int32_t subtype);  // 1 begin, 0 normal, 2 end
void dispatchKeyEvent(int32_t key);          // key code, 0 no key, 1 any key
void dispatchKeyPressEvent(int32_t key);
void dispatchKeyReleaseEvent(int32_t key);
void dispatchGlobalMouseEvent(int32_t subtype);
// Mouse-family events raised by other code (the joystick poll).
void dispatchMouseFamilyEvent(int32_t subtype);
// Only instances whose shape holds the step's mouse position.
void dispatchInstanceMouseEvent(int32_t subtype);
// The asynchronous event of a subtype on every listed instance; unlike the
// passes above it runs while a room change is pending. Only the accepted
// subtypes (60-64, 67, 69-75) are performed.
void performAsyncEventOnInstances(int32_t subtype);
// The same pass for any subtype: purchase results (66) come through here.
void performOtherEventPass(int32_t subtype);

// The phases of the game step.
void dispatchKeyboardEvents();
// Nothing while the mouse-event switch of the input state is off.
void dispatchMouseEvents();
void dispatchMouseEnterLeaveEvents();
void dispatchAlarmEvents();
void dispatchOtherEvents();
void advanceTimelines();

// The rectangle (left, top, right, bottom) of a view of the current room:
// the view's own rectangle rounded, or in layer mode its camera's extent
// (0, 0, 0, 0 when the camera does not exist).
struct ViewRectangle {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};
ViewRectangle viewRectangle(int32_t view);
