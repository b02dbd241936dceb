#include "world/rooms/room_transitions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "base/process_control.h"
#include "data/game_data.h"
#include "data/game_options.h"
#include "data/object_type.h"
#include "vm/code_table.h"
#include "vm/garbage_collector.h"
#include "vm/runtime_error.h"
#include "vm/value.h"
#include "vm/variables.h"
#include "world/collision/collision_tree.h"
#include "world/instances/instance.h"
#include "world/rooms/camera.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room.h"
#include "world/rooms/room_table.h"

// Never destroyed, as the room table: an exit() mid-game leaves it reachable.
RuntimeRoomTable& runtimeRoomTable = *new RuntimeRoomTable();
CarriedInstanceList carriedInstances;
GameRunHooks gameRunHooks;

namespace {

// Subtypes of the "other" events that room changes perform.
constexpr int32_t kGameStartEvent = 2;
constexpr int32_t kGameEndEvent = 3;
constexpr int32_t kRoomStartEvent = 4;
constexpr int32_t kRoomEndEvent = 5;

constexpr int32_t kCarriedStartCapacity = 10;

void call(void (*hook)()) {
    if (hook) hook();
}


// Joins the type's lists once: a member is taken out before it is added.
void joinTypeLists(Instance* instance) {
    if (!instance->objectType) return;
    instance->objectType->removeInstance(instance);
    instance->objectType->addInstance(instance);
}

Instance* findInRoom(const Room& room, int32_t id) {
    for (Instance* i = room.activeInstances.head; i; i = i->nextInRoom)
        if (i->id == id) return i;
    return nullptr;
}

// The persistent instances carried over take the place of the room's own
// instance with the same id, or join the room as new instances.
void mergeCarriedInstances(Room& room) {
    for (int32_t k = 0; k < carriedInstances.count; ++k) {
        Instance* carried = carriedInstances.items[k];
        if (!carried) continue;
        Instance* merged = findInRoom(room, carried->id);
        if (merged) {
            merged->copyFrom(*carried, true);
            merged->rebindPhysics(&room);
            // Its entry still holds the namesake's box: it is entered anew, as creation does.
            addInstanceToCollisionTree(merged);
        } else {
            merged = new Instance(carried->x, carried->y, carried->id, carried->objectIndex, false);
            if (gameData.layerMode) merged->depth = carried->depth;
            merged->copyFrom(*carried, true);
            merged->rebindPhysics(&room);
            room.insertInstance(merged);
        }
        merged->carriedOver = 1;
    }
    carriedInstances.release();
}

// The room's own instance of an id: an instance waiting suspended in another
// room can share the id, and the id map may find that one first.
Instance* ownInstance(const Room& room, int32_t id) {
    Instance* found = findInstanceById(id);
    if (!found || found->roomList == &room.activeInstances || found->roomList == &room.inactiveInstances) return found;
    for (const InstanceList* list : {&room.activeInstances, &room.inactiveInstances})
        for (Instance* i = list->head; i; i = i->nextInRoom)
            if (i->id == id) return i;
    return nullptr;
}

// Create events and creation codes of the instances the room's creation list
// made, in creation order; instances carried in as persistent are skipped once.
void runCreationPass(Room& room) {
    for (int32_t id : room.creationOrder) {
        Instance* instance = ownInstance(room, id);
        if (!instance) continue;
        if (instance->carriedOver) {
            instance->carriedOver = 0;
            continue;
        }
        if (instance->destroyed) continue;
        performObjectEvent(instance, instance, instance->objectIndex, EventKind::Create, 0);
        if (instance->creationCode) {
            Value result = Value::makeReal(0);
            runCodeChecked(instance, instance, instance->creationCode, &result, true);
            result.release();
        }
        instance->createDone = 1;
    }
    room.creationOrder.clear();
    room.creationOrder.shrink_to_fit();
}

// The room's creation code, with the global object as self in object-model
// mode, else with a temporary instance made for the run.
void runRoomCreationCode(Room& room) {
    Value result = Value::makeReal(0);
    if (ObjectModelMode && GlobalObject) {
        runCodeChecked(GlobalObject, GlobalObject, room.creationCode, &result, false);
    } else {
        // Deleting it takes it off every pending list that the code put it on.
        auto* self = newScriptStandIn();
        runCodeChecked(self, self, room.creationCode, &result, false);
        delete self;
    }
    result.release();
}

// Instances left behind in a persistent room sleep in its lists, out of their
// object types' lists, their layers, the id map and the collision tree.
void putToSleep(Room& room, Instance* instance) {
    if (instance->objectType) instance->objectType->removeInstance(instance);
    room.removeInstanceFromLayer(instance);
    InstanceIdMap.detach(instance->id, instance);
    removeInstanceFromCollisionTree(instance);
}

void wake(Room& room, Instance* instance) {
    joinTypeLists(instance);
    InstanceIdMap.insert(instance->id, instance);
    room.addInstanceToLayer(instance);
    addInstanceToCollisionTree(instance);
}

void refuseMissingRoom(int32_t index) {
    char message[96];
    std::snprintf(message, sizeof message, "Unable to enter room index %d: there is no such room", index);
    raiseRuntimeError(message, true);
    pendingRoomCode = PendingRoomCode::Abort;
}

}  // namespace

// ---------------------------------------------------------------- tables

void RuntimeRoomTable::resize(int32_t n) {
    if (n < 0) n = 0;
    for (int32_t i = n; i < count(); ++i) {
        if (rooms[size_t(i)] == currentRoom) currentRoom = nullptr;
        delete rooms[size_t(i)];
    }
    rooms.resize(size_t(n), nullptr);
}

void RuntimeRoomTable::clear() {
    resize(0);
    rooms.shrink_to_fit();
}

void CarriedInstanceList::reset() {
    for (int32_t k = 0; k < count; ++k) delete items[k];
    delete[] items;
    items = new Instance*[kCarriedStartCapacity];
    capacity = kCarriedStartCapacity;
    count = 0;
}

void CarriedInstanceList::append(Instance* instance) {
    if (count == capacity) {
        // Doubles, so carrying many instances stays linear.
        const int32_t grownCapacity = std::max(kCarriedStartCapacity, capacity * 2);
        auto** grown = new Instance*[size_t(grownCapacity)];
        for (int32_t k = 0; k < count; ++k) grown[k] = items[k];
        delete[] items;
        items = grown;
        capacity = grownCapacity;
    }
    items[count++] = instance;
}

void CarriedInstanceList::release() {
    for (int32_t k = 0; k < count; ++k) delete items[k];
    delete[] items;
    items = nullptr;
    count = capacity = 0;
}

// ---------------------------------------------------------------- entering and leaving

void gotoRoom(int32_t index, bool starting) {
    pendingRoomCode = PendingRoomCode::None;
    // A room order naming an empty slot, or an index past the table, has no room to enter.
    if (!roomExists(index)) {
        refuseMissingRoom(index);
        return;
    }
    if (starting) call(gameRunHooks.clearInputState);
    call(gameRunHooks.clearEffectParticles);

    if (index >= runtimeRoomTable.count()) runtimeRoomTable.resize(index + 1);
    gameGlobals.roomIndex = index;
    Room* room = runtimeRoomTable.at(index);
    const bool firstVisit = room == nullptr;
    if (firstVisit) {
        room = new Room();
        runtimeRoomTable.rooms[size_t(index)] = room;
        setCurrentRoom(room);
        room->copyFrom(getRoom(index), true);
    } else {
        setCurrentRoom(room);
        for (Instance* i = room->activeInstances.head; i; i = i->nextInRoom) wake(*room, i);
        // A suspended instance resumed by id while its room was left behind kept
        // its list: it moves at the next flush, as it would have in its room.
        for (Instance* i = room->inactiveInstances.head; i; i = i->nextInRoom)
            if (!i->deactivated) PendingActivationChanges.add(i);
    }

    if (gameData.layerMode) cameraManager.ensureScriptInstance();
    room->prepareLayersOnEnter();
    call(gameRunHooks.attachParticleSystemsToRoom);
    call(gameRunHooks.fitRenderSizeToRoom);

    mergeCarriedInstances(*room);
    if (firstVisit) runCreationPass(*room);
    room->removeDestroyedInstances();

    if (starting) {
        performEventForAll(EventKind::Other, kGameStartEvent);
        room->removeDestroyedInstances();
    }
    if (firstVisit && room->creationCode) runRoomCreationCode(*room);
    // An unattended run ends once its first room is in place, with or without
    // room creation code: nothing more of the game runs, the shutdown does.
    if (starting && commandLineSwitches.unattended) {
        requestProcessEnd(0);
        pendingRoomCode = PendingRoomCode::Abort;
        return;
    }

    performEventForAll(EventKind::Other, kRoomStartEvent);
    room->removeDestroyedInstances();
}

void leaveRoom(bool endingGame) {
    Room* room = currentRoom;
    if (room) room->releaseLayerRuntimeState();
    if (gameData.layerMode) cameraManager.releaseScriptInstance();
    if (!room) return;

    room->removeDestroyedInstances();
    // The leaving events run even while a room change is pending.
    const int32_t savedCode = pendingRoomCode;
    pendingRoomCode = PendingRoomCode::None;
    performEventForAll(EventKind::Other, kRoomEndEvent);
    room->removeDestroyedInstances();
    if (endingGame) {
        performEventForAll(EventKind::Other, kGameEndEvent);
        room->removeDestroyedInstances();
    }
    pendingRoomCode = savedCode;
    // Suspensions and resumptions those events made take effect before the room
    // is left, so an instance left behind sleeps in the list its flag names.
    if (PendingActivationChanges.count != 0) room->applyActivationChanges();

    call(gameRunHooks.detachParticleSystemsFromRoom);
    call(gameRunHooks.clearVirtualKeys);

    carriedInstances.reset();
    for (Instance* i = room->activeInstances.head; i; i = i->nextInRoom) {
        if (i->destroyed || i->deactivated || !i->persistent) continue;
        auto* carried = new Instance(i->x, i->y, i->id, i->objectIndex, false);
        carried->copyFrom(*i, false);
        removeInstanceFromCollisionTree(carried);  // belongs to no room, not even the moved list
        carriedInstances.append(carried);
        i->destroyed = 1;  // without a destroy event
        ++destroyedInstanceCount;
    }
    room->removeDestroyedInstances();

    const int32_t index = gameGlobals.roomIndex;
    if (!room->persistent) {
        if (runtimeRoomTable.at(index) == room) runtimeRoomTable.rooms[size_t(index)] = nullptr;
        // The pointer would dangle until the next room is entered.
        setCurrentRoom(nullptr);
        delete room;
    } else {
        for (Instance* i = room->activeInstances.head; i; i = i->nextInRoom) {
            if (!i->destroyed && !i->deactivated && !i->persistent) putToSleep(*room, i);
        }
        // Sleeping instances, deactivated ones too, keep no entry the next room could meet.
        for (InstanceList* list : {&room->activeInstances, &room->inactiveInstances})
            for (Instance* i = list->head; i; i = i->nextInRoom) removeInstanceFromCollisionTree(i);
    }
    PendingActivationChanges.clear();
}

void setCurrentRoom(Room* room) { currentRoom = room; }

// ---------------------------------------------------------------- a game run

void startGame() {
    buildEventDispatchLists();
    GameGlobals& g = gameGlobals;
    g.score = 0;
    g.lives = -1;
    g.cursorSprite = -1;
    g.cursorFrame = 0;
    g.transitionKind = 0;
    if (gameRunHooks.runExtensionInitFunctions && !gameRunHooks.runExtensionInitFunctions()) return;
    if (gameRunHooks.setCursorShape) gameRunHooks.setCursorShape(gameOptions.has(kOptionShowCursor) ? 0 : -1);
    if (gameRunHooks.setTextureInterpolation)
        gameRunHooks.setTextureInterpolation((gameData.general.flags & kGeneralInterpolate) != 0);

    runtimeRoomTable.clear();
    runtimeRoomTable.resize(roomCount());
    // Instances still carried from the end of a previous run do not come along.
    carriedInstances.release();

    if (gameRunHooks.debuggerStartWait && gameRunHooks.debuggerStartWait()) return;
    enterFirstRoom();
}

void enterFirstRoom() {
    const int32_t first = firstRoomInOrder();
    if (roomOrderCount() == 0) {
        raiseRuntimeError("The game has no rooms in its room order: there is no first room to start in", true);
        pendingRoomCode = PendingRoomCode::Abort;
        return;
    }
    pendingRoomCode = first;
    gotoRoom(first, true);
    if (pendingRoomCode >= 0) {
        const int32_t next = pendingRoomCode;
        debugOutputStream.print("Entering room %s, requested while the first room was entered\n", roomName(next));
        leaveRoom(false);
        gotoRoom(next, false);
    }
}

void endGame() {
    leaveRoom(true);
    runtimeRoomTable.clear();
    setCurrentRoom(nullptr);
    if (gameRunHooks.runExtensionFinalFunctions && !gameRunHooks.runExtensionFinalFunctions()) return;
    if (gameRunHooks.setCursorShape) gameRunHooks.setCursorShape(0);
    if (gameRunHooks.stopAllSounds) gameRunHooks.stopAllSounds(true);
    call(gameRunHooks.resetTextDrawState);
    call(gameRunHooks.resetRenderStates);
    collectGarbage(nullptr);
}

void freeCarriedInstances() { carriedInstances.release(); }

void freeRuntimeRooms() {
    runtimeRoomTable.clear();
    freeCarriedInstances();
}

// ---------------------------------------------------------------- game globals

namespace {

void releaseGameTexts(GameGlobals& g) {
    g.scoreCaption = releaseString(g.scoreCaption);
    g.livesCaption = releaseString(g.livesCaption);
    g.healthCaption = releaseString(g.healthCaption);
    g.loadRequestFileName = releaseString(g.loadRequestFileName);
}

}  // namespace

void initGameGlobals() {
    releaseGameTexts(gameGlobals);
    gameGlobals = GameGlobals{};
    gameGlobals.healthCaption = RefString::create(kDefaultHealthCaption);
    pendingRoomCode = PendingRoomCode::None;
    setCurrentRoom(nullptr);
}

void freeGameGlobals() {
    releaseGameTexts(gameGlobals);
    gameGlobals.gameId = 0;
    destroyGlobalObject();
}
