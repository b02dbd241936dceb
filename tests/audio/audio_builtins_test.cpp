// The audio family as scripts reach it: the rows in their fixed order with
// their argument counts and flag bytes, the two gates, and how arguments are read.
#include "audio/audio_builtins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/legacy_sounds.h"
#include "audio/sound_asset.h"
#include "base/command_line_switches.h"
#include "host/startup.h"
#include "tests/support/published_rows.h"
#include "tests/vm/error_capture.h"
#include "vm/builtin_registry.h"
#include "vm/value.h"

namespace {

// The family's tables as published, in registration order.
const PublishedRow kPublished[] = {
    {"audio_legacy_play", 1, 0},
    {"audio_legacy_loop", 1, 0},
    {"audio_legacy_stop", 1, 0},
    {"audio_legacy_stop_all", 0, 0},
    {"audio_legacy_is_playing", 1, 0},
    {"audio_legacy_volume", 2, 0},
    {"audio_legacy_fade", 3, 0},
    {"audio_legacy_pan", 2, 0},
    {"audio_legacy_number_setting", 1, 0},
    {"audio_legacy_master_volume", 1, 0},
    {"audio_legacy_text_setting", 1, 0},
    {"audio_legacy_effects", 2, 1},
    {"audio_legacy_setting1", 8, 1},
    {"audio_legacy_setting2", 7, 1},
    {"audio_legacy_setting3", 6, 1},
    {"audio_legacy_setting4", 8, 1},
    {"audio_legacy_setting5", 3, 1},
    {"audio_legacy_setting6", 4, 1},
    {"audio_legacy_setting7", 5, 1},
    {"audio_legacy_setting8", 4, 1},
    {"audio_legacy_setting9", 4, 1},
    {"audio_legacy_setting10", 3, 1},
    {"audio_legacy_setting11", 7, 1},
    {"audio_cd_init", 0, 1},
    {"audio_cd_present", 0, 1},
    {"audio_cd_track_count", 0, 1},
    {"audio_cd_is_playing", 0, 1},
    {"audio_cd_is_paused", 0, 1},
    {"audio_cd_current_track", 0, 1},
    {"audio_cd_length", 0, 1},
    {"audio_cd_track_length", 1, 1},
    {"audio_cd_position", 0, 1},
    {"audio_cd_track_position", 0, 1},
    {"audio_cd_play", 2, 1},
    {"audio_cd_stop", 0, 1},
    {"audio_cd_pause", 0, 1},
    {"audio_cd_resume", 0, 1},
    {"audio_cd_set_position", 1, 1},
    {"audio_cd_set_track_position", 1, 1},
    {"audio_cd_open_door", 0, 1},
    {"audio_cd_close_door", 0, 1},
    {"audio_multimedia_command", 1, 1},
    {"audio_listener_position", 3, 1},
    {"audio_listener_velocity", 3, 1},
    {"audio_listener_orientation", 6, 1},
    {"audio_emitter_position", 4, 1},
    {"audio_emitter_velocity", 4, 1},
    {"audio_engine_enabled", 0, 1},
    {"audio_emitter_create", 0, 1},
    {"audio_emitter_free", 1, 1},
    {"audio_play_sound", 3, 1},
    {"audio_play_sound_on", 4, 1},
    {"audio_play_sound_at", 9, 1},
    {"audio_falloff_model", 1, 1},
    {"audio_stop_sound", 1, 1},
    {"audio_pause_sound", 1, 1},
    {"audio_resume_sound", 1, 1},
    {"audio_pause_all", 0, 1},
    {"audio_resume_all", 0, 1},
    {"audio_is_playing", 1, 1},
    {"audio_is_paused", 1, 1},
    {"audio_exists", 1, 1},
    {"audio_master_gain", 1, 1},
    {"audio_emitter_exists", 1, 1},
    {"audio_sound_is_stream", 1, 1},
    {"audio_emitter_gain", 2, 1},
    {"audio_emitter_pitch", 2, 1},
    {"audio_emitter_falloff", 4, 1},
    {"audio_channel_num", 1, 1},
    {"audio_platform_notice1", 2, 0},
    {"audio_platform_notice2", 0, 1},
    {"audio_platform_notice3", 0, 1},
    {"audio_platform_notice4", 0, 1},
    {"audio_platform_notice5", 0, 1},
    {"audio_platform_notice6", 2, 1},
    {"audio_sound_gain", 3, 1},
    {"audio_sound_pitch", 2, 1},
    {"audio_stop_all", 0, 1},
    {"audio_sound_length", 1, 1},
    {"audio_emitter_get_gain", 1, 1},
    {"audio_emitter_get_pitch", 1, 1},
    {"audio_emitter_get_x", 1, 1},
    {"audio_emitter_get_y", 1, 1},
    {"audio_emitter_get_z", 1, 1},
    {"audio_emitter_get_vx", 1, 1},
    {"audio_emitter_get_vy", 1, 1},
    {"audio_emitter_get_vz", 1, 1},
    {"audio_listener_set_position", 4, 1},
    {"audio_listener_set_velocity", 4, 1},
    {"audio_listener_set_orientation", 7, 1},
    {"audio_listener_get_data", 1, 1},
    {"audio_set_master_gain", 2, 1},
    {"audio_get_master_gain", 1, 1},
    {"audio_sound_get_gain", 1, 1},
    {"audio_sound_get_pitch", 1, 1},
    {"audio_get_name", 1, 1},
    {"audio_sound_set_track_position", 2, 1},
    {"audio_sound_get_track_position", 1, 1},
    {"audio_group_load", 1, 0},
    {"audio_group_unload", 1, 0},
    {"audio_group_is_loaded", 1, 0},
    {"audio_group_load_progress", 1, 0},
    {"audio_group_name", 1, 0},
    {"audio_group_stop_all", 1, 0},
    {"audio_group_set_gain", 3, 0},
    {"audio_create_buffer_sound", 6, 0},
    {"audio_free_buffer_sound", 1, 0},
    {"audio_create_play_queue", 3, 0},
    {"audio_free_play_queue", 1, 0},
    {"audio_queue_sound", 4, 0},
    {"audio_start_recording", 1, 0},
    {"audio_stop_recording", 1, 0},
    {"audio_get_recorder_count", 0, 0},
    {"audio_get_recorder_info", 1, 0},
    {"audio_sound_get_listener_mask", 1, 1},
    {"audio_sound_set_listener_mask", 2, 1},
    {"audio_emitter_get_listener_mask", 1, 1},
    {"audio_emitter_set_listener_mask", 2, 1},
    {"audio_get_listener_mask", 0, 1},
    {"audio_set_listener_mask", 1, 1},
    {"audio_get_listener_info", 1, 1},
    {"audio_get_listener_count", 0, 1},
    {"audio_create_mix_group", 1, 0},
    {"audio_destroy_mix_group", 1, 0},
    {"audio_play_in_mix_group", 4, 0},
    {"audio_start_mix_group", 1, 0},
    {"audio_pause_mix_group", 1, 0},
    {"audio_resume_mix_group", 1, 0},
    {"audio_stop_mix_group", 1, 0},
    {"audio_mix_group_get_position", 1, 0},
    {"audio_debug_streams", 1, 0},
    {"audio_mix_group_is_playing", 1, 0},
    {"audio_create_stream", 1, 0},
    {"audio_destroy_stream", 1, 0},
    {"audio_debug_sources", 1, 0},
};

// The registry holds just the audio rows here, so a row's index equals its place in kPublished.
// Each test starts with the engine off, sound on and no older sounds loaded. Rows are run through
// call(), and a test then looks at two things: whether the result was written and whether an error
// was reported.
class AudioBuiltins : public testing::Test {
protected:
    void SetUp() override {
        freeBuiltinRegistry();
        registerAudioBuiltins();
        // The error cases rely on an empty table: they expect the report to say that sound 0 does
        // not exist.
        destroyAllLegacySounds();
        setStates(false, false);
    }
    void TearDown() override {
        setStates(false, false);
        // The default mask is global, and the mask tests leave values such as 48 in it; 1 is put
        // back for the tests that follow.
        setDefaultListenerMask(1);
        freeBuiltinRegistry();
    }
    // Sets both gate flags together, so no test inherits half a state. The rows read them at the
    // time of the call, which lets one test step through all four combinations without registering
    // again.
    static void setStates(bool engine, bool noSound) {
        audioEngineEnabled = engine ? 1 : 0;
        audioDisabled = noSound ? 1 : 0;
    }
    // Calls a built-in by name as native code does: the result is prepared as Undefined.
    static Value call(const char* name, std::vector<Value> args) {
        FunctionId id = -1;
        // An ASSERT macro cannot be used in a function that returns a value, so an unknown name is
        // recorded with EXPECT and shown in the message.
        EXPECT_TRUE(findFunctionIndex(name, &id)) << name;
        std::vector<Value*> pointers;
        // The pointers are taken once args is complete; adding to the vector after this could move
        // its elements and leave the pointers dangling.
        for (Value& v : args) pointers.push_back(&v);
        // Undefined marks a result that the row has not written. A row that answers 0 leaves a
        // Real, so the two can be told apart by untouched().
        Value result = Value::make(ValueKind::Undefined);
        // Cases that raise an error are followed by cases that must not, so each call starts from
        // a reset error state.
        resetRuntimeErrorState();
        callBuiltinByIndex(nullptr, nullptr, &result, int32_t(args.size()), id, pointers.data());
        // The arguments are released here, whatever the row did with them, so callers hand over
        // their values and must not release them again. The result goes the other way: it belongs
        // to the caller.
        for (Value& v : args) v.release();
        return result;
    }
    // The value is made a real first, so setString works on an initialised value and not on raw
    // memory.
    static Value text(const char* t) {
        Value v = Value::makeReal(0);
        v.setString(t);
        return v;
    }
    static Value real(double d) { return Value::makeReal(d); }
    // An error counts as raised when the last captured report has text; the tests then search that
    // text for the row's name and the cause.
    static bool errorRaised() { return !ErrorCapture::lastReport().empty(); }
    static bool untouched(const Value& result) { return result.is(ValueKind::Undefined); }

    // As a member it is built before SetUp and destroyed after TearDown, so it also spans
    // registering and freeing the rows.
    ErrorCapture errors{true};
};

TEST_F(AudioBuiltins, RegisterTheRowsInTheTablesOrderWithTheirCountsAndFlags) {
    // Must be an ASSERT: the loop below indexes kPublished by the registry's count, and a longer
    // registry would read past the end of the table.
    ASSERT_EQ(builtinRegistry.count, int32_t(std::size(kPublished)));
    expectPublishedRows(kPublished);
    for (int32_t k = 0; k < builtinRegistry.count; ++k)
        EXPECT_FALSE(isUnavailableBuiltin(builtinRegistry.entries[k].function)) << kPublished[k].name;
}

// A plain TEST without the fixture, because it needs the registry with the groups in their full
// order; the fixture registers the audio rows alone.
TEST(AudioBuiltinIds, TheFamilyFollowsTheDataStructureFamily) {
    const std::vector<BuiltinGroup> groups = registerBuiltinGroups();
    size_t audio = 0;
    while (audio < groups.size() && groups[audio].name != "audio built-ins") ++audio;
    // Both bounds are asserted before use: the search stops at groups.size() when the name is not
    // found, and the previous group is read at audio - 1, which needs audio to be above 0.
    ASSERT_LT(audio, groups.size());
    ASSERT_GT(audio, 0u);
    EXPECT_EQ(groups[audio - 1].name, "data structure built-ins");
    // A group's range includes first and excludes end, so neighbours touch when one's first equals
    // the other's end, and end - first is the number of rows.
    EXPECT_EQ(groups[audio].first, groups[audio - 1].end);
    EXPECT_EQ(groups[audio].end - groups[audio].first, int32_t(std::size(kPublished)));
    EXPECT_STREQ(builtinRegistry.entries[groups[audio].first].name, "audio_legacy_play");
    // There is no fixture TearDown here, so the test empties the registry itself.
    freeBuiltinRegistry();
}

// What a row does in one of the four states: raise the missing-sound error,
// answer a value without an error, or nothing at all.
enum class Outcome { Error, Answer, Nothing };

// Runs 14 rows in four states each, 56 calls in all. Each case lists the expected outcome per
// state, so a row moved to the wrong gate fails in the exact state where its behaviour differs.
TEST_F(AudioBuiltins, EachGateSilencesItsRowsAndNothingElse) {
    using O = Outcome;
    const struct {
        const char* name;
        std::vector<double> args;  // reals; a text argument is "bogus"
        bool textArgument;
        // Indexed by state: 0 is engine off with sound, 1 engine on with sound, 2 engine off with
        // -nosound, 3 engine on with -nosound. For example, audio_legacy_setting9 raises in states
        // 0 and 1 and does nothing in 2 and 3.
        Outcome outcome[4];  // engine off, engine on, each with sound and with -nosound
        // Read only for the Answer outcome. There are two values and not four because -nosound
        // never changes what a row answers here: audio_play_sound gives -1 in state 0 and 0 in
        // state 1.
        double answer[2];    // the real answered, engine off and on (NaN: the empty text)
    } cases[] = {
        // Gate A: the older layer's rows act only with the engine off and sound on.
        {"audio_legacy_play", {0}, false, {O::Error, O::Nothing, O::Nothing, O::Nothing}, {0, 0}},
        {"audio_legacy_is_playing", {0}, false, {O::Answer, O::Nothing, O::Nothing, O::Nothing}, {0, 0}},
        {"audio_legacy_setting1", {0, 1, 2, 3, 4, 5, 6, 7}, false, {O::Error, O::Nothing, O::Nothing, O::Nothing}, {0, 0}},
        // Gate B: the last three older rows still look the sound up while the engine is on.
        {"audio_legacy_setting9", {0, 1, 2, 3}, false, {O::Error, O::Error, O::Nothing, O::Nothing}, {0, 0}},
        {"audio_legacy_setting11", {0, 1, 2, 3, 4, 5, 6}, false, {O::Error, O::Error, O::Nothing, O::Nothing}, {0, 0}},
        // No gate: the CD player (no disc), the raw command and stopping a recorder.
        {"audio_cd_present", {}, false, {O::Answer, O::Answer, O::Answer, O::Answer}, {0, 0}},
        {"audio_cd_track_count", {}, false, {O::Answer, O::Answer, O::Answer, O::Answer}, {0, 0}},
        {"audio_multimedia_command", {}, true, {O::Answer, O::Answer, O::Answer, O::Answer}, {NAN, NAN}},
        {"audio_stop_recording", {3}, false, {O::Answer, O::Answer, O::Answer, O::Answer}, {-1, -1}},
        // Gate B: the engine's rows answer with the engine off too (its failure values).
        {"audio_play_sound", {0, 10, 0}, false, {O::Answer, O::Answer, O::Nothing, O::Nothing}, {-1, 0}},
        {"audio_exists", {0}, false, {O::Answer, O::Answer, O::Nothing, O::Nothing}, {0, 0}},
        {"audio_platform_notice5", {}, false, {O::Answer, O::Answer, O::Nothing, O::Nothing}, {0, 0}},
        {"audio_emitter_exists", {3}, false, {O::Answer, O::Answer, O::Nothing, O::Nothing}, {0, 0}},
        {"audio_mix_group_is_playing", {3}, false, {O::Answer, O::Answer, O::Nothing, O::Nothing}, {0, 0}},
    };
    for (const auto& c : cases) {
        for (int state = 0; state < 4; ++state) {
            SCOPED_TRACE(std::string(c.name) + " state " + std::to_string(state));
            // The low bit of the state is the engine and the high bit is -nosound: state 1 gives
            // (true, false), state 2 gives (false, true).
            setStates(state % 2 == 1, state >= 2);
            std::vector<Value> args;
            for (double a : c.args) args.push_back(real(a));
            if (c.textArgument) args.push_back(text("bogus"));
            // args is not released in this loop, since call() releases the values it is given.
            Value result = call(c.name, args);
            switch (c.outcome[state]) {
                case O::Error:
                    EXPECT_TRUE(errorRaised());
                    EXPECT_NE(ErrorCapture::lastReport().find(c.name), std::string::npos) << ErrorCapture::lastReport();
                    // The row must name the sound it looked up, which shows that it got as far as
                    // the lookup and was not stopped by the gate.
                    EXPECT_NE(ErrorCapture::lastReport().find("sound 0 does not exist"), std::string::npos);
                    // A row that raises leaves the result alone, so the script sees no made-up
                    // answer beside the error.
                    EXPECT_TRUE(untouched(result));
                    break;
                case O::Answer:
                    EXPECT_FALSE(errorRaised()) << ErrorCapture::lastReport();
                    // NaN stands for the empty text and has to be tested with isnan, since NaN
                    // compares unequal even to itself. State 3 reads answer[1], the engine-on
                    // value.
                    if (std::isnan(c.answer[state % 2])) {
                        // ASSERT because the next line follows the string pointer, which is only
                        // meaningful for a String value.
                        ASSERT_TRUE(result.is(ValueKind::String));
                        EXPECT_STREQ(result.str->text, "");
                    } else {
                        EXPECT_TRUE(result.is(ValueKind::Real) && result.real == c.answer[state % 2]) << result.real;
                    }
                    break;
                case O::Nothing:
                    EXPECT_FALSE(errorRaised()) << ErrorCapture::lastReport();
                    // This is what separates a closed gate from an answer of 0: the result is
                    // still Undefined.
                    EXPECT_TRUE(untouched(result));
                    break;
            }
            result.release();
        }
    }
}

TEST_F(AudioBuiltins, ListenerMasksAreAnsweredAsUnsigned32BitNumbers) {
    setStates(true, false);
    // Both numbers reach the same 32 bits, all set. The stored mask compares equal to -1, but the
    // row answers it as unsigned, so a script that wrote -1 reads back 4294967295.
    for (double written : {4294967295.0, -1.0}) {
        SCOPED_TRACE(written);
        Value none = call("audio_set_listener_mask", {real(written)});
        EXPECT_TRUE(untouched(none));
        EXPECT_EQ(getDefaultListenerMask(), -1);
        Value mask = call("audio_get_listener_mask", {});
        EXPECT_TRUE(mask.is(ValueKind::Real) && mask.real == 4294967295.0) << mask.real;
    }
    // 0x80000005 is 2147483653, above the largest signed 32-bit number. Converting the stored mask
    // back as signed would answer -2147483643; the check wants the written number again.
    call("audio_set_listener_mask", {real(0x80000005)});
    EXPECT_EQ(call("audio_get_listener_mask", {}).real, double(0x80000005));
}

TEST_F(AudioBuiltins, ArgumentsConvertAsTheReadersDoAndAnArrayIsAnArgumentError) {
    setStates(true, false);
    // A text id converts as a number: decimal and hexadecimal.
    call("audio_set_listener_mask", {text(" 12 ")});
    // The spaces around the digits are ignored, so " 12 " reads as 12.
    EXPECT_EQ(call("audio_get_listener_mask", {}).real, 12);
    call("audio_set_listener_mask", {text("0x30")});
    // The 0x prefix switches to base 16: 0x30 is 3 * 16 = 48. Read as decimal, the text would stop
    // at the x and give 0.
    EXPECT_EQ(call("audio_get_listener_mask", {}).real, 48);
    EXPECT_FALSE(errorRaised());

    Value array = Value::makeReal(0);
    setResultRealArray(&array, {1, 2});
    // The array is the second value in the list, and the report counts arguments from 1, so it
    // must name argument 2.
    Value result = call("audio_play_sound", {real(0), array, real(0)});
    EXPECT_NE(ErrorCapture::lastReport().find("audio_play_sound: argument 2"), std::string::npos)
        << ErrorCapture::lastReport();
    // The first result is let go before the same variable takes the next one.
    result.release();
    // A short call is refused before anything is read.
    result = call("audio_emitter_position", {real(0), real(1)});
    // The row is published with 4 arguments and gets 2. The report gives both counts, which shows
    // that the count is checked before an argument is converted.
    EXPECT_NE(ErrorCapture::lastReport().find("audio_emitter_position: 4 arguments expected, 2 given"),
              std::string::npos)
        << ErrorCapture::lastReport();
}

TEST_F(AudioBuiltins, TheStreamAndSourceViewsSetTheOverlayPage) {
    setStates(true, false);
    call("audio_debug_streams", {real(2)});
    EXPECT_EQ(commandLineSwitches.debugOverlayFlags, 32);
    // A negative argument clears the flags, just as 0 does for the sources row below.
    call("audio_debug_streams", {real(-1)});
    EXPECT_EQ(commandLineSwitches.debugOverlayFlags, 0);
    call("audio_debug_sources", {real(1)});
    EXPECT_EQ(commandLineSwitches.debugOverlayFlags, 16);
    // The test ends with the flags at 0, which matters because TearDown does not reset
    // commandLineSwitches.
    call("audio_debug_sources", {real(0)});
    EXPECT_EQ(commandLineSwitches.debugOverlayFlags, 0);
}

}  // namespace
