/*
 * Gives scripts the calls that run other scripts and that read or edit paths and timelines. Most
 * path functions work on a single Path and are wrapped by pathQuery or pathEdit, which do the
 * lookup and handle a missing path in one place. script_execute stands apart: it takes a varying
 * number of arguments, can run a function object instead of an indexed script, and changes the
 * shared currentArgumentCount for the length of the call. Three constant tables hold the rows, and
 * one function registers them all.
 */
#include "world/builtins/asset_script_path_timeline_builtins.h"

#include <algorithm>
#include <string>

#include "base/debug_output.h"
#include "data/memory_stream.h"
#include "data/path.h"
#include "data/timeline.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/loop/interpreter.h"
#include "vm/object_hooks.h"
#include "vm/runtime_error.h"
#include "vm/script_table.h"
#include "vm/value.h"
#include "vm/variables.h"

namespace {

constexpr double kNoAsset = -1;

int32_t intArg(const Call& c, int32_t i) { return getArgInt32(c.args, i); }
float floatArg(const Call& c, int32_t i) { return getArgFloat(c.args, i); }

void setReal(Call& c, double v) {
    // The old value is released before it is overwritten, since a plain assignment would lose
    // track of anything it held.
    c.result->release();
    *c.result = Value::makeReal(v);
}

void setText(Call& c, const char* text) {
    // The release happens before text is read, so text must not point into the result's old value.
    c.result->release();
    c.result->initString(text ? text : "");
}

// Callers continue after this call; pathDelete and timelineDelete, for example, still set their
// result to 0.
void report(const char* text) { raiseRuntimeError(text, false); }

// ---------------------------------------------------------------- scripts

void scriptNameBody(Call& c) { setText(c, scriptName(intArg(c, 0))); }
void scriptExistsBody(Call& c) { setReal(c, scriptExists(intArg(c, 0)) ? 1 : 0); }

void scriptGetText(Call& c) {
    ScriptAsset* script = getScript(intArg(c, 0));
    std::string text;
    // Plain source text takes precedence over the stored form. A missing script, or one with
    // neither text, leaves the answer empty.
    if (script && script->sourceText) {
        text = script->sourceText;
    } else if (script && script->storedText && script->storedTextSize > 0) {
        std::string bytes(reinterpret_cast<const char*>(script->storedText), size_t(script->storedTextSize));
        // descrambleBytes works in place, so it is given a copy; the stored bytes stay as they
        // were and the next call can read them again.
        descrambleBytes(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
        // Assigning from c_str ends the text at the first zero byte: six bytes holding "a=1;" and
        // two zeros give four characters.
        text.assign(bytes.c_str());
    }
    setText(c, text.c_str());
}

// Any number of arguments: a function object (object model) or a script index,
// then at most 15 arguments for it.
void scriptExecute(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount, Value* args) {
    // The count includes the script itself, so it must be at least 1 before args[0] may be read.
    // On this failure the result is left alone.
    if (argumentCount < 1) {
        raiseRuntimeError("script_execute needs a script to run", false);
        return;
    }
    // The object pointer and both hooks are tested before isCallableObject is called through its
    // hook. A value that fails any of these tests is treated as a script index below.
    if (ObjectModelMode && args[0].is(ValueKind::Object) && args[0].obj && objectModelHooks.isCallableObject &&
        objectModelHooks.callFunctionObject && objectModelHooks.isCallableObject(args[0].obj)) {
        // self becomes the function's this value, or undefined when there is none; other is not
        // passed on this route.
        Value thisObject = self ? Value::makeObject(self) : Value::make(ValueKind::Undefined);
        Value out = Value::make(ValueKind::Undefined);
        // All the remaining arguments are passed in place from args + 1; the limit of 15 applies
        // only to scripts run by index.
        const CompletionStatus status = objectModelHooks.callFunctionObject(thisObject, out, args[0].obj,
                                                                            argumentCount - 1, args + 1);
        (void)status;  // a throw travels on through the exception state
        // out is handed over by plain assignment, so it now belongs to the result and must not be
        // released here as well.
        result->release();
        *result = out;
        return;
    }
    const int32_t index = getArgInt32(args, 0);
    if (!scriptExists(index)) {
        raiseRuntimeError(("script_execute: there is no script " + std::to_string(index)).c_str(), false);
        return;
    }
    // Extra arguments are dropped silently: with 20 in the call, 19 follow the script and 15 are
    // passed on.
    const int32_t count = std::min(argumentCount - 1, ScriptByIndexArgumentLimit);
    Value row[ScriptByIndexArgumentLimit + 1];
    // Every slot needs a valid kind, because the loop at the end releases the whole row, including
    // slots that no argument filled.
    for (Value& v : row) v.setRaw(ValueKind::Undefined);
    for (int32_t i = 0; i < count; ++i) copyValue(row[i], args[i + 1]);
    // Starts at 0, which is the answer if the script leaves it unwritten.
    Value local = Value::makeReal(0);
    ScriptArgumentRow arguments{count, row};
    // The count is shared state, so it is saved and put back around the call. A script running
    // with 2 arguments that executes another with 5 must see 2 again afterwards.
    const int32_t savedCount = currentArgumentCount;
    currentArgumentCount = count;
    callScript(index, self, other, count, &local, &arguments);
    currentArgumentCount = savedCount;
    // An error that carries text is raised again from here, and its pending flag is cleared first
    // so that it does not count twice. An error without text stays pending.
    if (ScriptErrorState.pending && ScriptErrorState.text && ScriptErrorState.text->text) {
        ScriptErrorState.pending = 0;
        raiseRuntimeError(ScriptErrorState.text->text, false);
    }
    result->release();
    // The result receives a copy, after which the local value and the argument copies are
    // released, so nothing of this call's own is left behind.
    copyValue(*result, local);
    local.release();
    for (Value& v : row) v.release();
}

// ---------------------------------------------------------------- paths

void pathNameBody(Call& c) { setText(c, pathName(intArg(c, 0))); }
void pathExistsBody(Call& c) { setReal(c, pathExists(intArg(c, 0)) ? 1 : 0); }

// A query of one path: its answer, or the no-asset value when missing.
template <auto Query>
void pathQuery(Call& c) {
    // Query is a template argument, so small functions on a Path become table bodies without
    // repeating the lookup or the -1 answer.
    const Path* path = getPath(intArg(c, 0));
    setReal(c, path ? Query(*path, c) : kNoAsset);
}

double pathLength(const Path& p, Call&) { return p.length(); }
// Scales the whole travel time by argument 1: a total of 40 with a factor of 0.5 gives 20.
double pathTime(const Path& p, Call& c) { return double(p.totalTime()) * getArgDouble(c.args, 1); }
double pathKind(const Path& p, Call&) { return p.kind(); }
double pathPrecision(const Path& p, Call&) { return p.precision(); }
double pathNumber(const Path& p, Call&) { return p.pointCount(); }
// The point number is not checked here, so Path::point decides what a number out of range gives.
double pointX(const Path& p, Call& c) { return p.point(intArg(c, 1)).x; }
double pointY(const Path& p, Call& c) { return p.point(intArg(c, 1)).y; }
double pointSpeed(const Path& p, Call& c) { return p.point(intArg(c, 1)).speed; }
double atX(const Path& p, Call& c) { return p.xAt(floatArg(c, 1)); }
double atY(const Path& p, Call& c) { return p.yAt(floatArg(c, 1)); }
double atSpeed(const Path& p, Call& c) { return p.speedAt(floatArg(c, 1)); }

void pathGetClosed(Call& c) {
    const Path* path = getPath(intArg(c, 0));
    // Kept outside pathQuery because a missing path answers 0 here, not -1.
    setReal(c, path && path->isClosed() ? 1 : 0);
}

// An edit of one path; nothing when it is missing.
template <auto Edit>
void pathEdit(Call& c) {
    // No result is written on either branch, and a missing path is not reported.
    if (Path* path = getPath(intArg(c, 0))) Edit(*path, c);
}

void setKind(Path& p, Call& c) { p.setKind(intArg(c, 1)); }
void setClosed(Path& p, Call& c) { p.setClosed(getArgBool(c.args, 1)); }
void setPrecision(Path& p, Call& c) { p.setPrecision(intArg(c, 1)); }
// The point's index is known but the answer stays 0.
void addPoint(Path& p, Call& c) { p.addPoint(floatArg(c, 1), floatArg(c, 2), floatArg(c, 3)); }
// The point number sits in argument 1, so the coordinates and speed are one place later than in
// addPoint.
void insertPoint(Path& p, Call& c) { p.insertPoint(intArg(c, 1), floatArg(c, 2), floatArg(c, 3), floatArg(c, 4)); }
void changePoint(Path& p, Call& c) { p.changePoint(intArg(c, 1), floatArg(c, 2), floatArg(c, 3), floatArg(c, 4)); }
void deletePoint(Path& p, Call& c) { p.deletePoint(intArg(c, 1)); }
void clearPoints(Path& p, Call&) { p.clear(); }
void reversePath(Path& p, Call&) { p.reverse(); }
void mirrorPath(Path& p, Call&) { p.mirror(); }
void flipPath(Path& p, Call&) { p.flip(); }
void rotatePath(Path& p, Call& c) { p.rotate(floatArg(c, 1)); }
void rescalePath(Path& p, Call& c) { p.scale(floatArg(c, 1), floatArg(c, 2)); }
void shiftPath(Path& p, Call& c) { p.shift(floatArg(c, 1), floatArg(c, 2)); }

void pathAdd(Call& c) { setReal(c, addPath()); }

void pathDuplicate(Call& c) {
    const int32_t index = intArg(c, 0);
    // The index is tested before copying; a missing path is reported and no new index is written
    // to the result.
    if (!pathExists(index)) {
        report("path_duplicate: the path does not exist");
        return;
    }
    setReal(c, duplicatePath(index));
}

void pathAssign(Call& c) {
    if (!assignPath(intArg(c, 0), intArg(c, 1))) report("path_assign: the path could not be assigned");
}

void pathAppend(Call& c) {
    Path* target = getPath(intArg(c, 0));
    // append runs on the target, so a missing one ends the call here, after one message for the
    // cause and one for the effect.
    if (!target) {
        report("path_append: the target path does not exist");
        report("path_append: nothing was appended");
        return;
    }
    target->append(getPath(intArg(c, 1)));
}

void pathDelete(Call& c) {
    // The return value of deletePath shows whether it worked, so no separate existence test comes
    // first.
    if (!deletePath(intArg(c, 0))) {
        report("path_delete: the path does not exist");
        setReal(c, 0);
        return;
    }
    setReal(c, 1);
}

// ---------------------------------------------------------------- timelines

void timelineNameBody(Call& c) { setText(c, timelineName(intArg(c, 0))); }
void timelineExistsBody(Call& c) { setReal(c, timelineExists(intArg(c, 0)) ? 1 : 0); }
void timelineAdd(Call& c) { setReal(c, addTimeline()); }

void timelineDelete(Call& c) {
    const int32_t index = intArg(c, 0);
    // A missing timeline is reported, while a deletion that fails after this test only answers 0.
    if (!timelineExists(index)) {
        report("timeline_delete: the timeline does not exist");
        setReal(c, 0);
        return;
    }
    setReal(c, deleteTimeline(index) ? 1 : 0);
}

void timelineMomentClear(Call& c) {
    if (Timeline* t = getTimeline(intArg(c, 0))) t->deleteMoment(intArg(c, 1));
}

void timelineClear(Call& c) {
    if (Timeline* t = getTimeline(intArg(c, 0))) t->clear();
}

void timelineMomentAdd(Call& c) {
    // No argument is read and no moment is made; the debug line names the call to use instead.
    debugOutputStream.print("timeline_moment_add is not supported: moments take scripts (timeline_moment_add_script)\n");
    setReal(c, 0);
}

void timelineMomentAddScript(Call& c) {
    Timeline* t = getTimeline(intArg(c, 0));
    if (!t) return;
    const int32_t step = intArg(c, 1), script = intArg(c, 2);
    // A step that already has a moment gets the new script and not a second moment. Adding script
    // 5 and then script 8 at step 30 inserts once and then calls setMomentScript. The script index
    // is not checked here.
    if (t->findMoment(step) >= 0) {
        t->setMomentScript(step, script);
    } else {
        t->insertScriptMoment(step, script);
    }
}

void timelineSize(Call& c) {
    const Timeline* t = getTimeline(intArg(c, 0));
    // An empty timeline answers 0, so -1 always means that the timeline is missing.
    setReal(c, t ? t->momentCount() : kNoAsset);
}

void timelineMaxMoment(Call& c) {
    const Timeline* t = getTimeline(intArg(c, 0));
    if (!t) {
        setReal(c, kNoAsset);
        return;
    }
    // Reads the last moment, which is the greatest step only while moments are kept in step order:
    // steps 10, 30 and 60 give momentStep(2), so 60. The count test avoids asking for position -1
    // when empty; the 0 given then looks the same as a last moment at step 0.
    setReal(c, t->momentCount() > 0 ? t->momentStep(t->momentCount() - 1) : 0);
}

// script_execute is written out by hand because its body takes the raw argument list and both
// instances, not a Call.
const BuiltinTableRow kScriptRows[] = {
    builtinRow<1, scriptNameBody, "script">("script_name"),
    builtinRow<1, scriptExistsBody, "script">("script_exists"),
    builtinRow<1, scriptNameBody, "script">("script_get_name"),
    builtinRow<1, scriptGetText, "script">("script_get_text"),
    {"script_execute", scriptExecute, -1, 0, "script"},
};

// The wrapped function must match its wrapper: pathQuery needs one that returns a number, while
// pathEdit ignores any return.
const BuiltinTableRow kPathRows[] = {
    builtinRow<1, pathNameBody, "path">("path_name"),
    builtinRow<1, pathExistsBody, "path">("path_exists"),
    builtinRow<1, pathNameBody, "path">("path_get_name"),
    builtinRow<1, pathQuery<pathLength>, "path">("path_get_length"),
    builtinRow<2, pathQuery<pathTime>, "path, factor">("path_get_time"),
    builtinRow<1, pathQuery<pathKind>, "path">("path_get_kind"),
    builtinRow<1, pathGetClosed, "path">("path_get_closed"),
    builtinRow<1, pathQuery<pathPrecision>, "path">("path_get_precision"),
    builtinRow<1, pathQuery<pathNumber>, "path">("path_get_number"),
    builtinRow<2, pathQuery<pointX>, "path, n">("path_get_point_x"),
    builtinRow<2, pathQuery<pointY>, "path, n">("path_get_point_y"),
    builtinRow<2, pathQuery<pointSpeed>, "path, n">("path_get_point_speed"),
    builtinRow<2, pathQuery<atX>, "path, fraction">("path_get_x"),
    builtinRow<2, pathQuery<atY>, "path, fraction">("path_get_y"),
    builtinRow<2, pathQuery<atSpeed>, "path, fraction">("path_get_speed"),
    builtinRow<2, pathEdit<setKind>, "path, kind">("path_set_kind", 1),
    builtinRow<2, pathEdit<setClosed>, "path, closed">("path_set_closed", 1),
    builtinRow<2, pathEdit<setPrecision>, "path, precision">("path_set_precision", 1),
    builtinRow<0, pathAdd>("path_add", 1),
    builtinRow<1, pathDuplicate, "path">("path_duplicate", 1),
    builtinRow<2, pathAssign, "target, source">("path_assign", 1),
    builtinRow<2, pathAppend, "target, source">("path_append", 1),
    builtinRow<1, pathDelete, "path">("path_delete", 1),
    builtinRow<4, pathEdit<addPoint>, "path, x, y, speed">("path_add_point", 1),
    builtinRow<5, pathEdit<insertPoint>, "path, n, x, y, speed">("path_insert_point", 1),
    builtinRow<5, pathEdit<changePoint>, "path, n, x, y, speed">("path_change_point", 1),
    builtinRow<2, pathEdit<deletePoint>, "path, n">("path_delete_point", 1),
    builtinRow<1, pathEdit<clearPoints>, "path">("path_clear_points", 1),
    builtinRow<1, pathEdit<reversePath>, "path">("path_reverse", 1),
    builtinRow<1, pathEdit<mirrorPath>, "path">("path_mirror", 1),
    builtinRow<1, pathEdit<flipPath>, "path">("path_flip", 1),
    builtinRow<2, pathEdit<rotatePath>, "path, degrees">("path_rotate", 1),
    builtinRow<3, pathEdit<rescalePath>, "path, x scale, y scale">("path_rescale", 1),
    builtinRow<3, pathEdit<shiftPath>, "path, dx, dy">("path_shift", 1),
};

// timeline_moment_add keeps its three arguments although its body reads none, so calls written
// with three still match the row.
const BuiltinTableRow kTimelineRows[] = {
    builtinRow<1, timelineNameBody, "timeline">("timeline_name"),
    builtinRow<1, timelineExistsBody, "timeline">("timeline_exists"),
    builtinRow<1, timelineNameBody, "timeline">("timeline_get_name"),
    builtinRow<0, timelineAdd>("timeline_add", 1),
    builtinRow<1, timelineDelete, "timeline">("timeline_delete", 1),
    builtinRow<2, timelineMomentClear, "timeline, step">("timeline_moment_clear", 1),
    builtinRow<1, timelineClear, "timeline">("timeline_clear", 1),
    builtinRow<3, timelineMomentAdd>("timeline_moment_add", 1),
    builtinRow<3, timelineMomentAddScript, "timeline, step, script">("timeline_moment_add_script", 1),
    builtinRow<1, timelineSize, "timeline">("timeline_size", 1),
    builtinRow<1, timelineMaxMoment, "timeline">("timeline_max_moment", 1),
};

}  // namespace

void registerScriptPathTimelineBuiltins() {
    // The three tables go in whole, with no layer mode filter like the one on the object and room
    // rows.
    registerBuiltinTable(kScriptRows);
    registerBuiltinTable(kPathRows);
    registerBuiltinTable(kTimelineRows);
}
