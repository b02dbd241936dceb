// The debugger's state dump and data commands: requests packed with Python's
// struct, handed to the writers in-process, and replies read back with the
// struct reader of tests/host/debugger_decode.py.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../support/built_game_scope.h"
#include "../support/opengl_test_device.h"
#include "../support/run_process.h"
#include "base/tracking_allocator.h"
#include "data/debug_info.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/pixel_readback.h"
#include "graphics/textures/surfaces.h"
#include "graphics/textures/texture_table.h"
#include "host/debugger_records.h"
#include "host/debugger_replies.h"
#include "io/buffer.h"
#include "io/buffer_table.h"
#include "io/container_tables.h"
#include "io/value_containers.h"
#include "tests/vm/stack_program.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/code_table.h"
#include "vm/debugger_handles.h"
#include "vm/debugger_protocol.h"
#include "vm/script_object.h"
#include "vm/value.h"
#include "world/instances/instance.h"

namespace {

using Fields = std::map<std::string, std::string>;

// Runs a script from the tests' host folder with the given input and returns what it printed. The
// exit status goes out through the last parameter, and the output is returned on failure too, so
// callers can show it in their message.
std::string python(const std::string& script, const std::string& arguments, const std::string& input,
                   int& status) {
    std::string output;
    status = runProcessWithInput("python3 " + std::string(PLAYFORM_SOURCE_DIR) + "/tests/host/" + script + " " +
                                     arguments,
                                 input, "/tmp/playform-debugger-replies", output);
    return output;
}

// A request buffer holding what debugger_request.py packs from the arguments, at position 0.
struct Request {
    // Each word of the arguments is a type letter and a value, such as "I:3" for an unsigned
    // 32-bit word, "i:-1" for a signed one or "Q:0" for a 64-bit one. Failures use EXPECT because
    // the fatal assertions of GoogleTest cannot be used in a constructor.
    explicit Request(const std::string& arguments) {
        int status = 0;
        std::string bytes = python("debugger_request.py", arguments, "", status);
        EXPECT_EQ(status, 0) << bytes;
        buffer.initAllocated(int32_t(bytes.size()), BufferKind::Fixed, 1);
        // An empty request is a case under test, and there is nothing to copy for it.
        if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
        // Requests are read from the position onwards, so it starts at 0. In a reply the position
        // marks the end of what was written.
        buffer.position = 0;
    }
    Buffer buffer;
};

// Decodes the reply's bytes up to its position. Lines are split at the first equals sign, so a
// text value may contain one, but a path may not.
Fields decode(Buffer& reply, const std::string& records) {
    std::string bytes(reinterpret_cast<const char*>(reply.data()), size_t(reply.position));
    int status = 0;
    std::string output = python("debugger_decode.py", records, bytes, status);
    EXPECT_EQ(status, 0) << output;
    Fields fields;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        size_t equals = line.find('=');
        if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    EXPECT_EQ(fields["left"], "0") << "every byte belongs to the reply";
    return fields;
}

// Parsed as signed so that "-1" is accepted; it then becomes all ones, the same result as for a
// path that was not printed. That value is no usable index or count, so a missing field fails the
// comparisons instead of passing as 0.
uint64_t number(const Fields& f, const std::string& path) {
    auto found = f.find(path);
    return found == f.end() ? ~uint64_t(0) : uint64_t(std::stoll(found->second));
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Writes two lower-case digits per byte, high half first, so 0x1F becomes "1f". This has to match
// the form in which the decoder prints byte strings.
std::string hex(const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t k = 0; k < count; ++k) {
        out += digits[bytes[k] >> 4];
        out += digits[bytes[k] & 15];
    }
    return out;
}

// Reads in binary mode, so the text arrives unchanged. If the file cannot be opened, a failure is
// recorded and the text is empty; the test itself is not stopped here.
std::string fixtureText(const char* name) {
    std::string path = std::string(PLAYFORM_SOURCE_DIR) + "/tests/fixtures/host/" + name;
    FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    std::string text;
    if (!file) return text;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
    std::fclose(file);
    return text;
}

// ---------------------------------------------------------------- the state dump

class DebuggerStateDump : public testing::Test, protected BuiltGameScope {
protected:
    // The game scope is opened first, with the function that registers built-ins, and handles left
    // by earlier tests are dropped before a dump hands out new ones.
    void SetUp() override {
        begin(registerRunnerBuiltinsForTest);
        clearDebuggerHandles();
        reply.initEmpty();
    }
    // Handles and object types are released while the game scope is still open, since ending it
    // comes last.
    void TearDown() override {
        clearDebuggerHandles();
        freeObjectTypes();
        end();
    }
    // The tests compare the registered name and do not need the built-in to do anything, so an
    // empty body will do.
    static void noBody(Value*, ScriptObject*, ScriptObject*, int32_t, Value*) {}
    static void registerRunnerBuiltinsForTest() { registerBuiltin("show_debug_message", noBody, 1, 0); }

    // Turns a game description into data and debug files and loads them. The fatal assertions
    // leave this helper but not the test that called it, so after a failure the test still runs
    // its own checks.
    void load(const std::string& text) {
        GameDescription game;
        std::string error;
        ASSERT_TRUE(parseGameText(text, game, error)) << error;
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        // Kept in the fixture because a later test writes the same data file to disk for the
        // listing tool.
        built = files;
        // The debug information goes in before the data file is loaded. A game may have none, and
        // then its names are simply not installed.
        if (!files.debugFile.empty()) installDebugInfo(files.debugFile, "state.dbginfo");
        ASSERT_TRUE(loadBytes(files.dataFile, "state.form")) << loadError;
    }
    // Appends one state record to the reply and decodes it. The fixture's reply is empty at the
    // start of each test, so the record begins at position 0.
    Fields dump() {
        buildDebuggerState(reply);
        return decode(reply, "state");
    }

    GameFiles built;
    Buffer reply;
};

// The code a handle resolves to must be the one the entry names.
void expectCode(const Fields& f, const std::string& path, const char* name) {
    CodeEntry* entry = nullptr;
    int32_t offset = -1;
    // A failed assertion leaves just this helper, so the entry is not read through a null pointer
    // and the calling test goes on with its next field.
    ASSERT_NE(resolveCodeHandle(number(f, path + ".handle"), &entry, &offset), nullptr) << path;
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, name) << path;
    // Handles for handlers, creation code and moments name the start of their code, unlike the
    // handle of a running call, which carries an offset.
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(number(f, path + ".index"), uint64_t(entry->codeIndex)) << path;
}

// Compares the decoded dump partly with the runtime's live tables and partly with names and
// numbers that belong to the fixture game. A change to the fixture text means changing the
// literals here. List lengths are mostly asserted before their elements are read.
TEST_F(DebuggerStateDump, EverySectionMatchesTheLoadedGame) {
    load(fixtureText("debugger_state.game.txt"));
    Fields f = dump();
    ASSERT_EQ(f["0.tag"], std::to_string(DebuggerReplyTag));
    // The size counts the whole reply, header included, because the reply was empty before the
    // dump.
    EXPECT_EQ(f["0.size"], std::to_string(reply.position));
    EXPECT_EQ(f["0.code"], std::to_string(DebuggerStateDumpReplyCode));
    EXPECT_EQ(f["0.format_a"], std::to_string(DebuggerStateDumpFormatA));
    EXPECT_EQ(f["0.format_b"], std::to_string(DebuggerStateDumpFormatB));
    EXPECT_EQ(f["0.platform"], "0");
    const uint32_t markers[] = {DebuggerSectionCodeBlocks, DebuggerSectionObjectTypes, DebuggerSectionScripts,
                                DebuggerSectionNames, DebuggerSectionRooms, DebuggerSectionTimelines};
    // One marker opens each of the six sections, and the decoder numbers them in the order in
    // which they stand in the reply.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(f["0.markers." + std::to_string(k)], std::to_string(markers[k])) << k;

    // Code blocks: every entry of the code table, its bytes as loaded.
    ASSERT_EQ(f["0.blocks#"], std::to_string(CodeTable.count));
    for (int32_t k = 0; k < CodeTable.count; ++k) {
        const CodeEntry* entry = CodeTable.entries[k];
        const std::string at = "0.blocks." + std::to_string(k);
        EXPECT_EQ(f[at + ".name"], quoted(entry->name));
        EXPECT_EQ(f[at + ".index"], std::to_string(entry->codeIndex));
        const CodeObject* code = entry->codeObject;
        ASSERT_NE(code, nullptr);
        // Both sides are hex text, so a difference shows up in the failure message as readable
        // bytes.
        EXPECT_EQ(f[at + ".bytes"], quoted(hex(code->bytecode(), size_t(code->length())))) << entry->name;
    }

    // Object types with their present handlers.
    ASSERT_EQ(f["0.types#"], "2");
    EXPECT_EQ(f["0.types.0.name"], quoted("base"));
    EXPECT_EQ(f["0.types.0.depth"], "10");
    EXPECT_EQ(f["0.types.0.parent"], "-1");
    // The events form one list per event kind, eleven in all, and a kind without handlers still
    // has its empty list. So the index after "events." is the kind, and the next one counts the
    // handlers present.
    EXPECT_EQ(f["0.types.0.events#"], "11");
    EXPECT_EQ(f["0.types.0.events.0#"], "1");
    EXPECT_EQ(f["0.types.0.events.0.0.subtype"], "0");
    expectCode(f, "0.types.0.events.0.0", "obj_create");
    EXPECT_EQ(f["0.types.0.events.0.0.name"], quoted("obj_create"));
    expectCode(f, "0.types.0.events.3.0", "obj_step");
    EXPECT_EQ(f["0.types.1.name"], quoted("child"));
    EXPECT_EQ(f["0.types.1.parent"], "0");
    // The child names type 0 as its parent, and the parent has a handler of kind 0, but the
    // child's list is empty: inherited handlers are not repeated.
    EXPECT_EQ(f["0.types.1.events.0#"], "0");
    EXPECT_EQ(f["0.types.1.events.3#"], "1");
    EXPECT_EQ(f["0.types.1.events.3.0.subtype"], "2");
    expectCode(f, "0.types.1.events.3.0", "child_step");

    // Scripts: the missing one without a handle.
    ASSERT_EQ(f["0.scripts#"], "3");
    // Scripts bind private code entries outside the code table: their handles name those entries.
    EXPECT_EQ(number(f, "0.scripts.0.index"), uint64_t(ScriptTable.records[0]->codeEntry->codeIndex));
    // Asking for the handle of the same entry and offset again has to give the same number, which
    // lets the test compute the expected handle itself.
    EXPECT_EQ(number(f, "0.scripts.0.handle"), handleForCode(ScriptTable.records[0]->codeEntry, 0));
    EXPECT_EQ(f["0.scripts.0.name"], quoted("scr_add"));
    // A script without code has index -1 and no handle field at all, and it keeps its place in the
    // list so the scripts after it keep their numbers.
    EXPECT_EQ(f["0.scripts.1.index"], "-1");
    EXPECT_EQ(f.count("0.scripts.1.handle"), 0u);
    EXPECT_EQ(number(f, "0.scripts.2.handle"), handleForCode(ScriptTable.records[2]->codeEntry, 0));
    EXPECT_EQ(f["0.scripts.2.name"], quoted("scr_twice"));
    for (int k : {0, 2}) {
        const std::string at = "0.scripts." + std::to_string(k);
        CodeEntry* entry = nullptr;
        EXPECT_EQ(resolveCodeHandle(number(f, at + ".handle"), &entry), ScriptTable.records[k]->codeEntry->codeObject->bytecode())
            << "a script's handle resolves to its own code";
        EXPECT_EQ(entry, ScriptTable.records[k]->codeEntry);
    }

    // Names.
    EXPECT_EQ(f["0.names.builtins#"], std::to_string(builtinRegistry.count));
    EXPECT_EQ(f["0.names.builtins.0"], quoted(builtinRegistry.entries[0].name));
    EXPECT_EQ(f["0.names.globals#"], "2");
    // Variable ids show their sort by range in this dump: globals count from 0, instance variables
    // from 100000 and locals from 200000.
    EXPECT_EQ(f["0.names.globals.0.0"], "0");
    EXPECT_EQ(f["0.names.globals.0.1"], quoted("score"));
    EXPECT_EQ(f["0.names.globals.1.0"], "1");
    EXPECT_EQ(f["0.names.globals.1.1"], quoted("lives"));
    EXPECT_EQ(f["0.names.instance#"], "2");
    EXPECT_EQ(f["0.names.instance.0.0"], "100000");
    EXPECT_EQ(f["0.names.instance.0.1"], quoted("hp"));
    EXPECT_EQ(f["0.names.instance.1.0"], "100001");
    // The lists of locals are searched by code name because their order is not fixed here. The
    // flag makes the test fail if no list matches; otherwise the loop would pass without checking
    // anything.
    bool localsFound = false;
    const int lists = std::stoi(f["0.names.locals#"]);
    for (int k = 0; k < lists; ++k) {
        const std::string at = "0.names.locals." + std::to_string(k);
        if (f[at + ".code"] != quoted("scr_add")) continue;
        localsFound = true;
        EXPECT_EQ(f[at + ".locals#"], "2");
        EXPECT_EQ(f[at + ".locals.0.0"], "200000");
        EXPECT_EQ(f[at + ".locals.0.1"], quoted("total"));
        EXPECT_EQ(f[at + ".locals.1.0"], "200001");
        EXPECT_EQ(f[at + ".locals.1.1"], quoted("extra"));
    }
    EXPECT_TRUE(localsFound);
    EXPECT_EQ(f["0.names.strings#"], std::to_string(LoadedCode.stringCount));
    // Searched for the same reason: the text's place in the string table is not part of what is
    // tested, just that it is there.
    bool textFound = false;
    for (int32_t k = 0; k < LoadedCode.stringCount; ++k)
        textFound |= f["0.names.strings." + std::to_string(k)] == quoted("a text");
    EXPECT_TRUE(textFound);
    EXPECT_NE(number(f, "0.names.strings_handle"), uint64_t(reinterpret_cast<uintptr_t>(LoadedCode.stringOffsets)))
        << "a handle, never an address";

    // Rooms: placed instances with creation code, named from the debug file by a running count.
    ASSERT_EQ(f["0.rooms#"], "2");
    EXPECT_EQ(f["0.rooms.0.name"], quoted("first"));
    expectCode(f, "0.rooms.0.creation", "room_start");
    // The ids go from 100001 to 100003, so the listed ids need not be consecutive: an instance
    // without creation code has no entry.
    ASSERT_EQ(f["0.rooms.0.instances#"], "2");
    expectCode(f, "0.rooms.0.instances.0", "ship_create");
    EXPECT_EQ(f["0.rooms.0.instances.0.id"], "100001");
    EXPECT_EQ(f["0.rooms.0.instances.0.source"], quoted("inst_ship"));
    expectCode(f, "0.rooms.0.instances.1", "rock_create");
    EXPECT_EQ(f["0.rooms.0.instances.1.id"], "100003");
    EXPECT_EQ(f["0.rooms.0.instances.1.source"], quoted("inst_rock"));
    EXPECT_EQ(f["0.rooms.1.name"], quoted("blank"));
    // A room without creation code still gets its entry, with a marker in place of the handle and
    // an empty instance list.
    EXPECT_EQ(f["0.rooms.1.creation"], quoted("missing"));
    EXPECT_EQ(f["0.rooms.1.instances#"], "0");

    // Timelines.
    ASSERT_EQ(f["0.timelines#"], "1");
    EXPECT_EQ(f["0.timelines.0.name"], quoted("waves"));
    ASSERT_EQ(f["0.timelines.0.moments#"], "3");
    // The same code is used for steps 1 and 9, so its handle must resolve to one and the same name
    // both times.
    const char* steps[] = {"1", "5", "9"};
    const char* codes[] = {"tick_a", "tick_b", "tick_a"};
    for (int m = 0; m < 3; ++m) {
        const std::string at = "0.timelines.0.moments." + std::to_string(m);
        EXPECT_EQ(f[at + ".step"], steps[m]);
        expectCode(f, at, codes[m]);
    }
}

// The listing tool reads the built file on its own: the code each block names
// by its index has, in the listing, the bytes the block carries.
TEST_F(DebuggerStateDump, CodeBlocksMatchTheListingToolsReadingOfTheFile) {
    load(fixtureText("debugger_state.game.txt"));
    Fields f = dump();
    // The process id keeps test processes that run at the same time from writing to each other's
    // file.
    const std::string path = "/tmp/playform-debugger-list." + std::to_string(getpid()) + ".form";
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(built.dataFile.data(), 1, built.dataFile.size(), out), built.dataFile.size());
    // Closed before the tool starts, so that all buffered bytes are in the file when it is read.
    std::fclose(out);
    std::string listing;
    ASSERT_EQ(runProcess(std::string(PLAYFORM_BINARY_DIR) + "/tools/playform-list " + path + " --no-debug", listing), 0)
        << listing;
    // The listing is held in memory by now, so the file is no longer needed.
    std::remove(path.c_str());
    // One entry per code of the file, kept in listing order, so that a code's index in the file is
    // its index in the vector. The flag is cleared at the entry's end line; until the next code
    // starts, further lines are ignored.
    struct Listed {
        std::string name, hex;  // the entry's name; lower-case hex of its instructions
        bool open = true;
    };
    std::vector<Listed> listed;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("code ", 0) == 0) {
            // Takes the word after "code ": from "code obj_step ..." it keeps "obj_step". If no
            // space follows, the subtraction gives a huge length, which substr cuts off at the end
            // of the line.
            listed.push_back({line.substr(5, line.find(' ', 5) - 5), ""});
        } else if (!listed.empty() && listed.back().open) {
            if (line == "end") {
                listed.back().open = false;
                continue;
            }
            std::istringstream words(line);
            std::string offset, bytes;
            // An instruction line starts with an offset ending in a colon, followed by its bytes.
            // Lines of another shape, such as labels, add nothing. Reading a word succeeds just
            // when it is not empty, so looking at its last character is valid.
            if (words >> offset >> bytes && offset.back() == ':') {
                // Brought to lower case to match the decoder's hex. The cast is needed because
                // tolower is undefined for negative char values.
                for (char& c : bytes) c = char(std::tolower(static_cast<unsigned char>(c)));
                listed.back().hex += bytes;
            }
        }
    }
    // Each block is an entry some event, room or moment made for a code of the
    // file: its index names the file's code, whose listed bytes are the block's.
    const int32_t blocks = int32_t(number(f, "0.blocks#"));
    ASSERT_GE(blocks, 8);
    for (int32_t k = 0; k < blocks; ++k) {
        const std::string at = "0.blocks." + std::to_string(k);
        const uint64_t index = number(f, at + ".index");
        // Asserted, not just expected, because the index is used on the vector in the next lines.
        ASSERT_LT(index, listed.size()) << at;
        EXPECT_EQ(f[at + ".name"], quoted(listed[index].name.c_str())) << at;
        EXPECT_EQ(f[at + ".bytes"], quoted(listed[index].hex.c_str())) << listed[index].name;
    }
}

TEST_F(DebuggerStateDump, AGameWithoutTimelinesEndsWithAnEmptyTimelineSection) {
    // The smallest game that still has some code: no objects, rooms or timelines. Sections without
    // content must still be written with a count of 0.
    load("general\n    version 15\n    name \"plain\"\nend\ncode only\n    exit.i\nend\n");
    Fields f = dump();
    EXPECT_EQ(f["0.timelines#"], "0");
    EXPECT_EQ(f["0.rooms#"], "0");
    EXPECT_EQ(f["0.types#"], "0");
    EXPECT_EQ(f["0.blocks#"], std::to_string(CodeTable.count));
    // The last word of the reply is that count.
    uint32_t last = 0;
    // The position is the end of the reply, so the final 32-bit word starts 4 bytes before it. It
    // is copied out because the address need not be aligned.
    std::memcpy(&last, reply.data() + reply.position - 4, 4);
    EXPECT_EQ(last, 0u);
}

TEST_F(DebuggerStateDump, TheDumpIsSentThroughTheLinkWithItsSize) {
    load(fixtureText("debugger_state.game.txt"));
    // A lambda without captures cannot reach a local variable, so the bytes are collected in a
    // static one. It is cleared because it would otherwise keep the content of an earlier run.
    static std::vector<uint8_t> sent;
    sent.clear();
    debuggerReplyHooks.send = [](const uint8_t* bytes, size_t count) { sent.assign(bytes, bytes + count); };
    writeDebuggerState(reply);
    // Reset before the checks, so that a failed assertion cannot leave the hook installed for
    // later tests.
    debuggerReplyHooks = DebuggerReplyHooks{};
    ASSERT_EQ(sent.size(), size_t(reply.position));
    uint32_t size = 0;
    // The size is the second word of the header, right after the tag.
    std::memcpy(&size, sent.data() + 4, 4);
    EXPECT_EQ(size, sent.size());
}

// ---------------------------------------------------------------- data commands

class DebuggerCommands : public stack_test::StackWorld {
public:
    // Containers and handles start out empty, as the requests below name them by id and some ids
    // are meant not to exist.
    void SetUp() override {
        StackWorld::SetUp();
        destroyAllContainers();
        reply.initEmpty();
        clearDebuggerHandles();
    }
    void TearDown() override {
        // Hooks are removed first, so none installed by a test is called while the world is taken
        // down, and they cannot leak into the next test.
        debuggerReplyHooks = DebuggerReplyHooks{};
        clearDebuggerHandles();
        destroyAllContainers();
        StackWorld::TearDown();
    }
    Buffer reply;
};

TEST_F(DebuggerCommands, InstancesAnswerEveryIdAndMarkTheMissingOnes) {
    // A count followed by that many instance ids. The reply keeps the order of the request, and an
    // id that names no instance is echoed with a null record, so the answers can be matched up by
    // place.
    Request request("I:3 I:100001 I:99 I:100002");
    writeDebuggerInstances(reply, request.buffer);
    Fields f = decode(reply, "instances");
    ASSERT_EQ(f["0#"], "3");
    EXPECT_EQ(f["0.0.id"], "100001");
    EXPECT_EQ(f["0.0.record.id"], "100001");
    EXPECT_EQ(f["0.1.id"], "99");
    EXPECT_EQ(f["0.1.record"], "null");
    EXPECT_EQ(f["0.2.record.id"], "100002");
    EXPECT_EQ(f["0.2.record.object"], "1");
}

TEST_F(DebuggerCommands, ObjectsResolveLiveHandlesOnly) {
    ScriptObject* live = newScriptObject(1, ValueKind::Unset, true);
    ScriptObject* freed = newScriptObject(1, ValueKind::Unset, true);
    const uint64_t liveHandle = handleForObject(live), freedHandle = handleForObject(freed);
    // Just the handle is withdrawn; the object itself lives until the release at the end. So it is
    // the handle table that makes the lookup fail, not freed memory.
    forgetDebuggerObject(freed);
    const uint64_t forged = liveHandle ^ (uint64_t(1) << 40);  // another generation
    Request request("I:4 Q:" + std::to_string(liveHandle) + " Q:" + std::to_string(freedHandle) + " Q:" +
                    std::to_string(forged) + " Q:0");
    writeDebuggerObjects(reply, request.buffer);
    Fields f = decode(reply, "objects");
    ASSERT_EQ(f["0#"], "4");
    EXPECT_EQ(number(f, "0.0.ref"), liveHandle);
    // The live object has a member list, whose count is printed. For the forgotten, the altered
    // and the zero handle the list is null instead.
    EXPECT_NE(f["0.0.members#"], "");
    for (int k : {1, 2, 3}) EXPECT_EQ(f["0." + std::to_string(k) + ".members"], "null") << k;
    ScriptObject::release(live);
    ScriptObject::release(freed);
}

// An array value of rows x 2 reals (row r holds r and r + 0.5).
Value arrayOfRows(int32_t rows) {
    Value array = Value::make(ValueKind::Undefined);
    array.arr = newRefArray(&array);
    array.kindWord = uint32_t(ValueKind::Array);
    RefArray* record = array.arr;
    // The rows are built by hand in raw tracked memory, so every count and element has to be
    // filled in before the array is released.
    record->rows = static_cast<ArrayRow*>(allocateTracked(sizeof(ArrayRow) * size_t(rows)));
    record->rowCount = rows;
    for (int32_t r = 0; r < rows; ++r) {
        record->rows[r].count = 2;
        record->rows[r].elements = static_cast<Value*>(allocateTracked(2 * sizeof(Value)));
        record->rows[r].elements[0] = Value::makeReal(r);
        record->rows[r].elements[1] = Value::makeReal(r + 0.5);
    }
    return array;
}

TEST_F(DebuggerCommands, ArrayWindowsFollowTheStartRules) {
    Value big = arrayOfRows(25), small = arrayOfRows(8);
    const std::string b = std::to_string(handleForArray(big.arr)), s = std::to_string(handleForArray(small.arr));
    // Each item is a handle and a signed start. The first three ask for the 25-row array from 20,
    // from 30 and whole, the fourth asks for the small one whole, and the last uses a handle that
    // was not given out.
    Request request("I:5 Q:" + b + " i:20 Q:" + b + " i:30 Q:" + b + " i:-1 Q:" + s + " i:-1 Q:12345 i:0");
    writeDebuggerArrays(reply, request.buffer);
    Fields f = decode(reply, "arrays");
    ASSERT_EQ(f["0#"], "5");
    // Expected results in request order. From 20, 25 - 20 = 5 rows remain; from 30, none. A start
    // of -1 comes back as 0 and brings all 8 rows of the small array but none of the 25. An
    // unknown handle looks like an array without rows.
    struct Case {
        const char* rows;
        const char* start;
        const char* window;
    } cases[] = {{"25", "20", "5"}, {"25", "30", "0"}, {"25", "0", "0"}, {"8", "0", "8"}, {"0", "0", "0"}};
    for (int k = 0; k < 5; ++k) {
        const std::string at = "0." + std::to_string(k);
        EXPECT_EQ(f[at + ".rows"], cases[k].rows) << k;
        EXPECT_EQ(f[at + ".start"], cases[k].start) << k;
        EXPECT_EQ(f[at + ".window#"], cases[k].window) << k;
    }
    // The first row of the first window is row 20 of the array, and its second element is 20 +
    // 0.5.
    EXPECT_EQ(f["0.0.window.0.1.v"], "20.5") << "rows are sent whole from the start";
    EXPECT_EQ(f["0.3.window.7.0.v"], "7.0");
    big.release();
    small.release();
}

TEST_F(DebuggerCommands, BufferPagesAndMissingBuffers) {
    // Pages are 1024 bytes, so 2500 bytes make two full pages and a last one of 2500 - 2048 = 452
    // bytes.
    const int32_t id = createBuffer(2500, int32_t(BufferKind::Fixed), 1);
    Buffer* buffer = getBuffer(id);
    ASSERT_NE(buffer, nullptr);
    for (int32_t k = 0; k < 2500; ++k) buffer->data()[k] = uint8_t(k * 7);
    // The table takes over this buffer, which stays empty until the second half of the test, where
    // it carries a request that asks for its own id.
    const int32_t own = registerBuffer(new Buffer);  // the request's own temporary buffer
    Buffer* temporary = getBuffer(own);
    // Created and deleted at once to get an id that was valid and no longer is. No other buffer is
    // added to the table before the request is answered, so the id cannot be in use again.
    const int32_t gone = createBuffer(16, int32_t(BufferKind::Fixed), 1);
    deleteBuffer(gone);
    const std::string i = std::to_string(id);
    // Pairs of buffer id and page. Page 7 is past the end, and the largest signed value would
    // overflow 32 bits if it were multiplied by the page size; both are answered with the last
    // page. The last two items name a deleted and a negative id.
    Request request("i:5 i:" + i + " I:7 i:" + i + " I:1 i:" + i + " I:2147483647 i:" + std::to_string(gone) +
                    " I:0 i:-3 I:0");
    writeDebuggerBuffers(reply, request.buffer);
    Fields f = decode(reply, "buffers");
    ASSERT_EQ(f["0#"], "5");
    struct Case {
        // Offsets and lengths for pages 7, 1 and the largest: both oversized pages fall back to
        // offset 2048 with the remaining 452 bytes.
        const char* offset;
        int32_t count;
    } cases[] = {{"2048", 452}, {"1024", 1024}, {"2048", 452}};
    for (int k = 0; k < 3; ++k) {
        const std::string at = "0." + std::to_string(k);
        EXPECT_EQ(f[at + ".size"], "2500");
        EXPECT_EQ(f[at + ".offset"], cases[k].offset) << k;
        const int32_t offset = std::stoi(cases[k].offset);
        EXPECT_EQ(f[at + ".bytes"], quoted(hex(buffer->data() + offset, size_t(cases[k].count)))) << k;
    }
    EXPECT_EQ(f["0.3.missing"], "true");
    EXPECT_EQ(f["0.4.missing"], "true");

    Request self("i:1 i:" + std::to_string(own) + " I:0");
    // The request is copied into the registered buffer, so the buffer being read is the very one
    // its id names. The position goes back to 0 so that the count is read first.
    temporary->initAllocated(self.buffer.size, BufferKind::Fixed, 1);
    std::memcpy(temporary->data(), self.buffer.data(), size_t(self.buffer.size));
    temporary->position = 0;
    Buffer second;
    second.initEmpty();
    writeDebuggerBuffers(second, *temporary);
    Fields g = decode(second, "buffers");
    EXPECT_EQ(g["0.0.missing"], "true") << "the buffer holding the request is not sent";
    deleteBuffer(own);
    deleteBuffer(id);
}

// Requests that end early or claim more items than they hold.
TEST_F(DebuggerCommands, ShortRequestsStopWithTheCountPatched) {
    // Each request claims a count that its bytes cannot meet, or one that is negative. The number
    // in the reply must be that of the items really answered, since the decoder reads exactly that
    // many. In the arrays case the second item has a handle but no start, so the count is 1, not
    // 2.
    struct Case {
        void (*write)(Buffer&, Buffer&);
        const char* request;
        const char* record;
        const char* count;
    } cases[] = {
        {writeDebuggerInstances, "I:1000000 I:100001 I:100002", "instances", "2"},
        {writeDebuggerInstances, "I:3 I:100001 I:100002", "instances", "2"},
        {writeDebuggerInstances, "", "instances", "0"},
        {writeDebuggerObjects, "I:4294967295 Q:0", "objects", "1"},
        {writeDebuggerArrays, "I:2 Q:0 i:0 Q:0", "arrays", "1"},
        {writeDebuggerBuffers, "i:2147483647 i:-1 I:0", "buffers", "1"},
        {writeDebuggerBuffers, "i:-5 i:-1 I:0", "buffers", "0"},
        {writeDebuggerImages, "i:9 I:3", "images", "0"},
    };
    for (const Case& c : cases) {
        Request request(c.request);
        Buffer out;
        out.initEmpty();
        c.write(out, request.buffer);
        Fields f = decode(out, c.record);
        EXPECT_EQ(f["0#"], c.count) << c.request;
        // Reading must stop at the end of the request and not move the position past it.
        EXPECT_LE(request.buffer.position, request.buffer.size);
    }
}

TEST_F(DebuggerCommands, StructuresByKindAndUnknownKindsAddNothing) {
    const int32_t list = createValueList();
    getList(list)->add(Value::makeReal(4));
    const int32_t grid = createValueGrid(2, 2);
    // Four items of kind, id and start: the list from -1, an unknown kind 9, the grid from 0 and a
    // stack 77 that does not exist.
    Request request("I:4 I:0 I:" + std::to_string(list) + " I:4294967295 I:9 I:0 I:0 I:5 I:" +
                    std::to_string(grid) + " I:0 I:2 I:77 I:0");
    writeDebuggerStructures(reply, request.buffer);
    // The decoder reads the header words, then each window by its kind.
    BufferDebuggerWriter check(reply);
    const uint8_t* bytes = reply.data();
    uint32_t count = 0;
    std::memcpy(&count, bytes, 4);
    EXPECT_EQ(count, 4u);
    // kind 0 list: kind, id, start 0, then the window.
    Buffer expected;
    // The expected reply is put together by hand from the same window writers, so this test is
    // about the words around the windows; the windows themselves are checked in the tests of the
    // records.
    expected.initEmpty();
    BufferDebuggerWriter out(expected);
    out.u32(4);
    // The start of -1 is echoed as 0, and for a list this short the window from 0 is the same as
    // the whole list.
    out.u32(0), out.u32(uint32_t(list)), out.u32(0), writeListForDebugger(out, list, 0);
    // An unknown kind gets its three header words and nothing after them, while a known kind with
    // an unknown id gets the missing marker.
    out.u32(9), out.u32(0), out.u32(0);
    out.u32(5), out.u32(uint32_t(grid)), out.u32(0), writeGridForDebugger(out, grid, 0);
    out.u32(2), out.u32(77), out.u32(0), out.u32(DebuggerMissingMarker);
    // The lengths must agree before the bytes are compared, as the comparison would otherwise run
    // past the shorter buffer.
    ASSERT_EQ(reply.position, expected.position);
    EXPECT_EQ(std::memcmp(reply.data(), expected.data(), size_t(reply.position)), 0);
}

// A start of -1 asks for a whole structure: sent when it is small enough, else nothing.
TEST_F(DebuggerCommands, AStartOfMinusOneSendsSmallStructuresWhole) {
    auto listOf = [](int32_t n) {
        const int32_t id = createValueList();
        for (int32_t k = 0; k < n; ++k) getList(id)->add(Value::makeReal(k));
        return id;
    };
    auto mapOf = [](int32_t n) {
        const int32_t id = createValueMap();
        for (int32_t k = 0; k < n; ++k) getMap(id)->add(Value::makeReal(k), Value::makeReal(k * 2));
        return id;
    };
    // Cases come in pairs on either side of a limit: a map is sent whole with 50 entries but not
    // with 51, a grid with 20 by 20 cells but not with 21 by 20. Starts of 0 or more are windows,
    // which are not refused for the size of the structure.
    struct Case {
        uint32_t kind;
        int32_t id;
        int32_t start;
        const char* shown;  // the field to look at
        const char* count;  // its count, as the decoder lists it
    } cases[] = {
        {0, listOf(120), -1, "window.items#", "0"},  {0, listOf(30), -1, "window.items#", "30"},
        {0, listOf(120), 100, "window.items#", "20"}, {0, listOf(120), 130, "window.items#", "0"},
        {1, mapOf(51), -1, "window.items#", "0"},    {1, mapOf(50), -1, "window.items#", "50"},
        {5, createValueGrid(20, 20), -1, "window.columns#", "20"},
        {5, createValueGrid(21, 20), -1, "window.columns#", "0"},
        {5, createValueGrid(5, 3), 3, "window.columns#", "1"},
        {5, createValueGrid(5, 3), 5, "window.columns#", "0"},
    };
    for (const Case& c : cases) {
        // The start is packed as a signed word, because -1 has a meaning of its own here.
        Request request("I:1 I:" + std::to_string(c.kind) + " I:" + std::to_string(c.id) + " i:" +
                        std::to_string(c.start));
        Buffer out;
        out.initEmpty();
        writeDebuggerStructures(out, request.buffer);
        Fields f = decode(out, "structures");
        const std::string at = "0.0.";
        EXPECT_EQ(f[at + c.shown], c.count) << c.kind << " from " << c.start;
        // A start of -1 is reported as 0, whether or not any items were sent. Other starts are
        // reported as they came, even 130 in a list of 120.
        EXPECT_EQ(f[at + "start"], std::to_string(std::max(c.start, 0))) << c.kind << " from " << c.start;
        EXPECT_EQ(f["left"], "0");
    }
    destroyAllContainers();
}

TEST_F(DebuggerCommands, SetEntryOverEverySortOfStructure) {
    const int32_t list = createValueList();
    getList(list)->add(Value::makeReal(1));
    const int32_t map = createValueMap();
    getMap(map)->add(Value::makeReal(1), Value::makeReal(10));
    const int32_t stack = createValueStack();
    getStack(stack)->push(Value::makeReal(1));
    const int32_t queue = createValueQueue();
    getQueue(queue)->enqueue(Value::makeReal(1));
    const int32_t priority = createValuePriorityQueue();
    getPriorityQueue(priority)->add(Value::makeReal(7), Value::makeReal(2.5));
    const int32_t grid = createValueGrid(3, 2);
    // The second position is the row and matters for grids; other kinds get 0. The value starts
    // with t for text or d for a real, and the last field is the word the reply must hold.
    struct Case {
        uint32_t kind;
        int32_t id;
        uint32_t position, second;
        const char* value;
        uint32_t written;
    } cases[] = {
        {0, list, 0, 0, "t:hello", 1}, {0, list, 1, 0, "d:2", 0},     {0, list + 9, 0, 0, "d:2", 0},
        {1, map, 0, 0, "d:11.5", 1},   {1, map, 1, 0, "d:2", 0},      {2, stack, 0, 0, "t:top", 1},
        {2, stack, 1, 0, "d:2", 0},    {3, queue, 0, 0, "d:3.25", 1}, {3, queue, 4, 0, "d:3", 0},
        {4, priority, 0, 0, "d:8", 1}, {5, grid, 2, 1, "t:cell", 1},  {5, grid, 3, 0, "d:1", 0},
        {5, grid, 0, 2, "d:1", 0},     {9, list, 0, 0, "d:1", 0},
    };
    for (const Case& c : cases) {
        // The request is kind, id, position, second position, a word for the value's type and then
        // the value. The first case becomes "I:0 I:<list> I:0 I:0 I:1 t:hello", with type 1 for
        // text and 0 for a real.
        const std::string words = "I:" + std::to_string(c.kind) + " I:" + std::to_string(c.id) + " I:" +
                                  std::to_string(c.position) + " I:" + std::to_string(c.second) + " I:" +
                                  (c.value[0] == 't' ? "1 " : "0 ") + c.value;
        Request request(words);
        Buffer out;
        out.initEmpty();
        setDebuggerStructureEntry(out, request.buffer);
        // The whole reply is a single word: 1 if the entry was written, 0 if the kind, the id or
        // the position did not fit.
        ASSERT_EQ(out.position, 4) << words;
        uint32_t written = 0;
        std::memcpy(&written, out.data(), 4);
        EXPECT_EQ(written, c.written) << words;
    }
    // Read back after all cases have run, so this also shows that the refused requests left the
    // earlier values alone.
    EXPECT_STREQ(getList(list)->itemAt(0)->stringText(), "hello");
    EXPECT_EQ(getMap(map)->find(Value::makeReal(1))->value.real, 11.5);
    EXPECT_STREQ(getStack(stack)->items[0].stringText(), "top");
    EXPECT_EQ(getPriorityQueue(priority)->values[0].real, 8);
    EXPECT_STREQ(getGrid(grid)->cellAt(2, 1)->stringText(), "cell");

    // The text claims 50 bytes but just 4 follow. The entry has to be refused whole: the reply is
    // 0 and the list still holds the earlier text.
    Request cut("I:0 I:" + std::to_string(list) + " I:0 I:0 I:1 I:50 I:0");  // a text longer than the request
    Buffer out;
    out.initEmpty();
    setDebuggerStructureEntry(out, cut.buffer);
    // Starts at 1 so that the expected 0 can come from nothing but the reply. The reserved field
    // in the call state test is preset for the same reason.
    uint32_t written = 1;
    std::memcpy(&written, out.data(), 4);
    EXPECT_EQ(written, 0u);
    EXPECT_STREQ(getList(list)->itemAt(0)->stringText(), "hello");
}

TEST_F(DebuggerCommands, CallStateWhilePausedAndWhileRunning) {
    // No flags, each of the seven alone, and all together, each both paused and running.
    for (int32_t flags : {0, 1, 2, 4, 8, 16, 32, 64, 127}) {
        for (bool paused : {false, true}) {
            // Static because the hook is a lambda without captures, which can read a static local
            // but not an ordinary one. The fixture's teardown removes the hook.
            static bool pausedNow;
            pausedNow = paused;
            debuggerReplyHooks.paused = [] { return pausedNow; };
            Request request("i:" + std::to_string(flags));
            Buffer out;
            out.initEmpty();
            writeDebuggerCallState(out, request.buffer);
            uint32_t word = 0;
            std::memcpy(&word, out.data(), 4);
            EXPECT_EQ(word, paused ? 1u : 0u);
            // What follows is the block the records write for these flags.
            Buffer expected;
            expected.initEmpty();
            BufferDebuggerWriter records(expected);
            // When paused, a 16-byte head comes before the call stack block, and its last 8 bytes
            // are zero. When running there is just the 4-byte word, followed by the smaller
            // globals block. Writing the same block twice must give identical bytes, so handles
            // have to come out the same the second time.
            if (paused) {
                uint64_t reserved = 1;
                std::memcpy(&reserved, out.data() + 8, 8);
                EXPECT_EQ(reserved, 0u);
                writeCallStackForDebugger(records, flags);
                ASSERT_EQ(out.position, 16 + expected.position) << flags;
                EXPECT_EQ(std::memcmp(out.data() + 16, expected.data(), size_t(expected.position)), 0) << flags;
            } else {
                writeGlobalsForDebugger(records, flags);
                ASSERT_EQ(out.position, 4 + expected.position) << flags;
                EXPECT_EQ(std::memcmp(out.data() + 4, expected.data(), size_t(expected.position)), 0) << flags;
            }
        }
    }
}

TEST_F(DebuggerCommands, MemoryInUseLeavesOutTheLinksBlocks) {
    debuggerReplyHooks.linkBytes = [] { return size_t(1000); };
    // Measured right before the call, so the result should be this number less the 1000 bytes
    // claimed for the link. The checks allow up to 4096 bytes of other change between the two
    // readings.
    const size_t before = TrackingAllocator::bytesInUse();
    const uint32_t seen = debuggerMemoryInUse();
    EXPECT_LE(seen, before);
    EXPECT_GE(seen + 1000 + 4096, before);
    // A link that claims more than is in use must give 0. Plain unsigned subtraction would wrap
    // around and report one byte more than the total.
    debuggerReplyHooks.linkBytes = [] { return ~size_t(0); };
    EXPECT_EQ(debuggerMemoryInUse(), 0u);
}

// ---------------------------------------------------------------- images

class DebuggerImages : public testing::Test {
protected:
    // One device serves the whole suite, and the console echo is switched off before it is opened.
    static void SetUpTestSuite() {
        consoleEchoOff = true;
        openTestDevice(window, "debugger images", 64, 32);
    }
    static void TearDownTestSuite() {
        closeTestDevice(window);
        consoleEchoOff = false;  // later suites read what the console prints
    }
    void SetUp() override {
        ASSERT_NE(renderDevice.device, nullptr);
        // Textures must exist on the device as soon as they are created, because the test reads
        // them back within the same frame.
        deferredTextureCreation = false;
        beginRenderFrame();
    }
    void TearDown() override {
        // The frame is ended before the textures are destroyed, so none goes away while the frame
        // is still open.
        endRenderFrame();
        destroyAllTextures();
    }
    // Static because the suite-level functions have no test object; inline lets it be defined
    // inside the class.
    static inline void* window = nullptr;
};

TEST_F(DebuggerImages, TexturesAndSurfacesAreReadBackWhole) {
    std::vector<uint8_t> pixels(64 * 32 * 4);
    // A row is 256 bytes, and 13 * 256 is a multiple of 256, so the first term alone would make
    // all rows equal. Adding k / 256, the row number, shifts each one: byte 0 is 0, byte 256 is
    // 3329 mod 256 = 1. A reply with rows out of order is therefore noticed.
    for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = uint8_t(k * 13 + k / 256);
    const int32_t slot = createTextureFromPixels(64, 32, pixels.data(), pixels.size());
    ASSERT_GE(slot, 0);
    const int32_t surface = createSurface(16, 8, -1);
    ASSERT_GE(surface, 0);
    // Pairs of an id and a word that says what it names: 1 for a texture slot, 0 for a surface.
    // The last two ask for a surface and a slot that do not exist.
    Request request("i:4 I:" + std::to_string(slot) + " I:1 I:" + std::to_string(surface) + " I:0 I:" +
                    std::to_string(surface + 50) + " I:0 I:4000 I:1");
    Buffer reply;
    reply.initEmpty();
    writeDebuggerImages(reply, request.buffer);
    Fields f = decode(reply, "images");
    ASSERT_EQ(f["0#"], "4");
    EXPECT_EQ(f["0.0.slot"], std::to_string(slot));
    EXPECT_EQ(f["0.0.surface"], "-1");
    EXPECT_EQ(f["0.0.width"], "64");
    EXPECT_EQ(f["0.0.height"], "32");
    // 64 * 32 pixels of 4 bytes each.
    EXPECT_EQ(f["0.0.bytes"], "8192");
    // The expected bytes are read from the device directly and not taken from the source pixels,
    // so the comparison does not depend on how the device stores them.
    PixelBlock device = readTextureRegion(getDeviceTexture(slot), 0, 0, 64, 32);
    ASSERT_TRUE(device);
    EXPECT_EQ(f["0.0.pixels"], quoted(hex(device.get(), 8192)));
    // A surface is answered with the slot of its texture as well as its own id, while a plain
    // texture has -1 for the surface.
    EXPECT_EQ(f["0.1.slot"], std::to_string(getSurfaceTexture(surface)));
    EXPECT_EQ(f["0.1.surface"], std::to_string(surface));
    EXPECT_EQ(f["0.1.width"], std::to_string(getDeviceTexture(getSurfaceTexture(surface))->width()));
    EXPECT_EQ(f["0.2"], quoted("failure")) << "a surface that does not exist";
    EXPECT_EQ(f["0.3"], quoted("failure")) << "a texture slot that does not exist";
    // The surface is given back before teardown destroys all textures, its own among them.
    freeSurface(surface, true);
}

}  // namespace
