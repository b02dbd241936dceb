#include "world/builtins/zip_builtins.h"

#include <string>

#include "base/path_layer.h"
#include "io/file_builtins.h"
#include "vm/argument_readers.h"
#include "world/instances/instance_operations.h"

void fileZipUnzip(Call& call) {
    setRealResult(call.result, 0.0);
    const char* archive = getArgString(call.args, 0);
    const char* folder = getArgString(call.args, 1);
    if (!archive || !folder) return;
    // Save-then-bundle: a save-area copy wins; otherwise the extraction looks in
    // the bundle and then the save area itself.
    std::string path = archive;
    if (saveFileExists(path)) path = resolveSavePath(path);
    setRealResult(call.result, double(extractZipArchive(path.c_str(), folder, 0, 0, nullptr)));
}

void installZipBuiltins() { fileBuiltinHooks.zipUnzip = fileZipUnzip; }
