// The platform family through the registry: its three registrars' rows, the
// variables and constants, and the rows that do real work, checked against
// Python's hashlib and base64 where they digest or encode.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "graphics/scene/room_drawing.h"
#include "host/input_state.h"
#include "host/main_window.h"
#include "host/platform_builtins.h"
#include "host/system_info.h"
#include "io/container_tables.h"
#include "io/value_containers.h"
#include "net/purchase_builtins.h"
#include "script_objects/compiler_helpers.h"
#include "tests/host/builtin_call.h"
#include "tests/support/hex_text.h"
#include "tests/support/published_rows.h"
#include "tests/support/run_process.h"
#include "tests/vm/error_capture.h"
#include "vm/builtins/constants.h"
#include "vm/builtins/default_result_real.h"
#include "vm/variables.h"

using namespace builtin_call;

namespace {

// Checks the platform builtins from two sides. The tables hold the rows expected in the registry,
// and the registration tests compare them at computed indexes, then look at the constants and
// variables. The PlatformRows tests call rows by name inside a temporary save area and bundle
// directory, and compare the results with python3 output or with global state such as virtualKeys,
// inputState and gameSwitch. That state is shared by the whole process, so the fixture or the test
// itself puts back what it changes.
const PublishedRow kServiceStubRows[] = {
    {"service_stub_send", 4, 0},
    {"service_stub_value_a", 1, 0},
    {"service_stub_value_b", 1, 0},
    {"service_stub_value_c", 1, 0},
};

// The platform table, row by row as the family's description numbers it.
const PublishedRow kPlatformTableRows[] = {
    {"platform_vkey_add", 5, 0},
    {"platform_vkey_delete", 1, 0},
    {"platform_vkey_show", 1, 0},
    {"platform_vkey_hide", 1, 0},
    {"platform_vkey_add_alias", 5, 0},
    {"platform_vkey_delete_alias", 1, 0},
    {"platform_vkey_show_alias", 1, 0},
    {"platform_vkey_hide_alias", 1, 0},
    {"platform_stub_009", 0, 0},
    {"platform_stub_010", 0, 0},
    {"platform_stub_011", 2, 0},
    {"platform_stub_012", 2, 0},
    {"platform_service_ready", 0, 0},
    {"platform_service_ready_alias", 0, 0},
    {"platform_stub_012_alias", 2, 0},
    {"platform_stub_011_alias", 2, 0},
    {"platform_stub_017", 2, 0},
    {"platform_service_notice", 1, 0},
    {"platform_stub_009_alias", 0, 0},
    {"platform_stub_010_alias", 0, 0},
    {"platform_stub_021", 0, 0},
    {"platform_stub_022", 0, 0},
    {"platform_stub_023", 2, 0},
    {"platform_stub_024", 0, 0},
    {"platform_stub_025", 0, 0},
    {"platform_stub_026", 4, 0},
    {"platform_stub_027", 1, 0},
    {"platform_stub_028", 1, 0},
    {"platform_stub_029", 0, 0},
    {"platform_stub_030", 5, 0},
    {"platform_stub_031", 0, 0},
    {"platform_stub_032", 3, 0},
    {"platform_service_send_file", 2, 1},
    {"platform_service_send_text", 2, 1},
    {"platform_service_listen", 0, 1},
    {"platform_open_url", 1, 0},
    {"platform_open_url_target", 2, 0},
    {"platform_open_url_ext", 3, 0},
    {"platform_open_url_alias", 1, 0},
    {"platform_open_url_target_alias", 2, 0},
    {"platform_open_url_ext_alias", 3, 0},
    {"platform_fixed_text", 1, 0},
    {"platform_stub_043", 5, 0},
    {"platform_stub_044", 0, 0},
    {"platform_stub_045", 4, 0},
    {"platform_stub_046", 3, 0},
    {"platform_stub_044_alias", 1, 0},
    {"platform_stub_048", 1, 0},
    {"platform_stub_049", 1, 0},
    {"platform_stub_050", 1, 0},
    {"platform_stub_051", 1, 0},
    {"platform_stub_052", 3, 0},
    {"platform_stub_053", 0, 0},
    {"platform_stub_054", 0, 0},
    {"platform_stub_055", 1, 0},
    {"platform_stub_056", 1, 0},
    {"platform_stub_057", 1, 0},
    {"platform_stub_058", 2, 0},
    {"platform_stub_059", 1, 0},
    {"platform_stub_060", 6, 0},
    {"platform_stub_061", 8, 0},
    {"platform_stub_062", 4, 0},
    {"platform_stub_063", 5, 0},
    {"platform_stub_064", 1, 0},
    {"platform_stub_065", 1, 0},
    {"platform_stub_066", 2, 0},
    {"platform_stub_045_alias", 4, 0},
    {"platform_clock_us", 0, 0},
    {"platform_stub_069", 0, 0},
    {"platform_minus_one", 0, 0},
    {"platform_stub_071", 0, 0},
    {"platform_general_text", 0, 0},
    {"platform_stub_073", 0, 0},
    {"platform_stub_074", 1, 0},
    {"platform_clock_us_alias", 0, 0},
    {"platform_general_text_alias", 0, 0},
    {"platform_adapter_info", 0, 0},
    {"platform_language", 0, 0},
    {"platform_region", 0, 0},
    {"platform_stub_080", 0, 0},
    {"platform_dpi_x", 0, 0},
    {"platform_dpi_y", 0, 0},
    {"platform_gui_size", 2, 0},
    {"platform_gui_width", 0, 0},
    {"platform_gui_height", 0, 0},
    {"platform_gui_fit", 2, 0},
    {"platform_stub_087", 0, 0},
    {"platform_stub_088", 2, 0},
    {"platform_stub_089", 3, 0},
    {"platform_stub_090", 3, 0},
    {"platform_stub_091", 1, 0},
    {"platform_stub_092", 3, 0},
    {"platform_stub_093", 1, 0},
    {"platform_empty_text", 0, 0},
    {"platform_stub_095", 0, 0},
    {"platform_stub_096", 2, 0},
    {"platform_stub_087_alias", 0, 0},
    {"platform_stub_088_alias", 2, 0},
    {"platform_stub_089_alias", 3, 0},
    {"platform_stub_090_alias", 3, 0},
    {"platform_stub_091_alias", 1, 0},
    {"platform_stub_092_alias", 3, 0},
    {"platform_stub_093_alias", 1, 0},
    {"platform_empty_text_alias", 0, 0},
    {"platform_stub_095_alias", 0, 0},
    {"platform_stub_096_alias", 2, 0},
    {"platform_pointer_button_down", 2, 0},
    {"platform_pointer_button_pressed", 2, 0},
    {"platform_pointer_button_released", 2, 0},
    {"platform_pointer_room_x", 1, 0},
    {"platform_pointer_room_y", 1, 0},
    {"platform_pointer_raw_x", 1, 0},
    {"platform_pointer_raw_y", 1, 0},
    {"platform_stored_value_a", 0, 0},
    {"platform_stored_value_b", 0, 0},
    {"platform_stored_value_c", 0, 0},
    {"platform_stored_flag", 0, 0},
    {"platform_pointer_button_down_alias", 2, 0},
    {"platform_pointer_button_pressed_alias", 2, 0},
    {"platform_pointer_button_released_alias", 2, 0},
    {"platform_pointer_room_x_alias", 1, 0},
    {"platform_pointer_room_y_alias", 1, 0},
    {"platform_pointer_raw_x_alias", 1, 0},
    {"platform_pointer_raw_y_alias", 1, 0},
    {"platform_pointer_gui_x", 1, 0},
    {"platform_pointer_gui_y", 1, 0},
    {"platform_stored_value_a_alias", 0, 0},
    {"platform_stored_value_b_alias", 0, 0},
    {"platform_stored_value_c_alias", 0, 0},
    {"platform_stored_flag_alias", 0, 0},
    {"platform_stub_131", 0, 0},
    {"platform_stub_132", 2, 0},
    {"platform_fixed_text_b", 0, 0},
    {"platform_stub_134", 4, 0},
    {"platform_stub_135", 3, 0},
    {"platform_stub_136", 0, 0},
    {"platform_stub_137", 0, 0},
    {"platform_stub_138", 0, 0},
    {"platform_stub_139", 1, 0},
    {"platform_stub_140", 7, 0},
    {"platform_stub_141", 5, 0},
    {"platform_stub_142", 1, 0},
    {"platform_stub_143", 1, 0},
    {"platform_stub_144", 1, 0},
    {"platform_service_status", 0, 0},
    {"platform_service_status_alias", 0, 0},
    {"platform_window_foreground", 0, 0},
    {"platform_base64_encode", 1, 0},
    {"platform_base64_decode", 1, 0},
    {"platform_md5_text16", 1, 0},
    {"platform_md5_text", 1, 0},
    {"platform_md5_file", 1, 0},
    {"platform_sha1_text16", 1, 0},
    {"platform_sha1_text", 1, 0},
    {"platform_sha1_file", 1, 0},
    {"platform_internet_connected", 0, 0},
    {"platform_stub_157", 1, 0},
    {"platform_stub_158", 1, 0},
    {"platform_stub_159", 1, 0},
    {"platform_service_event", -1, 0},
    {"platform_notice_common", 0, 0},
    {"platform_stub_162", 1, 0},
    {"platform_stub_163", 1, 0},
    {"platform_stub_164", 1, 0},
    {"platform_stub_165", 1, 0},
    {"platform_stub_166", 1, 0},
    {"platform_stub_167", 1, 0},
    {"platform_stub_168", 1, 0},
    {"platform_stub_169", 1, 0},
    {"platform_stub_170", 1, 0},
    {"platform_stub_171", 1, 0},
    {"platform_notice_common_b", 1, 0},
    {"platform_notice_common_b_alias", 1, 0},
    {"platform_stub_174", 1, 0},
    {"platform_stub_175", 1, 0},
    {"platform_notice_common_c", 2, 0},
    {"platform_service_texts", -1, 0},
    {"platform_stub_178", 1, 0},
    {"platform_stub_179", 2, 0},
    {"platform_stub_180", 2, 0},
    {"platform_stub_181", 1, 0},
    {"platform_stub_182", 0, 0},
    {"platform_stub_183", 0, 0},
    {"platform_stub_184", 1, 0},
    {"platform_stub_185", 0, 0},
    {"platform_builtin_variant", 1, 1},
    {"platform_draw_switch_a", 1, 1},
    {"platform_surface_rect", 0, 0},
    {"platform_draw_switch_b", 1, 1},
    {"platform_draw_switch_b_get", 0, 1},
    {"platform_switch_game", 4, 0},
    {"platform_stored_flag_b", 0, 0},
    {"platform_launch_text", 0, 0},
    {"platform_stub_194", 0, 0},
    {"platform_no_text", 0, 0},
};

// The names on the default result: -1 four times, 0 38 times, 1 65 times, 2 28
// times, 3 16 times and 4 12 times.
const PublishedRow kDefaultResultRows[] = {
    {"platform_default_001", -1, 1},
    {"platform_default_002", -1, 1},
    {"platform_default_003", -1, 1},
    {"platform_default_004", -1, 1},
    {"platform_default_005", 0, 1},
    {"platform_default_006", 0, 1},
    {"platform_default_007", 0, 1},
    {"platform_default_008", 0, 1},
    {"platform_default_009", 0, 1},
    {"platform_default_010", 0, 1},
    {"platform_default_011", 0, 1},
    {"platform_default_012", 0, 1},
    {"platform_default_013", 0, 1},
    {"platform_default_014", 0, 1},
    {"platform_default_015", 0, 1},
    {"platform_default_016", 0, 1},
    {"platform_default_017", 0, 1},
    {"platform_default_018", 0, 1},
    {"platform_default_019", 0, 1},
    {"platform_default_020", 0, 1},
    {"platform_default_021", 0, 1},
    {"platform_default_022", 0, 1},
    {"platform_default_023", 0, 1},
    {"platform_default_024", 0, 1},
    {"platform_default_025", 0, 1},
    {"platform_default_026", 0, 1},
    {"platform_default_027", 0, 1},
    {"platform_default_028", 0, 1},
    {"platform_default_029", 0, 1},
    {"platform_default_030", 0, 1},
    {"platform_default_031", 0, 1},
    {"platform_default_032", 0, 1},
    {"platform_default_033", 0, 1},
    {"platform_default_034", 0, 1},
    {"platform_default_035", 0, 1},
    {"platform_default_036", 0, 1},
    {"platform_default_037", 0, 1},
    {"platform_default_038", 0, 1},
    {"platform_default_039", 0, 1},
    {"platform_default_040", 0, 1},
    {"platform_default_041", 0, 1},
    {"platform_default_042", 0, 1},
    {"platform_default_043", 1, 1},
    {"platform_default_044", 1, 1},
    {"platform_default_045", 1, 1},
    {"platform_default_046", 1, 1},
    {"platform_default_047", 1, 1},
    {"platform_default_048", 1, 1},
    {"platform_default_049", 1, 1},
    {"platform_default_050", 1, 1},
    {"platform_default_051", 1, 1},
    {"platform_default_052", 1, 1},
    {"platform_default_053", 1, 1},
    {"platform_default_054", 1, 1},
    {"platform_default_055", 1, 1},
    {"platform_default_056", 1, 1},
    {"platform_default_057", 1, 1},
    {"platform_default_058", 1, 1},
    {"platform_default_059", 1, 1},
    {"platform_default_060", 1, 1},
    {"platform_default_061", 1, 1},
    {"platform_default_062", 1, 1},
    {"platform_default_063", 1, 1},
    {"platform_default_064", 1, 1},
    {"platform_default_065", 1, 1},
    {"platform_default_066", 1, 1},
    {"platform_default_067", 1, 1},
    {"platform_default_068", 1, 1},
    {"platform_default_069", 1, 1},
    {"platform_default_070", 1, 1},
    {"platform_default_071", 1, 1},
    {"platform_default_072", 1, 1},
    {"platform_default_073", 1, 1},
    {"platform_default_074", 1, 1},
    {"platform_default_075", 1, 1},
    {"platform_default_076", 1, 1},
    {"platform_default_077", 1, 1},
    {"platform_default_078", 1, 1},
    {"platform_default_079", 1, 1},
    {"platform_default_080", 1, 1},
    {"platform_default_081", 1, 1},
    {"platform_default_082", 1, 1},
    {"platform_default_083", 1, 1},
    {"platform_default_084", 1, 1},
    {"platform_default_085", 1, 1},
    {"platform_default_086", 1, 1},
    {"platform_default_087", 1, 1},
    {"platform_default_088", 1, 1},
    {"platform_default_089", 1, 1},
    {"platform_default_090", 1, 1},
    {"platform_default_091", 1, 1},
    {"platform_default_092", 1, 1},
    {"platform_default_093", 1, 1},
    {"platform_default_094", 1, 1},
    {"platform_default_095", 1, 1},
    {"platform_default_096", 1, 1},
    {"platform_default_097", 1, 1},
    {"platform_default_098", 1, 1},
    {"platform_default_099", 1, 1},
    {"platform_default_100", 1, 1},
    {"platform_default_101", 1, 1},
    {"platform_default_102", 1, 1},
    {"platform_default_103", 1, 1},
    {"platform_default_104", 1, 1},
    {"platform_default_105", 1, 1},
    {"platform_default_106", 1, 1},
    {"platform_default_107", 1, 1},
    {"platform_default_108", 2, 1},
    {"platform_default_109", 2, 1},
    {"platform_default_110", 2, 1},
    {"platform_default_111", 2, 1},
    {"platform_default_112", 2, 1},
    {"platform_default_113", 2, 1},
    {"platform_default_114", 2, 1},
    {"platform_default_115", 2, 1},
    {"platform_default_116", 2, 1},
    {"platform_default_117", 2, 1},
    {"platform_default_118", 2, 1},
    {"platform_default_119", 2, 1},
    {"platform_default_120", 2, 1},
    {"platform_default_121", 2, 1},
    {"platform_default_122", 2, 1},
    {"platform_default_123", 2, 1},
    {"platform_default_124", 2, 1},
    {"platform_default_125", 2, 1},
    {"platform_default_126", 2, 1},
    {"platform_default_127", 2, 1},
    {"platform_default_128", 2, 1},
    {"platform_default_129", 2, 1},
    {"platform_default_130", 2, 1},
    {"platform_default_131", 2, 1},
    {"platform_default_132", 2, 1},
    {"platform_default_133", 2, 1},
    {"platform_default_134", 2, 1},
    {"platform_default_135", 2, 1},
    {"platform_default_136", 3, 1},
    {"platform_default_137", 3, 1},
    {"platform_default_138", 3, 1},
    {"platform_default_139", 3, 1},
    {"platform_default_140", 3, 1},
    {"platform_default_141", 3, 1},
    {"platform_default_142", 3, 1},
    {"platform_default_143", 3, 1},
    {"platform_default_144", 3, 1},
    {"platform_default_145", 3, 1},
    {"platform_default_146", 3, 1},
    {"platform_default_147", 3, 1},
    {"platform_default_148", 3, 1},
    {"platform_default_149", 3, 1},
    {"platform_default_150", 3, 1},
    {"platform_default_151", 3, 1},
    {"platform_default_152", 4, 1},
    {"platform_default_153", 4, 1},
    {"platform_default_154", 4, 1},
    {"platform_default_155", 4, 1},
    {"platform_default_156", 4, 1},
    {"platform_default_157", 4, 1},
    {"platform_default_158", 4, 1},
    {"platform_default_159", 4, 1},
    {"platform_default_160", 4, 1},
    {"platform_default_161", 4, 1},
    {"platform_default_162", 4, 1},
    {"platform_default_163", 4, 1},
};

// These rows come last in the registry, behind the compiler helper rows. Their number, 35, is also
// a literal in the total that the registration test expects, so the two change together.
const PublishedRow kUnsupportedRows[] = {
    {"unsupported_stub_01", 4, 0},
    {"unsupported_stub_02", 0, 0},
    {"unsupported_stub_03", 1, 0},
    {"unsupported_stub_04", 0, 0},
    {"unsupported_stub_05", 1, 0},
    {"unsupported_stub_06", 1, 0},
    {"unsupported_stub_07", 6, 0},
    {"unsupported_stub_08", 1, 0},
    {"unsupported_stub_09", 3, 0},
    {"unsupported_stub_10", 2, 0},
    {"unsupported_stub_11", 3, 0},
    {"unsupported_stub_12", 3, 0},
    {"unsupported_stub_13", 3, 0},
    {"unsupported_stub_14", 2, 0},
    {"unsupported_stub_15", 3, 0},
    {"unsupported_stub_16", 4, 0},
    {"unsupported_stub_17", 4, 0},
    {"unsupported_stub_18", 3, 0},
    {"unsupported_stub_19", 1, 0},
    {"unsupported_stub_20", 1, 0},
    {"unsupported_stub_21", 0, 0},
    {"unsupported_stub_22", 1, 0},
    {"unsupported_stub_23", 0, 0},
    {"unsupported_stub_24", 8, 0},
    {"unsupported_stub_25", 1, 0},
    {"unsupported_stub_26", 2, 0},
    {"unsupported_stub_27", 1, 0},
    {"unsupported_stub_28", 0, 0},
    {"unsupported_stub_29", 1, 0},
    {"unsupported_stub_30", 2, 0},
    {"unsupported_stub_31", 1, 0},
    {"unsupported_stub_32", 1, 0},
    {"unsupported_stub_33", 1, 0},
    {"unsupported_stub_34", 1, 0},
    {"unsupported_stub_35", 0, 0},
};

// Measures one registrar alone by emptying the registry before the call and again after it.
// Whatever was registered earlier is lost, so call it before building the registry a test wants to
// inspect.
int32_t countRegisteredBy(void (*registrar)()) {
    freeBuiltinRegistry();
    registrar();
    // The count is read before the registry is freed, because the second free would wipe it.
    const int32_t n = builtinRegistry.count;
    freeBuiltinRegistry();
    return n;
}

// Runs a one-line program with python3 and returns its output without the newlines that print adds
// at the end. The program stands between single quotes in the command, so it must contain none
// itself; callers write Python strings with double quotes. A non-zero exit is recorded as a
// failure, but the output so far is still returned.
std::string python(const std::string& program) {
    std::string out;
    EXPECT_EQ(runProcess("python3 -c '" + program + "'", out), 0) << program;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Takes over the value and releases it, so the caller must not use it again. The text is copied
// into a std::string first because the release may free it. A value of another kind, or one with
// no text, gives a marker that cannot be mistaken for an expected result.
std::string textOf(Value v) {
    std::string text = v.is(ValueKind::String) && v.str && v.str->text ? v.str->text : "<not a text>";
    v.release();
    return text;
}
// The number counterpart of textOf: it also releases the value, and returns -12345 for another
// kind, a number that none of the tests expects.
double realOf(Value v) {
    const double d = v.is(ValueKind::Real) ? v.real : -12345;
    v.release();
    return d;
}

}  // namespace

// Places each table at its exact registry index. The purchase and compiler helper rows lie between
// these tables, so their counts are measured first and added to the start indexes instead of being
// written as literals.
TEST(PlatformRegistration, ThreeRegistrarsPublishTheirRowsInOrder) {
    consoleEchoOff = true;
    const int32_t purchases = countRegisteredBy(registerPurchaseBuiltins);
    const int32_t helpers = countRegisteredBy(registerCompilerHelpers);
    // With a count of zero the start indexes below would still fit together although the other
    // family's rows were absent, so the test stops here in that case.
    ASSERT_GT(purchases, 0);
    ASSERT_GT(helpers, 0);

    freeBuiltinRegistry();
    // The start indexes below follow from the order of these three calls; swapping them moves the
    // rows.
    registerServiceStubs();
    registerPlatformBuiltins();
    registerUnsupportedStubs();
    consoleEchoOff = false;
    // With 10 purchase rows and 6 helper rows, for example, the tables would start at 0, 14, 209
    // and 378, and the registry would hold 413 rows.
    expectPublishedRows(kServiceStubRows, 0);
    expectPublishedRows(kPlatformTableRows, 4 + purchases);
    // The 195 rows of the platform table come directly before the default-result rows.
    expectPublishedRows(kDefaultResultRows, 4 + purchases + 195);
    // 358 is the 195 platform rows plus the 163 default-result rows; the helper rows follow them.
    // A row added to either table changes this sum, the total below and, for the platform table,
    // the start index above.
    expectPublishedRows(kUnsupportedRows, 4 + purchases + 358 + helpers);
    EXPECT_EQ(builtinRegistry.count, 4 + purchases + 358 + helpers + 35);

    // An alias shares the function of the row it names.
    for (const PublishedRow& row : kPlatformTableRows) {
        // The original's name is the alias without its suffix, so platform_vkey_add_alias leads to
        // platform_vkey_add. Rows without the suffix are skipped.
        const std::string name = row.name;
        const size_t cut = name.rfind("_alias");
        if (cut == std::string::npos) continue;
        const int32_t alias = indexOf(name), original = indexOf(name.substr(0, cut));
        ASSERT_GE(original, 0) << name;
        // Only the function has to match. The argument counts may differ: platform_stub_044 is
        // listed with 0 and platform_stub_044_alias with 1.
        EXPECT_EQ(builtinRegistry.entries[alias].function, builtinRegistry.entries[original].function) << name;
    }
    // Every default-result name answers the default.
    Value r = call("platform_default_050", {num(1)});
    // One row of the table is called as a sample, with the single argument its entry lists.
    EXPECT_EQ(realOf(r), DefaultResultReal);
    freeBuiltinRegistry();
}

// Reads the constants by generated name and the variables through their getters, then frees both
// tables so that later tests start without them.
TEST(PlatformRegistration, VariablesAndConstantsHaveTheirFixedValues) {
    registerPlatformConstants();
    std::vector<double> values;
    for (int i = 1; i <= 93; ++i) {
        // Numbers below 10 get a leading zero, so 1 gives platform_constant_01 and 10 gives
        // platform_constant_10.
        const std::string name = "platform_constant_" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        Value* v = findConstant(name.c_str());
        // This has to be an assertion that ends the test, since the pointer is dereferenced on the
        // next line.
        ASSERT_NE(v, nullptr) << name;
        values.push_back(v->real);
    }
    // The numbers in these lists are those in the constant names and start at 1, while the vector
    // starts at 0, hence p - 1. Constant 88 is values[87].
    for (int p : {2, 3, 32, 40, 51, 54, 66, 70, 73, 88}) EXPECT_EQ(values[size_t(p - 1)], 0) << p;
    for (int p : {4, 33, 41, 52, 55, 67, 71, 74, 82, 89}) EXPECT_EQ(values[size_t(p - 1)], 1) << p;
    for (int p : {1, 31, 39, 72}) EXPECT_EQ(values[size_t(p - 1)], DefaultResultReal) << p;
    // Counts how many of the 93 constants have a given value, wherever they stand. It covers the
    // values 2, 3 and 4, whose positions are not listed here.
    auto shared = [&](double value) { return std::count(values.begin(), values.end(), value); };
    EXPECT_EQ(shared(2), 9);
    EXPECT_EQ(shared(3), 7);
    EXPECT_EQ(shared(4), 6);

    // Width and height differ, so a getter that returned the wrong one of the two would fail.
    mainWindow.windowWidth = 640;
    mainWindow.windowHeight = 480;
    registerPlatformVariables();
    const char* names[6] = {"platform_value_zero",    "platform_value_minus_one", "platform_os_version",
                            "platform_value_default", "platform_window_width",    "platform_window_height"};
    // Entries pair up with names by position. The system version is asked for at run time, so the
    // expectation does not depend on the machine running the test.
    const double expected[6] = {0, -1, osVersionNumber(), DefaultResultReal, 640, 480};
    for (int i = 0; i < 6; ++i) {
        const int32_t index = findBuiltinVariable(names[i]);
        ASSERT_GE(index, 0) << names[i];
        const BuiltinVariableEntry& e = BuiltinVariableTable.entries[index];
        EXPECT_EQ(e.setter, nullptr) << names[i] << " is read-only";
        // The result starts at 99, which is none of the fixed values expected, so a getter that
        // returns true without writing anything is noticed.
        Value out = Value::makeReal(99);
        EXPECT_TRUE(e.getter(nullptr, index, out));
        EXPECT_EQ(out.real, expected[i]) << names[i];
    }
    // The window state is global and this test has no fixture to reset it.
    mainWindow = MainWindowState{};
    freeConstants();
    freeBuiltinVariables();
}

// ---------------------------------------------------------------- rows at work

namespace {

// Gives each test its own directory tree for the save area and the bundle, a filled registry and
// empty virtual key slots. Tests that touch global state not reset in TearDown, such as inputState
// or gameSwitch, must clear it themselves.
class PlatformRows : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "platform-XXXXXX";
        // mkdtemp replaces the X characters inside dir_ itself, so the string holds the real
        // directory name from here on. The paths below are built from it and must come later.
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        // Pointing XDG_DATA_HOME into the temporary tree keeps files written by the tests out of
        // the user's own data directory. The 1 replaces a value that is already set.
        setenv("XDG_DATA_HOME", (dir_ + "/xdg").c_str(), 1);
        setSaveAreaGameName("platform");
        std::filesystem::create_directories(dir_ + "/bundle");
        setDataFileDirectory(dir_ + "/bundle/");
        registerQuietly();
        consoleEchoOff = true;
        // The slots are global and are handed out by number, so keys left by an earlier test would
        // change the numbers expected from platform_vkey_add.
        clearVirtualKeys();
    }
    // Undoes SetUp and also resets the window, the GUI settings and the containers, which tests
    // change through the rows they call.
    void TearDown() override {
        consoleEchoOff = false;
        freeBuiltinRegistry();
        destroyAllContainers();
        guiDisplaySettings = GuiDisplaySettings{};
        mainWindow = MainWindowState{};
        setDataFileDirectory("");
        setSaveAreaGameName("game");
        unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(dir_);
    }
    // Root of the test's files, stored without a trailing slash, so each path below it adds its
    // own. The bundle lies in its bundle directory and the save area's base in xdg.
    std::string dir_;
};

}  // namespace

// Compares four digest rows with hashlib for each text. The plain rows must hash the UTF-8 bytes
// as they are; the rows ending in text16 must hash the same text converted to UTF-16, low byte
// first.
TEST_F(PlatformRows, TextDigestsAgreeWithHashlib) {
    // The last two texts leave ASCII. The fifth has two-byte characters: 5 bytes in UTF-8, 6 in
    // UTF-16. The sixth has a four-byte character that needs a surrogate pair: 6 bytes in UTF-8, 8
    // in UTF-16.
    const std::vector<std::string> texts = {"", "abc", "message digest", "abcdbcdecdefdefgefghfghighijhijkijkljklmmnomnopnopq",
                                            "\xC3\xA9t\xC3\xA9", "a\xF0\x9F\x98\x80z"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(hexText(text));
        // Text crosses to Python as hex digits, so no quote or non-ASCII byte has to survive the
        // shell's command line.
        const std::string bytes = "bytes.fromhex(\"" + hexText(text) + "\")";
        // The byte order is named on purpose: Python's plain utf-16 codec puts a byte order mark
        // in front, which would change the digest. For abc the hashed bytes are 61 00 62 00 63 00.
        const std::string u16 = bytes + ".decode(\"utf-8\").encode(\"utf-16-le\")";
        EXPECT_EQ(textOf(call("platform_md5_text", {str(text)})), python("import hashlib; print(hashlib.md5(" + bytes + ").hexdigest())"));
        EXPECT_EQ(textOf(call("platform_sha1_text", {str(text)})), python("import hashlib; print(hashlib.sha1(" + bytes + ").hexdigest())"));
        EXPECT_EQ(textOf(call("platform_md5_text16", {str(text)})), python("import hashlib; print(hashlib.md5(" + u16 + ").hexdigest())"));
        EXPECT_EQ(textOf(call("platform_sha1_text16", {str(text)})), python("import hashlib; print(hashlib.sha1(" + u16 + ").hexdigest())"));
    }
    // The standards' own vectors.
    EXPECT_EQ(textOf(call("platform_md5_text", {str("abc")})), "900150983cd24fb0d6963f7d28e17f72");
    // These two fixed digests do not depend on python3, so they still check the rows if the
    // helper's output is at fault.
    EXPECT_EQ(textOf(call("platform_sha1_text", {str("abc")})), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// Gives the two copies of both.bin different contents, so the digest itself tells which one was
// read.
TEST_F(PlatformRows, FileDigestsReadTheSaveAreaThenTheBundle) {
    // 5000 bytes fill 78 digest blocks of 64 bytes and leave 8 over, so the file digest must carry
    // its state across many blocks and finish with a partial one.
    const std::string saved(5000, 's'), bundled = "bundle only";
    ASSERT_TRUE(writeSaveFile("both.bin", saved.data(), saved.size()));
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a row reads it.
    std::ofstream(dir_ + "/bundle/both.bin") << "bundle copy";
    std::ofstream(dir_ + "/bundle/only.bin") << bundled;
    auto md5 = [&](const std::string& text) {
        return python("import hashlib; print(hashlib.md5(bytes.fromhex(\"" + hexText(text) + "\")).hexdigest())");
    };
    // both.bin exists in both places and the save area's copy wins; only.bin, next, is found by
    // falling back to the bundle.
    EXPECT_EQ(textOf(call("platform_md5_file", {str("both.bin")})), md5(saved));
    EXPECT_EQ(textOf(call("platform_md5_file", {str("only.bin")})), md5(bundled));
    EXPECT_EQ(textOf(call("platform_sha1_file", {str("only.bin")})),
              python("import hashlib; print(hashlib.sha1(b\"bundle only\").hexdigest())"));
    // A file found in neither place still yields a text value, since textOf would return its
    // marker for another kind.
    EXPECT_EQ(textOf(call("platform_md5_file", {str("missing.bin")})), "");
    EXPECT_EQ(textOf(call("platform_sha1_file", {str("missing.bin")})), "");
}

TEST_F(PlatformRows, Base64AgreesWithPython) {
    // One, two and three bytes cover each form of padding: f gives Zg==, fo gives Zm8= and foo
    // gives Zm9v. The last text is 10 bytes long and encodes to 16 characters, two of them
    // padding.
    for (const std::string& text : {std::string(""), std::string("f"), std::string("fo"), std::string("foo"),
                                    std::string("foobar"), std::string("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80")}) {
        // b64encode returns bytes; without the final decode, print would wrap the output in b and
        // quotes.
        const std::string encoded =
            python("import base64; print(base64.b64encode(bytes.fromhex(\"" + hexText(text) + "\")).decode())");
        EXPECT_EQ(textOf(call("platform_base64_encode", {str(text)})), encoded) << text;
        // Decoding starts from Python's encoding and not from the row's own, so matching mistakes
        // in the two rows cannot cancel out.
        EXPECT_EQ(textOf(call("platform_base64_decode", {str(encoded)})), text) << encoded;
    }
}

// Follows one key through add, show and hide, then tries numbers outside the range, then fills
// every slot. Key numbers start at 1 while the array starts at 0, so key 1 is virtualKeys[0].
TEST_F(PlatformRows, VirtualKeysTakeFreeSlotsAndCheckTheirNumbers) {
    EXPECT_EQ(realOf(call("platform_vkey_add", {num(10), num(20), num(30), num(40), num(65)})), 1);
    // A reference, not a copy, so the later checks see what the rows do to the slot.
    const VirtualKey& k = virtualKeys[0];
    EXPECT_EQ(k.flags, kVirtualKeyActive);
    // The slot keeps edges, not sizes: left 10 plus width 30 gives 40, and top 20 plus height 40
    // gives 60.
    EXPECT_EQ(k.right, 40);
    EXPECT_EQ(k.bottom, 60);
    EXPECT_EQ(k.keyCode, 65);
    run("platform_vkey_show", {num(1)});
    // Showing adds the visible bit and keeps the active one; hiding takes away just the visible
    // bit, so the slot stays in use.
    EXPECT_EQ(k.flags, kVirtualKeyActive | kVirtualKeyVisible);
    run("platform_vkey_hide_alias", {num(1)});
    EXPECT_EQ(k.flags, kVirtualKeyActive);

    // Valid numbers run from 1 to virtualKeySlotCount. The cases take the nearest number beyond
    // each end, and a negative one.
    for (double bad : {0.0, -1.0, double(virtualKeySlotCount + 1)}) {
        ErrorCapture capture(true);
        run("platform_vkey_show", {num(bad)});
        EXPECT_NE(ErrorCapture::lastReport().find("Virtual key number out of range"), std::string::npos) << bad;
        // A bad number is reported as an error but must not ask the program to exit.
        EXPECT_TRUE(ErrorCapture::exitCodes().empty());
    }
    EXPECT_EQ(k.flags, kVirtualKeyActive) << "no slot changed";

    // The loop starts at 1 because the first key still holds a slot, so it adds exactly as many
    // keys as there are free slots.
    for (int32_t i = 1; i < virtualKeySlotCount; ++i) run("platform_vkey_add", {num(0), num(0), num(1), num(1), num(0)});
    Value full = call("platform_vkey_add", {num(0), num(0), num(1), num(1), num(0)});
    EXPECT_TRUE(full.is(ValueKind::Undefined)) << "all slots in use: the result is not touched";
    run("platform_vkey_delete", {num(3)});
    // Slot 3 is now the single free one, so the next key must be given that number.
    EXPECT_EQ(realOf(call("platform_vkey_add_alias", {num(0), num(0), num(1), num(1), num(0)})), 3);
}

TEST_F(PlatformRows, PointerRowsReadDevicesZeroToNine) {
    // 9 is the last valid device, and its two coordinates differ so that mixed-up axes would show.
    inputState.frame.windowMouseX[9] = 123;
    inputState.frame.windowMouseY[9] = 45;
    EXPECT_EQ(realOf(call("platform_pointer_raw_x", {num(9)})), 123);
    EXPECT_EQ(realOf(call("platform_pointer_raw_y_alias", {num(9)})), 45);
    // Outside 0 to 9 the raw rows answer 0, whereas the GUI row below leaves its result undefined.
    // Scripts see a different kind of value, so the two behaviours must not be merged.
    EXPECT_EQ(realOf(call("platform_pointer_raw_x", {num(10)})), 0);
    EXPECT_EQ(realOf(call("platform_pointer_raw_y", {num(-1)})), 0);
    Value untouched = call("platform_pointer_gui_x", {num(10)});
    EXPECT_TRUE(untouched.is(ValueKind::Undefined));
    // TearDown does not reset inputState, so the test clears the two values it set.
    inputState.frame.windowMouseX[9] = inputState.frame.windowMouseY[9] = 0;
}

// The GUI size has three stages here: it equals the window size at first, then the size set
// explicitly, then the window size again once a fit is requested.
TEST_F(PlatformRows, GuiSizeFollowsTheWindowUntilSetAndAfterAFit) {
    mainWindow.windowWidth = 800;
    mainWindow.windowHeight = 600;
    EXPECT_EQ(realOf(call("platform_gui_width")), 800);
    EXPECT_EQ(realOf(call("platform_gui_height")), 600);
    run("platform_gui_size", {num(320), num(240)});
    EXPECT_EQ(realOf(call("platform_gui_width")), 320);
    EXPECT_EQ(realOf(call("platform_gui_height")), 240);
    EXPECT_FALSE(guiDisplaySettings.maximise);
    // The two arguments are the horizontal and vertical scale. The fit drops the 320 by 240 set
    // above from the reported size but does not multiply the window size by the scales.
    run("platform_gui_fit", {num(2), num(3)});
    EXPECT_EQ(realOf(call("platform_gui_width")), 800);
    EXPECT_EQ(realOf(call("platform_gui_height")), 600);
    EXPECT_TRUE(guiDisplaySettings.maximise);
    // 2 and 3 are exact as floats, so plain equality is enough.
    EXPECT_EQ(guiDisplaySettings.maximiseScaleX, 2.0f);
    EXPECT_EQ(guiDisplaySettings.maximiseScaleY, 3.0f);
    EXPECT_EQ(guiDisplaySettings.maximiseOffsetX, 0.0f) << "offsets not passed keep the default";
}

TEST_F(PlatformRows, RowsThatReadAnArgumentNotPassedCountItAsZero) {
    ErrorCapture capture(true);
    Value a = call("platform_stub_023", {num(1), str("x")});
    a.release();
    Value b = call("platform_stub_044");
    b.release();
    EXPECT_EQ(ErrorCapture::lastReport(), "") << "0 is in range";
    // The alias runs the same function as platform_stub_044 but passes it an argument. 5 is the
    // first whole number above the range 0 to 4, so the error now appears, again without an exit
    // request.
    run("platform_stub_044_alias", {num(5)});
    EXPECT_NE(ErrorCapture::lastReport().find("0 to 4"), std::string::npos);
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

// Looks at the path chosen for the next game in three cases: the file is only in the bundle, in
// both places, and in neither.
TEST_F(PlatformRows, SwitchingGamesResolvesSaveAreaThenBundle) {
    std::ofstream(dir_ + "/bundle/next.form") << "x";
    run("platform_switch_game", {str("next.form"), str("companion.txt"), num(0), num(0)});
    EXPECT_EQ(gameSwitch.pendingSwitchPath, resolveBundlePath("next.form"));
    // The companion resolves to a save area path even though no such file has been written.
    EXPECT_EQ(gameSwitch.pendingCompanionPath, resolveSavePath("companion.txt"));
    ASSERT_TRUE(writeSaveFile("next.form", "y", 1));
    run("platform_switch_game", {str("next.form"), str("c"), num(0), num(0)});
    // Once the save area has its own next.form, that copy is preferred over the bundle's.
    EXPECT_EQ(gameSwitch.pendingSwitchPath, resolveSavePath("next.form"));
    run("platform_switch_game", {str("nowhere.form"), str("c"), num(0), num(0)});
    // A name found in neither place resolves to the save area path, not to the bundle path.
    EXPECT_EQ(gameSwitch.pendingSwitchPath, resolveSavePath("nowhere.form"));
    // The pending switch is global and TearDown leaves it alone, so it is cleared here.
    gameSwitch = GameSwitchState{};
}

TEST_F(PlatformRows, TheServiceResultMapHoldsTheReplyByStatus) {
    // Turns a map entry into one string that shows both kind and value: s: before a text, r:
    // before a number cut to an integer, and a dash for a missing key. A text 5 and a number 5
    // thus compare as different. The map must exist, because it is dereferenced unchecked.
    auto entry = [](int32_t map, const char* key) {
        Value k = Value::makeReal(0);
        k.initString(key);
        ValueMapEntry* e = getMap(map)->find(k);
        // The key is needed only for the lookup, so it is released before the entry is read.
        k.release();
        if (!e) return std::string("-");
        if (e->value.is(ValueKind::String)) return std::string("s:") + (e->value.str->text ? e->value.str->text : "");
        return "r:" + std::to_string(int(e->value.real));
    };
    // Two texts split by a zero byte. The second has no terminator, so its end follows only from
    // the length of 8 passed with the data.
    const uint8_t data[] = {'n', 'a', 'm', 'e', 0, 'v', 'a', 'l'};
    // Status 0 puts the first text under name and the second under result. A negative status puts
    // the first text under error, a positive one under result. Keys left without a text hold the
    // number 0.
    struct Case {
        int32_t status;
        const char* error;
        const char* result;
        const char* name;
    } cases[] = {
        {0, "r:0", "s:val", "s:name"},
        {-2, "s:name", "r:0", "r:0"},
        {3, "r:0", "s:name", "r:0"},
    };
    for (const Case& c : cases) {
        // The call stores the new map's index here; -1 is just the starting value.
        int32_t map = -1;
        EXPECT_EQ(platformServiceResult(7, c.status, data, 8, map), 67);
        ASSERT_NE(getMap(map), nullptr);
        // Together with the five lookups below, the size shows that the map holds no other keys.
        EXPECT_EQ(getMap(map)->size(), 5);
        EXPECT_EQ(entry(map, "id"), "r:7");
        EXPECT_EQ(entry(map, "status"), "r:" + std::to_string(c.status));
        EXPECT_EQ(entry(map, "error"), c.error) << c.status;
        EXPECT_EQ(entry(map, "result"), c.result) << c.status;
        EXPECT_EQ(entry(map, "name"), c.name) << c.status;
    }
    // A reply without data, with a null pointer and length 0, must still build the map and give a
    // text under result, not the number 0.
    int32_t empty = -1;
    platformServiceResult(1, 0, nullptr, 0, empty);
    EXPECT_EQ(entry(empty, "result"), "s:");
}
