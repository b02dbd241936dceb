/*
 * Connects the file family's built-in names to the functions that run them, and handles the
 * family's start-up and shutdown. A table row pairs a name with an argument count, a body and,
 * where it takes arguments, their names; registration hands the whole table over in order. Bodies
 * come from the topic files, from fileLoadCsv here, or from viaHook, which forwards to a pointer
 * in fileBuiltinHooks so that io/ need not depend on the folders above it. createParentDirectories
 * stands apart as a path service for other code.
 */
#include "io/file_builtins.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "io/csv_grid.h"
#include "io/file_builtin_bodies.h"
#include "io/json_maps.h"
#include "vm/argument_readers.h"
#include "vm/runtime_error.h"

// Starts with all members null. The rows look their hook up when called, so it may be filled
// before or after registerFileBuiltins.
FileBuiltinHooks fileBuiltinHooks;

namespace {

// A row whose body lives above io/: it runs once start-up has filled its hook.
template <auto Member>
void viaHook(Call& call) {
    // Each hooked member gets its own instantiation with the plain Call& signature the table
    // needs. The pointer is fetched anew on every call, and a null one ends in an error report
    // instead of a jump through null.
    if (void (*body)(Call&) = fileBuiltinHooks.*Member)
        body(call);
    else
        reportUnavailable(call);
}

// A CSV file into a new grid; its id, or -1.
void fileLoadCsv(Call& call) {
    if (!call.args[0].is(ValueKind::String)) {
        raiseRuntimeError("file_load_csv: the file name must be a string", false);
        // The result is set after the error too, so a caller that continues past it finds the same
        // -1 as for a failed load.
        setRealResult(call.result, -1);
        return;
    }
    // A null text pointer is passed on as an empty name.
    const char* name = call.args[0].stringText();
    setRealResult(call.result, double(loadCsvIntoGrid(name ? name : "")));
}

// The rows of the family in id order.
const BuiltinTableRow kFileRows[] = {
    builtinRow<2, fileBinOpen, "name, mode">("file_bin_open"),
    builtinRow<1, fileBinRewrite, "id">("file_bin_rewrite"),
    builtinRow<1, fileBinClose, "id">("file_bin_close"),
    builtinRow<1, fileBinPosition, "id">("file_bin_position"),
    builtinRow<1, fileBinSize, "id">("file_bin_size"),
    builtinRow<2, fileBinSeek, "id, position">("file_bin_seek"),
    builtinRow<1, fileBinReadByte, "id">("file_bin_read_byte"),
    builtinRow<2, fileBinWriteByte, "id, byte">("file_bin_write_byte"),
    builtinRow<1, fileTextOpenFromString, "text">("file_text_open_from_string"),
    builtinRow<1, fileTextOpenRead, "name">("file_text_open_read"),
    builtinRow<1, fileTextOpenWrite, "name">("file_text_open_write"),
    builtinRow<1, fileTextOpenAppend, "name">("file_text_open_append"),
    builtinRow<1, fileTextClose, "id">("file_text_close"),
    builtinRow<1, fileTextReadString, "id">("file_text_read_string"),
    builtinRow<1, fileTextReadReal, "id">("file_text_read_real"),
    builtinRow<1, fileTextReadln, "id">("file_text_readln"),
    builtinRow<1, fileTextEof, "id">("file_text_eof"),
    builtinRow<1, fileTextEoln, "id">("file_text_eoln"),
    builtinRow<2, fileTextWriteString, "id, text">("file_text_write_string"),
    builtinRow<2, fileTextWriteReal, "id, real">("file_text_write_real"),
    builtinRow<1, fileTextWriteln, "id">("file_text_writeln"),
    builtinRow<1, fileOpenRead, "name">("file_open_read"),
    builtinRow<1, fileOpenWrite, "name">("file_open_write"),
    builtinRow<1, fileOpenAppend, "name">("file_open_append"),
    builtinRow<0, fileClose>("file_close"),
    builtinRow<0, fileReadString>("file_read_string"),
    builtinRow<0, fileReadReal>("file_read_real"),
    builtinRow<0, fileReadln>("file_readln"),
    builtinRow<0, fileEof>("file_eof"),
    builtinRow<1, fileWriteString, "text">("file_write_string"),
    builtinRow<1, fileWriteReal, "real">("file_write_real"),
    builtinRow<0, fileWriteln>("file_writeln"),
    builtinRow<1, fileExists, "name">("file_exists"),
    builtinRow<1, fileDelete, "name">("file_delete"),
    builtinRow<2, fileRename, "old, new">("file_rename"),
    builtinRow<2, fileCopy, "source, destination">("file_copy"),
    builtinRow<1, fileDirectoryExists, "name">("file_directory_exists"),
    builtinRow<1, fileDirectoryCreate, "name">("file_directory_create"),
    builtinRow<1, fileDirectoryDelete, "name">("file_directory_delete"),
    builtinRow<2, fileFindFirst, "mask, attributes">("file_find_first"),
    builtinRow<0, fileFindNext>("file_find_next"),
    builtinRow<0, fileFindClose>("file_find_close"),
    builtinRow<2, fileAttributesBuiltin, "name, ignored">("file_attributes"),
    builtinRow<1, fileNameName, "path">("file_name_name"),
    builtinRow<1, fileNamePath, "path">("file_name_path"),
    builtinRow<1, fileNameDir, "path">("file_name_dir"),
    builtinRow<1, fileNameDrive, "path">("file_name_drive"),
    builtinRow<1, fileNameExt, "path">("file_name_ext"),
    builtinRow<2, fileNameChangeExt, "path, extension">("file_name_change_ext"),
    builtinRow<3, fileExecuteProgram, "program, arguments, wait">("file_execute_program"),
    builtinRow<2, fileExecuteShell, "document, arguments">("file_execute_shell"),
    builtinRow<0, viaHook<&FileBuiltinHooks::parameterCount>>("file_parameter_count"),
    builtinRow<1, viaHook<&FileBuiltinHooks::parameterString>, "index">("file_parameter_string"),
    builtinRow<1, fileEnvironmentVariable, "name">("file_environment_variable"),
    builtinRow<1, fileIniOpenFromString, "text">("file_ini_open_from_string"),
    builtinRow<1, fileIniOpen, "file name">("file_ini_open"),
    builtinRow<0, fileIniClose>("file_ini_close"),
    builtinRow<3, fileIniReadString, "section, key, default">("file_ini_read_string"),
    builtinRow<3, fileIniReadReal, "section, key, default">("file_ini_read_real"),
    builtinRow<3, fileIniWriteString, "section, key, value">("file_ini_write_string"),
    builtinRow<3, fileIniWriteReal, "section, key, value">("file_ini_write_real"),
    builtinRow<2, fileIniKeyExists, "section, key">("file_ini_key_exists"),
    builtinRow<1, fileIniSectionExists, "section">("file_ini_section_exists"),
    builtinRow<2, fileIniKeyDelete, "section, key">("file_ini_key_delete"),
    builtinRow<1, fileIniSectionDelete, "section">("file_ini_section_delete"),
    builtinRow<2, viaHook<&FileBuiltinHooks::httpPost>, "url, body">("file_http_post"),
    builtinRow<1, viaHook<&FileBuiltinHooks::httpGet>, "url">("file_http_get"),
    builtinRow<2, viaHook<&FileBuiltinHooks::httpGetFile>, "url, file name">("file_http_get_file"),
    builtinRow<4, viaHook<&FileBuiltinHooks::httpRequest>, "url, method, header map, body">("file_http_request"),
    builtinRow<1, fileJsonEncode, "map id">("file_json_encode"),
    builtinRow<1, fileJsonDecode, "text">("file_json_decode"),
    builtinRow<2, viaHook<&FileBuiltinHooks::zipUnzip>, "zip file name, target folder">("file_zip_unzip"),
    builtinRow<1, fileLoadCsv, "file name">("file_load_csv", 1),

};
// Ids follow row position, so adding, dropping or moving a row shifts the ids of others. This
// check catches a changed count, but not two swapped rows.
static_assert(sizeof kFileRows / sizeof kFileRows[0] == 73);

}  // namespace

void registerFileBuiltins() {
    // Must come before any file is opened: the reset closes nothing, so a slot still in use would
    // be forgotten with its unwritten contents.
    resetFileSlots();
    registerBuiltinTable(kFileRows);
}

void shutdownFileBuiltins() {
    // Text files too: what a game wrote to a file it never closed is kept.
    closeAllFileSlots();
    endFileSearch();
    // Uses dropCurrentIni rather than closeCurrentIni, which would flush: INI changes not yet
    // written are discarded here, unlike the contents of open file slots.
    dropCurrentIni();
}

bool createParentDirectories(std::string_view path) {
    // A longer path is refused: cut short, it would name another directory.
    constexpr size_t kMaxPath = 2047;
    // A path of exactly 2047 bytes still passes; 2048 is refused before anything is created.
    if (path.size() > kMaxPath) return false;
    std::string copy(path);
    // The last backslash wins even when a slash follows it: "a\b/c.txt" is cut to "a", while
    // "a/b/c.txt", having no backslash, is cut to "a/b".
    size_t cut = copy.rfind('\\');
    if (cut == std::string::npos) cut = copy.rfind('/');
    // A bare name such as "x.txt" needs no directory, which counts as success.
    if (cut == std::string::npos) return true;
    copy.resize(cut);
    if (copy.empty()) return true;  // the root
    std::error_code ec;
    // The return value is ignored because it is false for a directory that already existed as well
    // as for a failure. The error_code overload keeps a failure from throwing.
    std::filesystem::create_directories(copy, ec);
    // This test decides the outcome: true whether the directory was just made or was there before,
    // false when creation failed or an ordinary file holds that name.
    return std::filesystem::is_directory(copy, ec);
}
