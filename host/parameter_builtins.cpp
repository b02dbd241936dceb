/*
 * Serves the file family's two command-line parameter built-ins from commandLineTokens, once
 * installParameterBuiltins has hooked them in.
 */
#include "host/parameter_builtins.h"

#include "host/command_line.h"
#include "io/file_builtins.h"
#include "vm/argument_readers.h"

namespace {

void fileParameterCount(Call& call) { setRealResult(call.result, double(getParameterCount())); }

void fileParameterString(Call& call) {
    std::string token;
    // An index out of range leaves token empty, so the script gets an empty text and no error.
    copyParameter(token, getArgInt32(call.args, 0));
    call.result->release();
    call.result->setRaw(ValueKind::Undefined);
    call.result->initString(token.c_str());
}

}  // namespace

int32_t getParameterCount() { return int32_t(commandLineTokens.size()); }

bool copyParameter(std::string& out, int32_t index) {
    out.clear();
    // The sign is tested first, because a negative index cast to size_t would become huge.
    if (index < 0 || size_t(index) >= commandLineTokens.size()) return false;
    out = commandLineTokens[size_t(index)];
    return true;
}

void installParameterBuiltins() {
    fileBuiltinHooks.parameterCount = fileParameterCount;
    fileBuiltinHooks.parameterString = fileParameterString;
}
