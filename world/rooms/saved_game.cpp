#include "world/rooms/saved_game.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "data/game_data.h"
#include "data/object_type.h"
#include "data/path.h"
#include "data/sprite_table.h"
#include "data/timeline.h"
#include "io/buffer.h"
#include "io/buffer_table.h"
#include "io/saved_variables.h"
#include "io/value_buffer.h"
#include "vm/value.h"
#include "world/collision/collision_tree.h"
#include "world/instances/instance.h"
#include "world/instances/instance_motion.h"
#include "world/rooms/camera.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room.h"
#include "world/rooms/room_table.h"
#include "world/rooms/room_tiles.h"
#include "world/rooms/room_transitions.h"

int32_t savedGameVersion = 0;

namespace {

// The pending load by buffer id, so a buffer the game deletes meanwhile is never read.
int32_t pendingBufferId = -1;
int32_t fileLoadBufferId = -1;
// Names the stream in messages: the file a load came from, or the buffer id.
std::string pendingSource;

// ---------------------------------------------------------------- typed values

bool putValue(Buffer& buffer, BufferType type, double d) {
    Value v = Value::makeReal(d);
    return buffer.write(type, v) == 0;
}
bool putInt(Buffer& buffer, int32_t n) { return putValue(buffer, BufferType::S32, n); }
bool putText(Buffer& buffer, const RefString* text) {
    return buffer.writeString(text && text->text ? text->text : "") == 0;
}

// Reads that remember the first failure; a failed read gives 0 or "".
struct StreamReader {
    Buffer& buffer;
    bool ok = true;

    double real(BufferType type) {
        if (!ok) return 0;
        Value v = Value::makeReal(0);
        if (buffer.read(type, v) != 0 || v.kind() != ValueKind::Real) ok = false;
        const double d = ok ? v.real : 0;
        v.release();
        return d;
    }
    // Integers are truncated from the read value (an int field holds one exactly).
    int32_t integer() { return int32_t(real(BufferType::S32)); }
    bool flag() { return integer() != 0; }
    std::string text() {
        if (!ok) return {};
        Value v = Value::makeReal(0);
        const char* s = nullptr;
        if (buffer.read(BufferType::String, v) != 0 || !(s = v.stringText())) ok = false;
        std::string out = ok ? s : "";
        v.release();
        return out;
    }
};

// Section 1 as read, before it replaces the game values.
struct LoadedGameValues {
    int32_t roomIndex = 0, pendingCode = 0, transitionKind = 0, score = 0;
    bool showScore = false, captionsSet = false;
    std::string scoreCaption;
    int32_t lives = 0;
    bool showLives = false;
    std::string livesCaption;
    double health = 0;
    bool showHealth = false;
    std::string healthCaption;
    int32_t cursorSprite = 0, cursorFrame = 0;
    bool automaticDrawing = false;
};

// Section 3 as read: rooms built outside the game, instances in no list but their room's.
struct LoadedRooms {
    std::vector<Room*> rooms;
    int32_t instanceCounter = 0, tileCounter = 0;
    // The instances the id map holds, in the order they enter it.
    std::vector<Instance*> idMapOrder;
    LoadedRooms() = default;
    LoadedRooms(const LoadedRooms&) = delete;
    LoadedRooms& operator=(const LoadedRooms&) = delete;
    ~LoadedRooms() {
        for (Room* r : rooms) delete r;
    }
};

// Calls f(instance, room slot, active) for every instance of the rooms in the
// order the stream holds them: rooms by slot, each active list, then suspended.
template <typename Rooms, typename F>
void forEachSavedInstance(const Rooms& roomAt, int32_t roomCount, F&& f) {
    for (int32_t n = 0; n < roomCount; ++n) {
        const Room* room = roomAt(n);
        if (!room) continue;
        for (const InstanceList* list : {&room->activeInstances, &room->inactiveInstances})
            for (Instance* i = list->head; i; i = i->nextInRoom) f(i, n, list == &room->activeInstances);
    }
}

// Whether the id map holds the instance while its room is current or left:
// every instance of the current room, and only the suspended ones of a room
// left behind (its active ones sleep until it is entered again).
bool heldByIdMap(bool inCurrentRoom, bool active) { return inCurrentRoom || !active; }

bool readGameValues(Buffer& buffer, LoadedGameValues& g, const char** reason) {
    StreamReader in{buffer};
    savedGameVersion = in.integer();
    if (!in.ok || savedGameVersion != kSavedGameVersion) {
        *reason = in.ok ? "it was saved by another version" : "it is cut short";
        return false;
    }
    const int32_t gameId = in.integer();
    if (in.ok && gameId != gameGlobals.gameId) {
        *reason = "it was saved by another game";
        return false;
    }
    g.roomIndex = in.integer();
    g.pendingCode = in.integer();
    g.transitionKind = in.integer();
    g.score = in.integer();
    g.showScore = in.flag();
    g.captionsSet = in.flag();
    g.scoreCaption = in.text();
    g.lives = in.integer();
    g.showLives = in.flag();
    g.livesCaption = in.text();
    g.health = in.real(BufferType::F64);
    g.showHealth = in.flag();
    g.healthCaption = in.text();
    g.cursorSprite = in.integer();
    g.cursorFrame = in.integer();
    g.automaticDrawing = in.flag();
    if (!in.ok) *reason = "its game values are cut short";
    return in.ok;
}

// Every id must be at most its counter, so new ids never meet a loaded one. Two
// instances may share an id, as playing makes them (a room entered again makes
// its placed instances while one of them waits suspended in a persistent room).
bool checkIds(const LoadedRooms& loaded, const char** reason) {
    for (const Room* room : loaded.rooms) {
        if (!room) continue;
        for (const InstanceList* list : {&room->activeInstances, &room->inactiveInstances})
            for (const Instance* i = list->head; i; i = i->nextInRoom) {
                if (i->id > loaded.instanceCounter) {
                    *reason = "an instance id passes the saved id counter";
                    return false;
                }
            }
        for (int32_t t = 0; t < room->tileCount; ++t)
            if (room->tiles[t].id > loaded.tileCounter) {
                *reason = "a tile id passes the saved tile counter";
                return false;
            }
    }
    return true;
}

// The assets an instance holds by index. A held index is none (negative, where
// the instance may hold none) or a slot of its table: a slot the game emptied at
// run time loads as it was held, since the running game went on holding it and
// every use of it already meets an empty slot. Only what no running game can
// hold, an index past the table, is refused.
struct HeldAsset {
    int32_t Instance::*index;
    int32_t (*tableSize)();
    bool mayBeNone;
    const char* fault;
};
const HeldAsset kHeldAssets[] = {
    {&Instance::objectIndex, objectCount, false, "an instance names an object the game does not have"},
    {&Instance::spriteIndex, spriteCount, true, "an instance names a sprite the game does not have"},
    {&Instance::maskIndex, spriteCount, true, "an instance names a sprite the game does not have"},
    {&Instance::pathIndex, pathCount, true, "an instance names a path the game does not have"},
    {&Instance::timelineIndex, timelineCount, true, "an instance names a timeline the game does not have"},
};

const char* instanceFault(const Instance& i) {
    for (const HeldAsset& held : kHeldAssets) {
        const int32_t index = i.*held.index;
        if (index < 0 ? !held.mayBeNone : index >= held.tableSize()) return held.fault;
    }
    return nullptr;
}

// Every index the stream names must name something of the running game, so
// that nothing loaded can end the game or reach a missing asset later.
bool checkIndexes(const LoadedGameValues& g, const LoadedRooms& loaded, const char** reason) {
    const int32_t code = g.pendingCode;
    if (code != PendingRoomCode::None && code != PendingRoomCode::EndGame && code != PendingRoomCode::RestartGame &&
        code != PendingRoomCode::LoadGame && !(code >= 0 && roomExists(code))) {
        *reason = "its pending room change names no room of the game";
        return false;
    }
    for (size_t n = 0; n < loaded.rooms.size(); ++n) {
        const Room* room = loaded.rooms[n];
        if (!room) continue;
        if (!roomExists(int32_t(n))) {
            *reason = "it holds a room the game does not have";
            return false;
        }
        for (const InstanceList* list : {&room->activeInstances, &room->inactiveInstances})
            for (const Instance* i = list->head; i; i = i->nextInRoom) {
                if (const char* fault = instanceFault(*i)) {
                    *reason = fault;
                    return false;
                }
            }
    }
    return true;
}

// The id map's order, after the rooms: the instances it holds, each once, by
// their place in the stream. Only the order is news: which instances the map
// holds follows from their rooms, and a record naming any other is refused.
bool readIdMapOrder(Buffer& buffer, LoadedRooms& loaded, int32_t roomIndex, const char** reason) {
    std::vector<Instance*> saved;
    std::vector<uint8_t> held;
    forEachSavedInstance([&](int32_t n) { return loaded.rooms[size_t(n)]; }, int32_t(loaded.rooms.size()),
                         [&](Instance* i, int32_t n, bool active) {
                             saved.push_back(i);
                             held.push_back(heldByIdMap(n == roomIndex, active) ? 1 : 0);
                         });
    const auto expected = int32_t(std::count(held.begin(), held.end(), uint8_t(1)));
    StreamReader in{buffer};
    const int32_t count = in.integer();
    if (!in.ok || count != expected || int64_t(count) * 4 > bufferBytesLeft(buffer)) {
        *reason = in.ok ? "its id map does not hold the instances its rooms do" : "its id map is cut short";
        return false;
    }
    loaded.idMapOrder.reserve(size_t(count));
    for (int32_t k = 0; k < count; ++k) {
        const int32_t place = in.integer();
        if (!in.ok) {
            *reason = "its id map is cut short";
            return false;
        }
        if (place < 0 || size_t(place) >= saved.size() || held[size_t(place)] != 1) {
            *reason = "its id map names an instance it does not hold, or one twice";
            return false;
        }
        held[size_t(place)] = 2;
        loaded.idMapOrder.push_back(saved[size_t(place)]);
    }
    return true;
}

bool readRooms(Buffer& buffer, LoadedRooms& loaded, int32_t roomIndex, const char** reason) {
    StreamReader in{buffer};
    const int32_t count = in.integer();
    loaded.instanceCounter = in.integer();
    loaded.tileCounter = in.integer();
    // Each slot holds at least its presence flag.
    if (!in.ok || count < 1 || int64_t(count) * 4 > bufferBytesLeft(buffer)) {
        *reason = in.ok ? "its room count is out of range" : "its rooms are cut short";
        return false;
    }
    loaded.rooms.assign(size_t(count), nullptr);
    for (int32_t n = 0; n < count; ++n) {
        const bool present = in.flag();
        if (!in.ok) {
            *reason = "its rooms are cut short";
            return false;
        }
        if (!present) continue;
        auto* room = new Room();
        loaded.rooms[size_t(n)] = room;
        if (!room->loadState(buffer, false)) {
            *reason = "a room record is cut short or damaged";
            return false;
        }
    }
    if (roomIndex < 0 || roomIndex >= count || !loaded.rooms[size_t(roomIndex)]) {
        *reason = "its current room was not saved";
        return false;
    }
    return checkIds(loaded, reason) && readIdMapOrder(buffer, loaded, roomIndex, reason);
}

RefString* captionFrom(const std::string& text) { return text.empty() ? nullptr : RefString::create(text.c_str()); }

void replaceCaption(RefString*& slot, const std::string& text) {
    RefString* next = captionFrom(text);
    releaseString(slot);
    slot = next;
}

void commitGameValues(const LoadedGameValues& l) {
    GameGlobals& g = gameGlobals;
    g.roomIndex = l.roomIndex;
    pendingRoomCode = l.pendingCode;
    g.transitionKind = l.transitionKind;
    g.score = l.score;
    g.showScore = l.showScore;
    g.captionsSet = l.captionsSet;
    replaceCaption(g.scoreCaption, l.scoreCaption);
    g.lives = l.lives;
    g.showLives = l.showLives;
    replaceCaption(g.livesCaption, l.livesCaption);
    g.health = l.health;
    g.showHealth = l.showHealth;
    replaceCaption(g.healthCaption, l.healthCaption);
    g.cursorSprite = l.cursorSprite;
    g.cursorFrame = l.cursorFrame;
    g.automaticDrawing = l.automaticDrawing;
}

// Enters the instance into the collision tree under the box it was saved with:
// playing recomputes a box only when the instance moves or changes shape, so a
// box made from a sprite deleted since stays as it was.
void enterTreeWithSavedBox(Instance* i) {
    const InstanceBox saved{i->bboxLeft, i->bboxTop, i->bboxRight, i->bboxBottom};
    const uint8_t precise = i->preciseCollision;
    addInstanceToCollisionTree(i);
    const InstanceBox made{i->bboxLeft, i->bboxTop, i->bboxRight, i->bboxBottom};
    if (precise == i->preciseCollision && made.left == saved.left && made.top == saved.top &&
        made.right == saved.right && made.bottom == saved.bottom)
        return;
    i->bboxLeft = saved.left;
    i->bboxTop = saved.top;
    i->bboxRight = saved.right;
    i->bboxBottom = saved.bottom;
    i->preciseCollision = precise;
    updateInstanceInCollisionTree(i, made);
}

// The current room's active list joins its types' lists and the collision
// tree, and an instance suspended or resumed in the step that saved, whose
// flag and list still differ, waits for the next flush as it did.
void registerLoadedInstances(Room& room, bool current) {
    for (InstanceList* list : {&room.activeInstances, &room.inactiveInstances}) {
        const bool active = list == &room.activeInstances;
        for (Instance* i = list->head; i; i = i->nextInRoom) {
            // Reading the record marked it moved; its saved box is what it had.
            staleBoxList.unlink(i->staleBoxLink);
            collisionCandidateList.unlink(i->candidateLink);
            if (!current) continue;
            if (active && i->objectType) i->objectType->addInstance(i);
            if (bool(i->deactivated) == active) PendingActivationChanges.add(i);
            enterTreeWithSavedBox(i);
        }
    }
}

// The running rooms and their instances go; the loaded ones take their place,
// each with the layers and cameras of its definition, and the loaded current
// room is entered without any room event.
void commitRooms(LoadedRooms& loaded, int32_t roomIndex) {
    if (currentRoom) currentRoom->releaseLayerRuntimeState();
    if (gameData.layerMode) cameraManager.releaseScriptInstance();
    runtimeRoomTable.clear();
    setCurrentRoom(nullptr);
    clearObjectInstanceLists();
    InstanceIdMap.clear(IntKeyDisposal::Leave);
    runtimeRoomTable.rooms = std::move(loaded.rooms);
    loaded.rooms.clear();
    for (int32_t n = 0; n < runtimeRoomTable.count(); ++n)
        if (Room* room = runtimeRoomTable.at(n)) room->restoreLayoutFrom(getRoom(n));
    Room* room = runtimeRoomTable.at(roomIndex);
    setCurrentRoom(room);
    // In the saved order, so an id two instances share finds the one it found.
    for (Instance* i : loaded.idMapOrder) InstanceIdMap.insert(i->id, i);
    for (int32_t n = 0; n < runtimeRoomTable.count(); ++n)
        if (Room* r = runtimeRoomTable.at(n)) registerLoadedInstances(*r, r == room);
    setNextInstanceId(loaded.instanceCounter);
    nextTileId = loaded.tileCounter;
    // As entering does: the layers are made ready and the instances stand on them.
    if (gameData.layerMode) cameraManager.ensureScriptInstance();
    room->prepareLayersOnEnter();
    if (gameRunHooks.fitRenderSizeToRoom) gameRunHooks.fitRenderSizeToRoom();
}

void reportRefusal(const char* reason) {
    debugOutputStream.print("The saved game %s was not loaded: %s\n", pendingSource.c_str(), reason);
}

bool writeSections(Buffer& buffer) {
    if (!writeGameState(buffer)) return false;
    writeGlobalsToBuffer(buffer);
    if (!writeRoomStates(buffer)) return false;
    if (gameRunHooks.saveVirtualKeys) gameRunHooks.saveVirtualKeys(buffer);
    return true;
}

// The whole stream at the buffer's position; false when any part is refused.
// A buffer that does not grow must hold all of it: the stream is first
// written into a growing buffer at the same position and alignment.
bool writeWholeGame(Buffer& buffer) {
    if (buffer.kind != BufferKind::Grow) {
        Buffer probe;
        if (!probe.initAllocated(buffer.position + 256, BufferKind::Grow, buffer.alignment)) return false;
        probe.position = buffer.position;
        if (!writeSections(probe)) return false;
        if (buffer.kind != BufferKind::Wrap && probe.position > buffer.size) return false;
    }
    return writeSections(buffer);
}

// Which of the instances sharing an id the map finds is the order they
// entered it, which nothing else in the rooms records: the map's instances
// are written in its order, each by its place in the stream.
bool writeIdMapOrder(Buffer& buffer) {
    std::unordered_map<const Instance*, int32_t> place;
    forEachSavedInstance([](int32_t n) { return runtimeRoomTable.at(n); }, runtimeRoomTable.count(),
                         [&](Instance* i, int32_t, bool) { place.emplace(i, int32_t(place.size())); });
    std::vector<int32_t> order;
    InstanceIdMap.forEach([&](int32_t, Instance* i) {
        if (auto found = place.find(i); found != place.end()) order.push_back(found->second);
    });
    bool ok = putInt(buffer, int32_t(order.size()));
    for (int32_t p : order) ok = ok && putInt(buffer, p);
    return ok;
}

}  // namespace

bool writeRealToBuffer(Buffer& buffer, double value) { return putValue(buffer, BufferType::F64, value); }

bool writeGameState(Buffer& buffer) {
    const GameGlobals& g = gameGlobals;
    bool ok = putInt(buffer, kSavedGameVersion);
    for (int32_t n : {g.gameId, g.roomIndex, pendingRoomCode, g.transitionKind, g.score, int32_t(g.showScore),
                      int32_t(g.captionsSet)})
        ok = putInt(buffer, n) && ok;
    ok = putText(buffer, g.scoreCaption) && ok;
    ok = putInt(buffer, g.lives) && ok;
    ok = putInt(buffer, g.showLives ? 1 : 0) && ok;
    ok = putText(buffer, g.livesCaption) && ok;
    ok = writeRealToBuffer(buffer, g.health) && ok;
    ok = putInt(buffer, g.showHealth ? 1 : 0) && ok;
    ok = putText(buffer, g.healthCaption) && ok;
    for (int32_t n : {g.cursorSprite, g.cursorFrame, int32_t(g.automaticDrawing)}) ok = putInt(buffer, n) && ok;
    return ok;
}

bool writeRoomStates(Buffer& buffer) {
    const int32_t count = runtimeRoomTable.count();
    bool ok = putInt(buffer, count) && putInt(buffer, nextInstanceId) && putInt(buffer, nextTileId);
    for (int32_t n = 0; n < count && ok; ++n) {
        const Room* room = runtimeRoomTable.at(n);
        ok = putInt(buffer, room ? 1 : 0) && (!room || room->saveState(buffer));
    }
    return ok && writeIdMapOrder(buffer);
}

bool saveGameToBuffer(int32_t bufferId) {
    Buffer* buffer = getBuffer(bufferId);
    if (!buffer) return false;
    const int32_t start = buffer->position;
    if (writeWholeGame(*buffer)) return true;
    buffer->position = start;
    debugOutputStream.print("The game could not be saved into buffer %d\n", bufferId);
    return false;
}

bool saveGameToFile(const char* name) {
    if (!name || !*name) {
        debugOutputStream.write("The game could not be saved: no file name was given\n");
        return false;
    }
    const int32_t id = createBuffer(0x20000, 1, 1);
    Buffer* buffer = getBuffer(id);
    if (!buffer) return false;
    bool ok = writeWholeGame(*buffer);
    if (ok) ok = writeSaveFile(name, buffer->data(), size_t(buffer->position));
    deleteBuffer(id);
    if (!ok) debugOutputStream.print("The game could not be saved to %s\n", name);
    return ok;
}

bool scheduleGameLoad(int32_t bufferId) {
    if (pendingBufferId >= 0 && fileLoadBufferId >= 0) {
        debugOutputStream.write("A saved game is already waiting to be loaded; this load is refused\n");
        return false;
    }
    if (!getBuffer(bufferId)) {
        debugOutputStream.print("A saved game cannot be loaded from buffer %d: there is no buffer with that id\n",
                                bufferId);
        return false;
    }
    pendingBufferId = bufferId;
    pendingSource = "in buffer " + std::to_string(bufferId);
    return true;
}

void loadGameFromFile(const char* name) {
    if (!name || !*name) {
        debugOutputStream.write("No saved game was loaded: no file name was given\n");
        return;
    }
    if (pendingBufferId >= 0 && fileLoadBufferId >= 0) {
        debugOutputStream.write("A saved game is already waiting to be loaded; this load is refused\n");
        return;
    }
    std::string path;
    if (saveFileExists(name)) {
        path = resolveSavePath(name);
    } else if (bundleFileExists(name)) {
        path = resolveBundlePath(name);
    }
    const int64_t size = path.empty() ? -1 : fileSize(path);
    if (size < 0) {
        debugOutputStream.print("The saved game %s cannot be opened\n", path.empty() ? name : path.c_str());
        return;
    }
    if (size > kSavedGameFileLimit) {
        debugOutputStream.print("The saved game %s is too large to be a saved game\n", path.c_str());
        return;
    }
    auto bytes = readWholeFile(path, uint64_t(kSavedGameFileLimit));
    if (!bytes) {
        debugOutputStream.print("The saved game %s cannot be read\n", path.c_str());
        return;
    }
    const int32_t id = createBuffer(int32_t(bytes->size()), 1, 1);
    Buffer* buffer = getBuffer(id);
    if (!buffer) return;
    if (!bytes->empty()) std::memcpy(buffer->data(), bytes->data(), bytes->size());
    if (!scheduleGameLoad(id)) {
        deleteBuffer(id);
        return;
    }
    fileLoadBufferId = id;
    pendingSource = path;
}

void loadGameFromFile(const RefString* name) { loadGameFromFile(name ? name->text : nullptr); }

bool applyPendingLoadedGame() {
    if (pendingBufferId < 0) return false;
    Buffer* pending = getBuffer(pendingBufferId);
    pendingBufferId = -1;
    if (!pending) {
        reportRefusal("its buffer no longer exists");
        fileLoadBufferId = -1;
        return false;
    }
    Buffer& buffer = *pending;
    const char* reason = "";
    LoadedGameValues values;
    SavedGlobals globals;
    LoadedRooms rooms;
    const char* section = "its game values";
    bool ok = readGameValues(buffer, values, &reason);
    if (ok) {
        section = "its global variables";
        ok = readSavedGlobals(buffer, globals, &reason);
    }
    if (ok) {
        section = "its rooms";
        ok = readRooms(buffer, rooms, values.roomIndex, &reason) && checkIndexes(values, rooms, &reason);
    }
    // The virtual keys come last and change only when their section reads whole.
    if (ok && gameRunHooks.loadVirtualKeys) {
        section = "its virtual keys";
        ok = gameRunHooks.loadVirtualKeys(buffer);
        if (!ok) reason = "its virtual keys are cut short or damaged";
    }
    if (ok) {
        commitGameValues(values);
        applySavedGlobals(globals);
        commitRooms(rooms, values.roomIndex);
    } else {
        std::string why = std::string(reason) + " (in " + section + ")";
        reportRefusal(why.c_str());
    }
    if (fileLoadBufferId >= 0) deleteBuffer(fileLoadBufferId);
    fileLoadBufferId = -1;
    return ok;
}

bool gameLoadPending() { return pendingBufferId >= 0; }

void cancelPendingGameLoad() {
    pendingBufferId = -1;
    if (fileLoadBufferId >= 0) deleteBuffer(fileLoadBufferId);
    fileLoadBufferId = -1;
}
