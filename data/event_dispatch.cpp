// Running events: the nesting bound, the current-event context saved and
// restored around every handler, the pending-room filter and timeline moments.
#include <cstdio>

#include "base/error_context.h"
#include "data/object_type.h"
#include "data/timeline.h"
#include "vm/runtime_error.h"
#include "vm/script_table.h"
#include "vm/value.h"

CurrentEventRecord CurrentEvent;
int32_t eventNestingDepth = 0;
ObjectTypeHooks objectTypeHooks;

namespace {

// With no hook installed, no room change is ever pending.
bool roomChangePending() { return objectTypeHooks.roomChangePending && objectTypeHooks.roomChangePending(); }

// Gives null for a null instance or when no converter is installed, so self and other can reach a
// handler as null.
ScriptObject* asScriptObject(Instance* instance) {
    return instance && objectTypeHooks.asScriptObject ? objectTypeHooks.asScriptObject(instance) : nullptr;
}

// While a room change is pending only create, destroy, alarm and other events
// run, and only for a persistent instance or in a persistent room.
bool passesPendingRoomFilter(Instance* self, int32_t kind) {
    if (!roomChangePending()) return true;
    // Either side is enough: a null or ordinary instance still passes while the current room is
    // persistent. A Step event is refused during a pending change even then.
    bool persistent = (self && objectTypeHooks.instancePersistent && objectTypeHooks.instancePersistent(self)) ||
                      (objectTypeHooks.currentRoomPersistent && objectTypeHooks.currentRoomPersistent());
    return persistent && (kind == EventKind::Create || kind == EventKind::Destroy || kind == EventKind::Alarm ||
                          kind == EventKind::Other);
}

// A negative kind that is not the timeline kind leaves both names in out untouched.
void readEventContext(ErrorEventContext& out) {
    out.eventKind = CurrentEvent.kind;
    out.subtype = CurrentEvent.subtype;
    // For a moment the objectIndex field holds a timeline index, so this test has to come before
    // the object lookup.
    if (CurrentEvent.kind == EventKind::TimelineMoment) {
        out.eventName = "Timeline Moment";
        out.ownerName = timelineName(CurrentEvent.objectIndex);
    } else if (CurrentEvent.kind >= 0) {
        out.eventName = eventDisplayName(CurrentEvent.kind, CurrentEvent.subtype);
        out.ownerName = objectName(CurrentEvent.objectIndex);
    }
}

}  // namespace

void installEventDispatch() {
    runtimeErrorHooks.readEventContext = readEventContext;
}

bool performEvent(ScriptObject* self, ScriptObject* other, int32_t objectIndex, int32_t kind, int32_t subtype) {
    int32_t owner = objectIndex;
    // The record made below carries owner, which findObjectEvent can change through the pointer,
    // so error reports name that object and not necessarily objectIndex.
    EventHandler* handler = findObjectEvent(objectIndex, kind, subtype, &owner);
    if (!handler) return false;
    // The depth is raised before the test, so the refusing path has to lower it again just as the
    // normal path does.
    if (++eventNestingDepth > MaxEventNesting) {
        char message[96];
        std::snprintf(message, sizeof message, "events are nested more than %d deep", MaxEventNesting);
        raiseRuntimeError(message, true);
        --eventNestingDepth;
        return false;
    }
    // The copy lives on this call's stack, so nested events put back their callers' records in
    // reverse order.
    CurrentEventRecord saved = CurrentEvent;
    CurrentEvent = CurrentEventRecord{owner, kind, subtype};
    handler->run(self, other);
    --eventNestingDepth;
    CurrentEvent = saved;
    return true;
}

bool performObjectEvent(Instance* self, Instance* other, int32_t objectIndex, int32_t kind, int32_t subtype) {
    // False means either that the filter refused the event or that no handler ran.
    if (!passesPendingRoomFilter(self, kind)) return false;
    return performEvent(asScriptObject(self), asScriptObject(other), objectIndex, kind, subtype);
}

bool performEventForInstance(Instance* self, Instance* other, int32_t kind, int32_t subtype) {
    if (!self || !objectTypeHooks.instanceObjectIndex) return false;
    return performObjectEvent(self, other, objectTypeHooks.instanceObjectIndex(self), kind, subtype);
}

void performEventForAll(int32_t kind, int32_t subtype) {
    const ObjectTypeHooks& h = objectTypeHooks;
    // A room change pending at the start skips the whole sweep, even for kinds the filter would
    // let through.
    if (roomChangePending() || !h.hasCurrentRoom || !h.hasCurrentRoom() || !h.firstActiveInstance ||
        !h.nextActiveInstance || !h.instanceObjectIndex)
        return;
    for (Instance* instance = h.firstActiveInstance(); instance;) {
        // The successor is fetched before the handler runs, because the handler may take this
        // instance out of the list.
        Instance* next = h.nextActiveInstance(instance);
        if (!h.instanceRunnable || h.instanceRunnable(instance)) {
            // The filter is asked again for each instance, since an earlier handler in this sweep
            // can request a room change.
            if (passesPendingRoomFilter(instance, kind)) {
                ScriptObject* self = asScriptObject(instance);
                performEvent(self, self, h.instanceObjectIndex(instance), kind, subtype);
            }
        }
        // A handler can leave the game without a current room, and then next must not be followed.
        if (!h.hasCurrentRoom()) break;
        instance = next;
    }
}

void performTimelineMoment(ScriptObject* self, ScriptObject* other, int32_t timelineIndex, int32_t moment) {
    if (roomChangePending()) return;
    Timeline* timeline = getTimeline(timelineIndex);
    if (!timeline) return;
    MomentEvent event = timeline->momentEvents(moment);
    if (!event) return;
    CurrentEventRecord saved = CurrentEvent;
    // The subtype becomes the step returned by momentStep, not the moment's position in the
    // timeline.
    CurrentEvent = CurrentEventRecord{timelineIndex, EventKind::TimelineMoment, timeline->momentStep(moment)};
    // A moment value is either an encoded script index or a handler address, so it must be tested
    // before the cast below.
    if (isScriptMoment(event)) {
        Value result = Value::makeReal(0);
        callScript(momentScriptIndex(event), self, other, 0, &result, nullptr);
        // The script may have stored a value that holds a resource, which is let go here because
        // nothing uses the result.
        result.release();
    } else {
        reinterpret_cast<EventHandler*>(event)->run(self, other);
    }
    CurrentEvent = saved;
}
