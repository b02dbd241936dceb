#include "io/file_builtins.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "io/csv_grid.h"
#include "io/json_maps.h"
#include "vm/argument_readers.h"
#include "vm/runtime_error.h"

FileBuiltinHooks fileBuiltinHooks;

namespace {

// A row whose body lives above io/: it runs once start-up has filled its hook.
template <auto Member>
void viaHook(Call& call) {
    if (void (*body)(Call&) = fileBuiltinHooks.*Member)
        body(call);
    else
        reportUnavailable(call);
}

// A CSV file into a new grid; its id, or -1.
void fileLoadCsv(Call& call) {
    if (!call.args[0].is(ValueKind::String)) {
        raiseRuntimeError("file_load_csv: the file name must be a string", false);
        setRealResult(call.result, -1);
        return;
    }
    const char* name = call.args[0].stringText();
    setRealResult(call.result, double(loadCsvIntoGrid(name ? name : "")));
}

// The rows of the family in id order. Rows whose service is not part of this
// build hold their places, so the ids of the later rows never move.
const BuiltinTableRow kFileRows[] = {
    unavailableRow<2>("file_bin_open"),
    unavailableRow<1>("file_bin_rewrite"),
    unavailableRow<1>("file_bin_close"),
    unavailableRow<1>("file_bin_position"),
    unavailableRow<1>("file_bin_size"),
    unavailableRow<2>("file_bin_seek"),
    unavailableRow<1>("file_bin_read_byte"),
    unavailableRow<2>("file_bin_write_byte"),
    unavailableRow<1>("file_text_open_from_string"),
    unavailableRow<1>("file_text_open_read"),
    unavailableRow<1>("file_text_open_write"),
    unavailableRow<1>("file_text_open_append"),
    unavailableRow<1>("file_text_close"),
    unavailableRow<1>("file_text_read_string"),
    unavailableRow<1>("file_text_read_real"),
    unavailableRow<1>("file_text_readln"),
    unavailableRow<1>("file_text_eof"),
    unavailableRow<1>("file_text_eoln"),
    unavailableRow<2>("file_text_write_string"),
    unavailableRow<2>("file_text_write_real"),
    unavailableRow<1>("file_text_writeln"),
    unavailableRow<1>("file_open_read"),
    unavailableRow<1>("file_open_write"),
    unavailableRow<1>("file_open_append"),
    unavailableRow<0>("file_close"),
    unavailableRow<0>("file_read_string"),
    unavailableRow<0>("file_read_real"),
    unavailableRow<0>("file_readln"),
    unavailableRow<0>("file_eof"),
    unavailableRow<1>("file_write_string"),
    unavailableRow<1>("file_write_real"),
    unavailableRow<0>("file_writeln"),
    unavailableRow<1>("file_exists"),
    unavailableRow<1>("file_delete"),
    unavailableRow<2>("file_rename"),
    unavailableRow<2>("file_copy"),
    unavailableRow<1>("file_directory_exists"),
    unavailableRow<1>("file_directory_create"),
    unavailableRow<1>("file_directory_delete"),
    unavailableRow<2>("file_find_first"),
    unavailableRow<0>("file_find_next"),
    unavailableRow<0>("file_find_close"),
    unavailableRow<2>("file_attributes"),
    unavailableRow<1>("file_name_name"),
    unavailableRow<1>("file_name_path"),
    unavailableRow<1>("file_name_dir"),
    unavailableRow<1>("file_name_drive"),
    unavailableRow<1>("file_name_ext"),
    unavailableRow<2>("file_name_change_ext"),
    unavailableRow<3>("file_execute_program"),
    unavailableRow<2>("file_execute_shell"),
    builtinRow<0, viaHook<&FileBuiltinHooks::parameterCount>>("file_parameter_count"),
    builtinRow<1, viaHook<&FileBuiltinHooks::parameterString>>("file_parameter_string"),
    unavailableRow<1>("file_environment_variable"),
    unavailableRow<1>("file_ini_open_from_string"),
    unavailableRow<1>("file_ini_open"),
    unavailableRow<0>("file_ini_close"),
    unavailableRow<3>("file_ini_read_string"),
    unavailableRow<3>("file_ini_read_real"),
    unavailableRow<3>("file_ini_write_string"),
    unavailableRow<3>("file_ini_write_real"),
    unavailableRow<2>("file_ini_key_exists"),
    unavailableRow<1>("file_ini_section_exists"),
    unavailableRow<2>("file_ini_key_delete"),
    unavailableRow<1>("file_ini_section_delete"),
    builtinRow<2, viaHook<&FileBuiltinHooks::httpPost>>("file_http_post"),
    builtinRow<1, viaHook<&FileBuiltinHooks::httpGet>>("file_http_get"),
    builtinRow<2, viaHook<&FileBuiltinHooks::httpGetFile>>("file_http_get_file"),
    builtinRow<4, viaHook<&FileBuiltinHooks::httpRequest>>("file_http_request"),
    builtinRow<1, fileJsonEncode>("file_json_encode"),
    builtinRow<1, fileJsonDecode>("file_json_decode"),
    builtinRow<2, viaHook<&FileBuiltinHooks::zipUnzip>>("file_zip_unzip"),
    builtinRow<1, fileLoadCsv>("file_load_csv", 1),

};
static_assert(sizeof kFileRows / sizeof kFileRows[0] == 73);

}  // namespace

void registerFileBuiltins() { registerBuiltinTable(kFileRows); }

bool createParentDirectories(std::string_view path) {
    // Paths longer than this are cut, as the fixed buffer of the original interface did.
    constexpr size_t kMaxPath = 2047;
    std::string copy(path.substr(0, std::min(path.size(), kMaxPath)));
    size_t cut = copy.rfind('\\');
    if (cut == std::string::npos) cut = copy.rfind('/');
    if (cut == std::string::npos) return true;
    copy.resize(cut);
    if (copy.empty()) return true;  // the root
    std::error_code ec;
    std::filesystem::create_directories(copy, ec);
    return std::filesystem::is_directory(copy, ec);
}
