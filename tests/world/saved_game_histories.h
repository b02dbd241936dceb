/*
 * Builds a four-room game from text, plays seeded random actions on it and compares text dumps of
 * its state around each save and load. HistoryGame has to be started before a History runs and
 * finished afterwards, because both work on the engine's global state: the current room, the
 * pending room code and the asset tables. History draws the actions and hands roundTripDifference
 * a callback that disturbs the game between save and load. That function takes the dumps and
 * reports the first line that differs, to which History adds its action log. An empty string means
 * agreement throughout.
 */
#pragma once
// Random histories of a small builder-made game, each ending in a save, a
// changed game and a load: the loaded game must dump as the saved one did and,
// after one more step on each, as the saved game stepped on. Shared by the
// test (a few fixed seeds) and the longer run (tests/world/saved_game_histories_run.cpp).
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "data/object_type.h"
#include "data/path.h"
#include "data/sprite_table.h"
#include "data/timeline.h"
#include "host/input_state.h"
#include "host/startup.h"
#include "io/buffer.h"
#include "io/buffer_table.h"
#include "io/container_tables.h"
#include "io/saved_variables.h"
#include "tests/support/built_game_scope.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/builtin_registry.h"
#include "vm/script_table.h"
#include "vm/value.h"
#include "world/instances/instance.h"
#include "world/instances/instance_operations.h"
#include "world/loop/game_step.h"
#include "world/loop/loop_hooks.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room.h"
#include "world/rooms/room_transitions.h"
#include "world/rooms/saved_game.h"

namespace saved_game_histories {

// Three instance variables, so a save must keep more than the two every game
// has at least. Objects: walker and runner count their steps in n, keeper is persistent and
// does too, stone has no events. The timeline adds 100 to n at its moments.
// Rooms 0 and 2 are persistent, 1 and 3 are not; every room places instances.
inline std::string gameText() {
    // Ids are given by hand and run from 100001 to 100008 without repeats across the rooms, so an
    // id in a dump points to one placed instance.
    auto placed = [](int object, int id, int x) {
        return "    instance " + std::to_string(x) + " 20 " + std::to_string(object) + " " + std::to_string(id) +
               " - 1 1 0xFFFFFFFF 0\n";
    };
    // The order of the names after "instance" fixes the variable indices used elsewhere: n is 0,
    // held is 1 and label is 2. Reordering them would make withVisits and the random actions write
    // to the wrong variable.
    std::string t =
        "general\n    version 15\n    name \"histories\"\n    game_id 808\n    mode 0\n    room_order 0 1 2 3\nend\n"
        "globals total visits\ninstance n held label\n"
        "code counted_create\n    push.d 0\n    pop.v.d self.n\n    push.d -1\n    pop.v.d self.held\n    exit.i\nend\n"
        "code counted_step\n    push.v self.n\n    push.i 1\n    add.i.v\n    pop.v.v self.n\n"
        "    push.v global.total\n    push.i 1\n    add.i.v\n    pop.v.v global.total\n    exit.i\nend\n"
        "code moment\n    push.v self.n\n    push.i 100\n    add.i.v\n    pop.v.v self.n\n    exit.i\nend\n"
        // How many instances a with block over self.held visits.
        "code count_visits\n    push.d 0\n    pop.v.d global.visits\n    push.v self.held\n    conv.v.i\n    pushenv done\n"
        "again:\n    push.v global.visits\n    push.i 1\n    add.i.v\n    pop.v.v global.visits\n"
        "done:\n    popenv again\n    push.v global.visits\n    ret.v\nend\nscript count_visits count_visits\n"
        "globalinit start_total\ncode start_total\n    push.d 0\n    pop.v.d global.total\n    exit.i\nend\n";
    // Objects are numbered in the order they are added: walker 0, runner 1, keeper 2, stone 3. The
    // placed calls below rely on these numbers.
    for (const char* name : {"walker", "runner"})
        t += std::string("object ") + name + "\n    event 0 0 counted_create\n    event 3 0 counted_step\nend\n";
    t += "object keeper\n    persistent 1\n    event 0 0 counted_create\n    event 3 0 counted_step\nend\n";
    // A stone suspends itself when its room ends, so a room is left with a suspension pending.
    t += "code suspend_self\n    push.d -1\n    conv.d.v\n    call.i instance_suspend_target(1)\n    popz.v\n    exit.i\nend\n";
    t += "object stone\n    event 0 0 counted_create\n    event 7 5 suspend_self\nend\n";
    // A random action starts this timeline at position 0, 1 or 2, so the moment at 5 lies beyond
    // every such start.
    t += "timeline beat\n    moment 0 moment\n    moment 2 moment\n    moment 5 moment\nend\n";
    t += "path square\n    closed 1\n    point 0 0 100\n    point 60 0 100\n    point 60 60 100\n    point 0 60 50\nend\n";
    t += "path line\n    closed 0\n    point 10 10 100\n    point 90 40 100\nend\n";
    t += "room hall\n    persistent 1\n    size 200 200\n" + placed(0, 100001, 10) + placed(1, 100002, 30) +
         placed(2, 100003, 50) + "end\n";
    t += "room field\n    size 200 200\n" + placed(0, 100004, 10) + placed(3, 100005, 70) + "end\n";
    t += "room vault\n    persistent 1\n    size 200 200\n" + placed(1, 100006, 90) + placed(0, 100007, 110) + "end\n";
    t += "room yard\n    size 200 200\n" + placed(0, 100008, 130) + "end\n";
    return t;
}

// These three must match gameText. Objects and rooms are drawn from 0 up to one less than the
// count, and a dump reads exactly kInstanceVariables variables per instance, so a variable added
// to the text but not here would be missing from the instance lines.
constexpr int32_t kObjects = 4;
constexpr int32_t kInstanceVariables = 3;
constexpr int32_t kRooms = 4;

// Calls a built-in by name with real arguments; its real result.
inline double callBuiltin(const char* name, std::initializer_list<double> args, Instance* self = nullptr) {
    FunctionId id = -1;
    // An unknown name gives -12345 and a result that is not a real gives -54321, so a caller
    // testing for 1, such as isLive, takes either as a no.
    if (!findFunctionIndex(name, &id)) return -12345;
    std::vector<Value> values;
    for (double d : args) values.push_back(Value::makeReal(d));
    // Pointers are collected only once values is complete: push_back may move the elements, which
    // would leave earlier pointers dangling.
    std::vector<Value*> pointers;
    for (Value& v : values) pointers.push_back(&v);
    Value result = Value::makeReal(0);
    callBuiltinByIndex(self, self, &result, int32_t(pointers.size()), int32_t(id), pointers.data());
    // The number is copied out before the release, which gives up whatever the result holds.
    const double real = result.kind() == ValueKind::Real ? result.real : -54321;
    result.release();
    return real;
}

inline void putValueText(std::ostringstream& out, const Value& v) {
    if (v.kind() == ValueKind::Real) {
        out << v.real;
    } else if (const char* s = v.stringText()) {
        out << '"' << s << '"';
    } else {
        // For other kinds only the kind number is printed, so two such values of the same kind
        // look alike on these lines.
        out << "kind" << int(v.kind());
    }
}

// Everything a load replaces, and what it must leave alone, as text: the saved
// stream's four sections (game values, globals, every room with every
// instance and variable, virtual keys), which instance the id map finds for
// each held id, the object types' lists, and the asset tables and data
// structures the game holds indices of.
inline std::string dump() {
    std::ostringstream out;
    Buffer scratch;
    scratch.initAllocated(4096, BufferKind::Grow, 1);
    // A refusal becomes a line of the dump instead of ending it, so a writer that refuses on one
    // side only shows up as a difference.
    if (!writeGameState(scratch)) out << "game state refused\n";
    writeGlobalsToBuffer(scratch);
    if (!writeRoomStates(scratch)) out << "rooms refused\n";
    saveVirtualKeys(scratch);
    out << "stream";
    // Only the bytes up to position were written; the rest of the block is left out. The cast
    // prints each byte as a number instead of a character.
    for (int32_t k = 0; k < scratch.position; ++k) out << ' ' << int(scratch.data()[k]);
    out << "\ncurrent " << (currentRoom ? gameGlobals.roomIndex : -1) << '\n';
    for (int32_t r = 0; r < runtimeRoomTable.count(); ++r) {
        const Room* room = runtimeRoomTable.at(r);
        if (!room) continue;
        out << "room " << r << (room == currentRoom ? " current" : "") << '\n';
        // Instances are printed in list order, unsorted, so a load that brings back the right
        // instances in another order counts as a difference.
        for (const InstanceList* list : {&room->activeInstances, &room->inactiveInstances})
            for (Instance* i = list->head; i; i = i->nextInRoom) {
                // "lost" means the id map has no entry for a linked instance, and "found-other"
                // that it leads to a different object, such as one left from before the load.
                Instance* found = findInstanceById(i->id);
                out << "  " << i->id << (list == &room->activeInstances ? " active" : " inactive")
                    << (found == i ? " found" : found ? " found-other" : " lost") << " type "
                    << (i->objectType ? i->objectType->objectIndex : -1) << " variables";
                // Read without making a cell, apart from the stream's writer.
                for (int32_t n = 0; n < kInstanceVariables; ++n) {
                    // Variables sit either in the slots array or, without one, in the variables
                    // map. The index is checked against the capacity first: with a capacity of 2,
                    // variable 2 prints "none" instead of being read past the end.
                    const Value* v = i->slots ? (uint32_t(n) < i->slotCapacity ? &i->slots[n] : nullptr)
                                              : i->variables ? i->variables->find(n) : nullptr;
                    out << ' ';
                    if (v) putValueText(out, *v);
                    else out << "none";
                }
                out << '\n';
            }
    }
    for (int32_t o = 0; o < objectCount(); ++o) {
        ObjectType* type = findObjectByIndex(o);
        if (!type) continue;
        // Sets sort the ids and fold repeats, so these lines compare which instances a type lists,
        // not the order they are linked in.
        std::set<int32_t> own, all;
        for (ObjectInstanceNode* n = type->ownInstances.head; n; n = n->next) own.insert(n->instance->id);
        for (ObjectInstanceNode* n = type->allInstances.head; n; n = n->next) all.insert(n->instance->id);
        out << "object " << o << " own";
        for (int32_t id : own) out << ' ' << id;
        out << " all";
        for (int32_t id : all) out << ' ' << id;
        out << '\n';
    }
    out << "sprites";
    // A deleted sprite keeps its place and prints -1, so the position on the line is the sprite's
    // index. Paths and timelines follow the same scheme.
    for (int32_t s = 0; s < spriteCount(); ++s) out << ' ' << (spriteExists(s) ? getSprite(s)->frameCount : -1);
    out << "\npaths";
    for (int32_t p = 0; p < pathCount(); ++p) out << ' ' << (pathExists(p) ? getPath(p)->pointCount() : -1);
    out << "\ntimelines";
    for (int32_t t = 0; t < timelineCount(); ++t) out << ' ' << (timelineExists(t) ? getTimeline(t)->momentCount() : -1);
    out << "\nlists";
    // Lists are printed with their contents because an instance holds only a list's number; the
    // number alone would not show that a load had altered the list.
    getListTable().forEachLive([&](int32_t id, ValueList* list) {
        out << ' ' << id << ':';
        for (int32_t k = 0; k < list->size(); ++k) {
            out << (k ? "," : "");
            putValueText(out, *list->itemAt(k));
        }
    });
    out << '\n';
    return out.str();
}

// The first line where two dumps part.
inline std::string firstDifference(const std::string& a, const std::string& b) {
    std::istringstream ina(a), inb(b);
    std::string la, lb;
    for (int line = 1;; ++line) {
        // Both lines are read before either result is tested, which keeps the two streams on the
        // same line number even when one ends early.
        const bool ga = bool(std::getline(ina, la)), gb = bool(std::getline(inb, lb));
        if (!ga && !gb) return "";
        if (!ga || !gb || la != lb) {
            if (!ga) la = "<end>";
            if (!gb) lb = "<end>";
            // Long lines are shown from a little before the first character that differs.
            size_t at = 0;
            while (at < la.size() && at < lb.size() && la[at] == lb[at]) ++at;
            // With the first difference at character 500 the excerpt starts at 380 and runs for
            // 300 characters, leaving 180 from the difference on. Up to 120 it starts at the
            // beginning of the line. This matters for the stream line, which holds every saved
            // byte.
            const size_t from = at > 120 ? at - 120 : 0;
            auto cut = [from](const std::string& s) {
                // substr throws when its start is past the end of the string, so the start is held
                // to the length.
                return (from ? "..." : "") + s.substr(std::min(from, s.size()), 300);
            };
            return "line " + std::to_string(line) + " (character " + std::to_string(at) + "):\n  saved:  " + cut(la) +
                   "\n  loaded: " + cut(lb);
        }
    }
}

inline int64_t& fakeClock() {
    // One clock for the whole program, returned by reference so that the hook can advance it.
    // HistoryGame::start does not set it back, so a later game carries on from the time the
    // earlier one reached.
    static int64_t now = 0;
    return now;
}

// Save, step, change, load: the loaded game dumps as the saved one did, and
// after its own step as the saved game did after one. Empty when they agree.
inline std::string roundTripDifference(const std::function<void()>& change) {
    const int32_t id = createBuffer(1024, 1, 1);
    // The save comes before the first dump, so the dump describes the game as the save left it.
    if (!saveGameToBuffer(id)) {
        deleteBuffer(id);
        return "the save was refused";
    }
    const std::string saved = dump();
    // The saved game takes its reference step now, before the change, while it is still the saved
    // game. The loaded game's step is later held against this dump.
    runGameStep();
    // No frame tick follows here to act on a room code the step may have left, so it is dropped.
    // Otherwise it would still be set during the change and the load.
    pendingRoomCode = PendingRoomCode::None;
    const std::string stepped = dump();
    change();
    // Saving moved the position past the written data; the load has to read from the first byte.
    getBuffer(id)->position = 0;
    // Scheduling only queues the load, and applying it at once stands in for the frame tick. If
    // scheduling is refused, nothing is applied and the trip ends as refused.
    const bool loaded = scheduleGameLoad(id) && applyPendingLoadedGame();
    // The buffer must last until the load has been applied. From here it is gone whether the load
    // succeeded or not.
    deleteBuffer(id);
    // Cutting at the "current" line leaves the long byte line out of the report.
    if (!loaded) return "the load was refused\nthe saved game:" + saved.substr(saved.find("\ncurrent"));
    if (std::string d = firstDifference(saved, dump()); !d.empty())
        return "after the load, " + d + "\nthe saved game:" + saved.substr(saved.find("\ncurrent"));
    // The dumps matched before this step, so a difference after it comes from state the dump does
    // not print but a step depends on.
    runGameStep();
    pendingRoomCode = PendingRoomCode::None;
    if (std::string now = dump(), d = firstDifference(stepped, now); !d.empty())
        return "after a step on each, " + d + "\nthe saved game stepped:" + stepped.substr(stepped.find("\ncurrent")) +
               "\nthe loaded game stepped:" + now.substr(now.find("\ncurrent"));
    return {};
}

// A room change as the frame tick makes it, after the step's flush.
inline void goToRoom(int32_t room) {
    // The flush settles what earlier actions left waiting. Leaving the room then lets stones
    // suspend themselves, and those suspensions come after the flush, so they are still pending
    // when the next room is entered.
    flushPendingInstanceChanges();
    leaveRoom(false);
    gotoRoom(room, false);
}

// Whether instance_is_live finds the id, and how many instances a with block over it visits.
inline bool isLive(int32_t id) { return callBuiltin("instance_is_live", {double(id)}) == 1; }
inline int32_t withVisits(int32_t id) {
    // The probe only carries the id in held for the script to read as self.held. It belongs to
    // this function, which deletes it before returning.
    Instance* probe = newScriptStandIn();
    Value& held = probe->variableSlot(1);
    held.release();
    held = Value::makeReal(id);
    Value result = Value::makeReal(-1);
    // The script counts in global.visits, which is one of the globals a dump contains. Calling
    // this between two dumps that are to be compared can therefore make them differ.
    callScript(findScriptByName("count_visits"), probe, probe, 0, &result, nullptr);
    const int32_t visits = result.kind() == ValueKind::Real ? int32_t(result.real) : -1;
    result.release();
    delete probe;
    return visits;
}

// The game loaded and started in the first room, with the hooks a step needs.
class HistoryGame : public BuiltGameScope {
public:
    bool start(std::string& error) {
        begin(registerAllBuiltins);
        initGameGlobals();
        // Whole hook tables are replaced, here and for the frame loop, so nothing set by an
        // earlier game stays behind. Only the hooks named afterwards are filled in.
        gameRunHooks = GameRunHooks{};
        gameRunHooks.saveVirtualKeys = saveVirtualKeys;
        gameRunHooks.loadVirtualKeys = loadVirtualKeys;
        frameLoopHooks = FrameLoopHooks{};
        // Each reading moves the time on by 16666 microseconds, about a sixtieth of a second, so
        // timing depends on the number of readings and not on the machine's speed.
        frameLoopHooks.microseconds = [] { return fakeClock() += 16666; };
        frameLoopHooks.timerRate = [] { return 60.0; };
        GameDescription game;
        if (!parseGameText(gameText(), game, error)) return false;
        GameFiles files = buildGameFiles(game);
        if (!files.ok()) {
            error = files.error;
            return false;
        }
        if (!loadBytes(files.dataFile, "histories.form")) {
            error = loadError;
            return false;
        }
        startGame();
        // startGame gives no result here, so a missing current room is taken as the sign that it
        // failed.
        if (!currentRoom) error = "no first room";
        return currentRoom != nullptr;
    }
    void finish() {
        // A load still queued is dropped before the game it would replace is torn down. The frame
        // hooks stay in place until the running game has ended, and the scope closes last.
        cancelPendingGameLoad();
        endRunningGame();
        frameLoopHooks = FrameLoopHooks{};
        end();
    }
};

// One history: actions drawn from the seed, with a save, a change and a load
// every few dozen actions. An empty result means no difference was found.
class History {
public:
    explicit History(uint32_t seed) : rng_(seed) {}

    std::string run(int32_t actions, int32_t roundTrips) {
        for (int32_t trip = 0; trip < roundTrips; ++trip) {
            // The division rounds down: 100 actions over 3 round trips give 33 each, 99 in all.
            // The actions made between save and load come on top of these. With no round trips the
            // loop body, and so the division, is not reached.
            for (int32_t k = 0; k < actions / roundTrips; ++k) act(true);
            // Half the saves come after a step, the others with suspensions still
            // waiting for the flush. An object change waiting for it is applied
            // first: the save holds the new object only (see docs/facts.md).
            if (chance(50)) runGameStep();
            applyPendingObjectChanges();
            if (std::string failure = roundTrip(); !failure.empty())
                return "round trip " + std::to_string(trip + 1) + ", " + failure + "\nactions:" + log_.str();
        }
        return {};
    }
    // Counts the actions made between save and load too, as well as those that found nothing to
    // act on, so it can exceed the number passed to run.
    int32_t actionCount() const { return count_; }

private:
    // A range of 0 gives 0 without a draw, which avoids a division by zero. The plain remainder
    // also avoids the standard distributions, whose results differ between libraries.
    uint32_t below(uint32_t n) { return n ? uint32_t(rng_() % n) : 0; }
    // chance(30) holds for draws 0 to 29 out of 0 to 99.
    bool chance(int percent) { return below(100) < uint32_t(percent); }

    std::vector<Instance*> instances(bool active, bool inactive) {
        std::vector<Instance*> out;
        if (!currentRoom) return out;
        for (InstanceList* list : {&currentRoom->activeInstances, &currentRoom->inactiveInstances}) {
            if (list == &currentRoom->activeInstances ? !active : !inactive) continue;
            // An instance marked destroyed can still be linked in its list, so it is skipped; no
            // action should be aimed at it.
            for (Instance* i = list->head; i; i = i->nextInRoom)
                if (!i->destroyed) out.push_back(i);
        }
        return out;
    }
    Instance* pick(bool active = true, bool inactive = false) {
        std::vector<Instance*> all = instances(active, inactive);
        // With no candidates the result is null and no number is drawn, so callers test it before
        // use.
        return all.empty() ? nullptr : all[below(uint32_t(all.size()))];
    }
    void note(const std::string& what) { log_ << "\n  " << count_ << ' ' << what; }

    // One action; with assets set, the asset tables and data structures may change too.
    void act(bool assets) {
        ++count_;
        // Kinds 0 to 10 touch what a load replaces, 11 to 18 the assets and lists it leaves alone.
        // Between save and load only the first group may be drawn: a sprite added there would
        // rightly survive the load and make the dumps differ without any error.
        const uint32_t kind = below(assets ? 19 : 11);
        Instance* i = nullptr;
        switch (kind) {
        case 0:
        // Two numbers lead here, as they do for the step below, so creating and stepping come up
        // twice as often as the other kinds.
        case 1: {
            const int32_t object = int32_t(below(kObjects));
            i = createInstanceAt(object, float(below(180)), float(below(180)));
            note("create " + std::to_string(object) + " -> " + std::to_string(i ? i->id : -1));
            break;
        }
        case 2:
            if ((i = pick())) {
                note("destroy " + std::to_string(i->id));
                destroyInstance(i);
            }
            break;
        case 3:
            if ((i = pick())) {
                note("suspend " + std::to_string(i->id));
                callBuiltin("instance_suspend_target", {double(i->id)});
            }
            break;
        case 4:
            // Only the inactive list is searched. When it offers nobody, three draws in ten resume
            // everyone instead.
            if ((i = pick(false, true))) {
                note("resume " + std::to_string(i->id));
                callBuiltin("instance_resume_target", {double(i->id)});
            } else if (chance(30)) {
                note("resume everyone");
                callBuiltin("instance_resume_everyone", {});
            }
            break;
        case 5:
            if ((i = pick())) {
                const int32_t object = int32_t(below(kObjects));
                note("change " + std::to_string(i->id) + " to " + std::to_string(object));
                changeInstanceObject(i, object, chance(50));
            }
            break;
        case 6: {
            // The draw can give the current room, which is then left and entered again.
            const int32_t room = int32_t(below(kRooms));
            note("go to room " + std::to_string(room));
            goToRoom(room);
            break;
        }
        case 7:
            if (currentRoom) {
                // Switching the flag lets histories save rooms whose persistence differs from what
                // the game text gave them.
                currentRoom->persistent = !currentRoom->persistent;
                note(std::string("room persistent ") + (currentRoom->persistent ? "on" : "off"));
            }
            break;
        case 8:
            if ((i = pick(true, true))) {
                i->setPosition(float(below(200)), float(below(200)));
                i->setSpeed(float(below(5)));
                i->setDirection(float(below(360)));
                // Alarm values run from 0 to 5, short enough for a set alarm to matter within a
                // few steps.
                i->setAlarm(int32_t(below(InstanceAlarmCount)), int32_t(below(6)));
                // The old value is released before the slot is overwritten. Slots 0 and 2 are n
                // and label; held, slot 1, is left to the list action.
                i->variableSlot(0).release();
                i->variableSlot(0) = Value::makeReal(below(1000));
                i->variableSlot(2).release();
                i->variableSlot(2).setString(("label " + std::to_string(below(50))).c_str());
                note("move and set " + std::to_string(i->id));
            }
            break;
        case 9:
        case 10:
            note("step");
            runGameStep();
            if (pendingRoomCode != PendingRoomCode::None) pendingRoomCode = PendingRoomCode::None;
            break;
        // Below: assets and data structures, which a save leaves out.
        case 11: {
            const int32_t s = addEmptySprite();
            Sprite* sprite = getSprite(s);
            sprite->width = sprite->height = int32_t(4 + below(20));
            // The box edges are inclusive, so a sprite 10 wide has its right edge at 9.
            sprite->bboxRight = sprite->width - 1;
            sprite->bboxBottom = sprite->height - 1;
            sprite->frameCount = int32_t(1 + below(4));
            note("add sprite " + std::to_string(s));
            break;
        }
        case 12:
            if (spriteCount() > 0) {
                // The count includes places whose sprite is already gone, so the draw may name a
                // deleted one. The same holds when sprites are shown and when paths or timelines
                // are deleted or followed.
                const int32_t s = int32_t(below(uint32_t(spriteCount())));
                note("delete sprite " + std::to_string(s));
                deleteSprite(s);
            }
            break;
        case 13:
            if ((i = pick(true, true)) && spriteCount() > 0) {
                const int32_t s = int32_t(below(uint32_t(spriteCount())));
                note("show sprite " + std::to_string(s) + " on " + std::to_string(i->id));
                if (chance(50)) {
                    i->setSprite(s);
                } else {
                    i->setMask(s);
                }
            }
            break;
        case 14: {
            const int32_t p = addPath();
            // The number of points, 2 to 5, is drawn once in the loop's initializer; in the
            // condition it would be drawn afresh on every pass.
            for (uint32_t k = 0, n = 2 + below(4); k < n; ++k)
                getPath(p)->addPoint(float(below(150)), float(below(150)), float(50 + below(100)));
            note("add path " + std::to_string(p));
            break;
        }
        case 15:
            if (chance(50) && pathCount() > 0) {
                const int32_t p = int32_t(below(uint32_t(pathCount())));
                note("delete path " + std::to_string(p));
                deletePath(p);
            } else if (timelineCount() > 0) {
                const int32_t t = int32_t(below(uint32_t(timelineCount())));
                note("delete timeline " + std::to_string(t));
                deleteTimeline(t);
            }
            break;
        case 16:
            if ((i = pick(true, true))) {
                if (chance(50) && pathCount() > 0) {
                    const int32_t p = int32_t(below(uint32_t(pathCount())));
                    note("follow path " + std::to_string(p) + " with " + std::to_string(i->id));
                    i->startPath(p, float(1 + below(4)), 1, 0, chance(50), int32_t(below(4)));
                } else if (timelineCount() > 0) {
                    const int32_t t = int32_t(below(uint32_t(timelineCount())));
                    note("run timeline " + std::to_string(t) + " on " + std::to_string(i->id));
                    i->timelineIndex = t;
                    i->timelinePosition = float(below(3));
                    i->timelineRunning = 1;
                    i->timelineLoop = chance(50) ? 1 : 0;
                }
            }
            break;
        case 17:
            if (chance(40)) {
                note("add timeline " + std::to_string(addTimeline()));
            } else if ((i = pick(true, true))) {
                const int32_t list = createValueList();
                note("make list " + std::to_string(list) + " for " + std::to_string(i->id));
                i->variableSlot(1).release();
                // The instance keeps only the list's number. Deleting the list later does not
                // clear it, so a save may hold a number that no longer leads to a list.
                i->variableSlot(1) = Value::makeReal(list);
            }
            break;
        case 18: {
            std::vector<int32_t> live;
            // The ids are gathered first, so a list is deleted only after the walk over the table
            // has finished.
            getListTable().forEachLive([&](int32_t id, ValueList*) { live.push_back(id); });
            if (live.empty()) break;
            const int32_t id = live[below(uint32_t(live.size()))];
            if (chance(30)) {
                note("delete list " + std::to_string(id));
                destroyValueList(id);
            } else {
                note("add to list " + std::to_string(id));
                getList(id)->add(Value::makeReal(below(100)));
            }
            break;
        }
        default:
            break;
        }
    }

    std::string roundTrip() {
        return roundTripDifference([this] {
            note("saved, stepped; the change:");
            // One to twelve actions disturb the game, all from the kinds a load must undo.
            for (uint32_t k = 0, n = 1 + below(12); k < n; ++k) act(false);
            note("loaded");
        });
    }

    // Every draw, those inside a round trip included, comes from this one generator. Adding or
    // removing a draw anywhere therefore changes the rest of the history a seed gives.
    std::mt19937 rng_;
    int32_t count_ = 0;
    // Never emptied between round trips, since a late failure may depend on actions made before
    // earlier saves.
    std::ostringstream log_;
};

}  // namespace saved_game_histories
