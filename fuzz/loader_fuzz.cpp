// libFuzzer target over the whole data-file loader: the container check, the
// pre-scan and the load pass with every chunk reader (the code chunks with their
// reference chains and renumbering included), the code entries made from what
// the loader published, then the release. The same bytes also go through the
// debug-information file reader, so code entries look their lines up in them.
// Object types and timelines go through their post-load steps and lookups;
// rooms are read into the room table and entered (copied with their instances).
// Sprites expand their packed collision masks and run the precise tests.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/debug_output.h"
#include "base/process_control.h"
#include "data/debug_info.h"
#include "data/game_data.h"
#include "data/game_options.h"
#include "data/language_table.h"
#include "data/object_type.h"
#include "data/sprite_table.h"
#include "data/timeline.h"
#include "graphics/images/image_decoders.h"
#include "vm/code_table.h"
#include "vm/loaded_code.h"
#include "vm/loop/interpreter.h"
#include "vm/runtime_error.h"
#include "vm/script_table.h"
#include "vm/variable_names.h"
#include "world/rooms/room.h"
#include "world/rooms/room_table.h"

namespace {
void ignoreExit(int) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    errorDialogsOff = true;  // unresolved names report without a dialog
    setProcessExitHandler(ignoreExit);
    installRoomTableHooks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    imageBytesUsed = 0;  // each run starts with the whole image memory budget
    installDebugInfo(std::vector<uint8_t>(data, data + size), "fuzz debug input");
    if (!adoptGameDataBytes(data, size, "fuzz input")) return 0;
    if (prescanGameData(gameData.bytes, gameData.size)) {
        loadGameDataChunks(gameData.bytes, gameData.size);
        initDisplay();
        selectLanguage("English", "");
        std::optional<std::string> name, region;
        currentLanguage(&name, &region);
        for (int32_t k = 0; k < LoadedCode.codeCount && k < 64; ++k) {
            CodeEntry entry;
            entry.init(k, 0);
            if (entry.lineTable) sourceLineText(findLineTableEntry(entry.lineTable, 8), entry.source);
            // Every loaded code object passes through the verifier before it could run.
            if (entry.codeObject) predecodeCodeObject(entry.codeObject, entry.name, entry.entryOffset);
            delete entry.codeObject;
            delete entry.lineTable;
        }
        for (int32_t k = 0; k < 4; ++k) debugInstanceName(k);
        // Object types and timelines: their post-load steps, lookups and searches.
        prepareTimelines();
        if (prepareObjectEvents() && objectCount() <= 64) buildEventDispatchLists();
        ObjectTypeMapIterator types;
        while (ObjectType* t = types.next()) {
            t->isDescendantOf(0);
            t->hasEvent(EventKind::Collision, 1);
            eventDisplayName(EventKind::Collision, t->objectIndex);
        }
        findObjectByName("a");
        for (int32_t k = 0; k < roomCount() && k < 8; ++k) {
            Room entered;
            entered.copyFrom(getRoom(k), true);
            entered.scrollBackgrounds();
        }
        findRoomByName("a");
        for (int32_t k = 0; k < spriteCount() && k < 8; ++k) {
            if (Sprite* s = getSprite(k)) {
                const int32_t box[4] = {-4, -4, 20, 20};
                s->maskContainsPoint(k, box, 2, 2, 1, 1, 0, 3, 3);
                s->maskHitsLine(1, box, 0, 0, 0.5f, 2, 30, -4, 20, 20, -3);
                s->masksOverlap(0, box, 0, 0, 1, 1, 0, s, 1, box, 3, 1, -1, 1, 90);
            }
        }
        for (int32_t k = 0; k < timelineCount() && k < 8; ++k) {
            if (Timeline* t = getTimeline(k)) {
                t->firstMomentAtOrAfter(3.5);
                t->lastMomentAtOrBefore(-1);
                t->findMoment(t->momentStep(t->momentCount() - 1));
            }
        }
    }
    freeScripts();
    freeGameData();
    resetVariableNameTables();
    return 0;
}
