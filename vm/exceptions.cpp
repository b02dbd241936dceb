#include "vm/exceptions.h"

#include <string>

#include "vm/conversions.h"
#include "vm/loop/interpreter.h"
#include "vm/object_hooks.h"
#include "vm/runtime_error.h"

const char* const UnprintableExceptionText = "(an exception whose text could not be made)";

namespace {

// Set while the uncaught exception's text is being made; a throw meanwhile
// must not report again (its toString could throw without end).
bool gReportingUncaught = false;
bool gReportThrewAgain = false;

void reportUncaught() {
    if (gReportingUncaught) {
        // Let the contexts inside the report end; the outer report uses the fixed text.
        gReportThrewAgain = true;
        ExceptionState.handlerContext = nullptr;
        ExceptionState.exceptionUnwinding = true;
        return;
    }
    gReportingUncaught = true;
    gReportThrewAgain = false;
    // Nothing unwinds while the text is made: a call made now would otherwise report a throw.
    ExceptionState.exceptionUnwinding = false;
    Value thrown;
    copyValue(thrown, ExceptionState.currentException);
    Value text = Value::make(ValueKind::Undefined);
    CompletionStatus status = toString(text, thrown);
    if ((status != CompletionStatus::Normal || gReportThrewAgain) && thrown.is(ValueKind::Object) && thrown.obj &&
        objectModelHooks.isErrorObject && objectModelHooks.errorToString && objectModelHooks.isErrorObject(thrown.obj)) {
        // Near the native stack's end no toString method can run (a runaway
        // recursion's RangeError lands here); an error's name and message
        // members still give its text without a call.
        text.release();
        text = Value::make(ValueKind::Undefined);
        ExceptionState.exceptionUnwinding = false;
        gReportThrewAgain = false;
        objectModelHooks.errorToString(&text, thrown.obj, nullptr, 0, nullptr);
        status = ExceptionState.exceptionUnwinding ? CompletionStatus::Thrown : CompletionStatus::Normal;
    }
    std::string message;
    if (status == CompletionStatus::Normal && !gReportThrewAgain && text.is(ValueKind::String) && text.stringText()) {
        message = text.stringText();
    } else {
        message = UnprintableExceptionText;
    }
    text.release();
    // The report keeps the exception that was thrown, not one its toString threw.
    ExceptionState.currentException.release();
    ExceptionState.currentException = thrown;
    ExceptionState.exceptionPending = true;
    ExceptionState.exceptionUnwinding = false;
    ExceptionState.handlerContext = nullptr;
    gReportingUncaught = false;
    gReportThrewAgain = false;
    raiseBuiltinError("unhandled exception: %s", message.c_str());
}

}  // namespace

void throwScriptValue(const Value& value) {
    Value copy;
    copyValue(copy, value);  // the value may be the current exception itself
    ExceptionState.currentException.release();
    ExceptionState.currentException = copy;
    ExceptionState.exceptionPending = true;
    unwindToHandler();
}

void throwValue(Value*, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* arguments) {
    throwScriptValue(argumentCount > 0 && arguments ? arguments[0] : Value::make(ValueKind::Undefined));
}

void unwindToHandler() {
    for (VMContext* context = currentVMContext; context; context = context->outer) {
        // The nearest frame with a try record, found without returning from
        // any: the landing (or the end of a run the exception passes) returns
        // from them and releases what each held where the throw left it.
        CallFrame* frame = context->framePointer;
        uint8_t* top = context->stackBlock + context->stackSize;
        for (int32_t depth = context->callDepth; depth > 0 && frame && frame->callerCode && !frame->tryRecords; --depth) {
            frame = frame->callerFrameDistance < 0 ? nullptr : reinterpret_cast<CallFrame*>(top - frame->callerFrameDistance);
        }
        ExceptionState.unwindFrame = frame;
        ExceptionState.exceptionUnwinding = true;
        if (frame && frame->tryRecords) {
            const TryRecord* record = frame->tryRecords;
            int32_t target = record->catchOffset != -1 ? record->catchOffset : record->finallyOffset;
            if (target != -1) {
                context->pc = target;
                ExceptionState.handlerContext = context;
                return;
            }
        }
    }
    reportUncaught();
}
