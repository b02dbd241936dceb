// Whole programs with functions, closures, calls, construction and exceptions:
// each case written as JS and as game code, run by Node and by playform-vm
// on a data file the builder made, and the two outcomes compared. A closure
// that outlives its maker across a collection runs in this process, so that
// AddressSanitizer sees any read of freed locals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/game_data.h"
#include "data/script_chunk.h"
#include "tests/support/script_vs_node.h"
#include "tests/vm/error_capture.h"
#include "tools/runtime_load.h"
#include "vm/garbage_collector.h"
#include "vm/loop/interpreter.h"
#include "vm/object_hooks.h"
#include "vm/script_object.h"
#include "vm/script_table.h"
#include "vm/value.h"
#include "vm/variables.h"
#include "world/rooms/room.h"

using script_vs_node::Outcome;
using script_vs_node::ScriptCase;

namespace {

// The game-code pieces every case repeats.
std::string tryPush(const std::string& catchLabel, const std::string& finallyLabel) {
    // Builds the operand for one block: a label becomes the offset of that label, and an empty
    // string becomes -1, the mark for a block that does not exist. tryPush("main_catch", "")
    // therefore pushes -1 for finally and then @main_catch for catch.
    auto offset = [](const std::string& label) {
        // Both forms end in conv.i.v because the helper takes its arguments from the stack as
        // variants. A plain integer left there would not match the .v operands that the call and
        // the popz.v after it work with.
        return label.empty() ? std::string("    push.i -1\n    conv.i.v\n") : "    push.i @" + label + "\n    conv.i.v\n";
    };
    // Argument 0 (the catch offset) is pushed last.
    return offset(finallyLabel) + offset(catchLabel) + "    call.i compiler_helper_try_push(2)\n    popz.v\n";
}
// Takes the innermost handler off again. The popz.v drops only the result of the helper call, so a
// value pushed earlier stays on the stack. The getter case relies on this: it reads o.x, runs
// TryPop and then returns the value that was read.
const std::string TryPop = "    call.i compiler_helper_try_pop(0)\n    popz.v\n";
// Opens a catch block and has to come straight after the catch label, where the thrown value is on
// top of the stack. The value goes into the local first, then the pending exception is cleared.
// Each case that uses this lists the local among its local names.
const std::string CatchInto(const std::string& local) {
    // Entering the catch block leaves the handler in place, so it is popped here. The path without
    // an exception has its own TryPop before it returns. Each path must pop exactly once, or a
    // later throw would meet the wrong handler.
    return "    pop.v.v local." + local + "\n    call.i compiler_helper_clear_exception(0)\n    popz.v\n" + TryPop;
}
// Pushes a function value for the entry at this position, counted from 0, in the case's function
// list. With {"main", "maker", "counter"}, makeFunction(2) pushes 100002 and gives counter.
// Reordering that list, or putting a function in front, means changing each index used in the game
// code.
std::string makeFunction(int index) {
    return "    push.i " + std::to_string(100000 + index) + "\n    conv.i.v\n    call.i compiler_helper_make_function(1)\n";
}
// Pushes a text as a variant. The text is pasted between the quotes unchanged, so it must not
// contain a quote itself. An empty text is fine and serves as a plain return value in functions
// whose result does not matter.
std::string text(const std::string& s) { return "    push.s \"" + s + "\"\n    conv.s.v\n"; }

// The fields of a case are its name, the JS source, the game code, the function list, and then
// three lists of names separated by spaces: locals, properties and globals. The locals of all
// functions share one list, which also contains arguments. An entry such as "g args 2" gives the
// number of declared parameters. A function's place in the list is what makeFunction refers to,
// and its name is also its label in the game code.
const std::vector<ScriptCase>& cases() {
    // Operands are pushed last to first: the array [3, 1, 2] is pushed as 2, 1, 3, and an object
    // literal takes each value before its key. A call pushes the arguments, then the this object,
    // then the function, and the number after callw.v counts the arguments alone. For f.call(), f
    // is pushed twice, once as this and once to read the member call from it. Where the JS passes
    // null to apply, the game code pushes the global object.
    static const std::vector<ScriptCase> table = {
        {"two counters from one closure maker",
         "function maker() { var count = 0; return function () { count = count + 1; return count; }; }\n"
         "function main() { var a = maker(), b = maker(); a(); a(); return b() * 100 + a(); }\n",
         "main:\n    call.i maker(0)\n    pop.v.v local.a\n    call.i maker(0)\n    pop.v.v local.b\n"
         "    call.i compiler_helper_global(0)\n    push.v local.a\n    callw.v 0\n    popz.v\n"
         "    call.i compiler_helper_global(0)\n    push.v local.a\n    callw.v 0\n    popz.v\n"
         "    call.i compiler_helper_global(0)\n    push.v local.b\n    callw.v 0\n    pushi.e 100\n    mul.i.v\n"
         "    call.i compiler_helper_global(0)\n    push.v local.a\n    callw.v 0\n    add.v.v\n    ret.v\n"
         "maker:\n    pushi.e 0\n    conv.i.v\n    pop.v.v local.count\n" + makeFunction(2) + "    ret.v\n"
         "counter:\n    push.v -12.count\n    pushi.e 1\n    add.i.v\n    pop.v.v -12.count\n    push.v -12.count\n    ret.v\n",
         {"main", "maker", "counter"}, "arguments a b count"},

        {"a throw two frames and a native call deep is caught by the caller",
         "function thrower() { throw 'boom'; }\n"
         "function middle() { return thrower.call(); }\n"
         "function main() { try { middle(); return 'not caught'; } catch (e) { return 'caught ' + e; } }\n",
         "main:\n" + tryPush("main_catch", "") + "    call.i middle(0)\n    popz.v\n" + TryPop + text("not caught") +
             "    ret.v\nmain_catch:\n" + CatchInto("e") + text("caught ") + "    push.v local.e\n    add.v.v\n    ret.v\n"
             "middle:\n" + makeFunction(2) + "    pop.v.v local.f\n"
             "    push.v local.f\n    push.v local.f\n    push.v -9.call\n    callw.v 0\n    ret.v\n"
             "thrower:\n" + text("boom") + "    call.i compiler_helper_throw(1)\n    popz.v\n" + text("not reached") +
             "    ret.v\n",
         {"main", "middle", "thrower"}, "arguments e f", "call"},

        {"a finally block runs, then the rethrow reaches the outer handler",
         "var log = '';\n"
         "function inner() { try { throw 'x'; } finally { log = log + 'f'; } }\n"
         "function main() { try { inner(); return 'no'; } catch (e) { return log + e; } }\n",
         "main:\n" + text("") + "    pop.v.v global.log\n" + tryPush("main_catch", "") +
             "    call.i inner(0)\n    popz.v\n" + TryPop + text("no") +
             "    ret.v\nmain_catch:\n" + CatchInto("e") + "    push.v global.log\n    push.v local.e\n    add.v.v\n    ret.v\n"
             "inner:\n" + tryPush("", "inner_finally") + text("x") + "    call.i compiler_helper_throw(1)\n    popz.v\n" +
             // The path without an exception reaches the finally block with a value in its place.
             text("") + "inner_finally:\n    popz.v\n" + TryPop + "    push.v global.log\n" + text("f") +
             "    add.v.v\n    pop.v.v global.log\n    call.i compiler_helper_rethrow_pending(0)\n    popz.v\n" +
             text("done") + "    ret.v\n",
         {"main", "inner"}, "arguments e", "", "log"},

        {"an exception nothing catches ends the run with its text",
         "function main() { throw new TypeError('bad'); }\n",
         "main:\n" + text("bad") + "    call.i compiler_helper_global(0)\n    push.v -9.TypeError\n"
             "    call.i compiler_helper_new(2)\n    call.i compiler_helper_throw(1)\n    ret.v\n",
         {"main"}, "arguments", "TypeError"},

        {"new and instanceof",
         "function F(v) { this.v = v; }\n"
         "function main() { var o = new F('seven'); return (o instanceof F ? 'yes ' : 'no ') + o.v; }\n",
         "main:\n" + text("seven") + makeFunction(1) + "    pop.v.v local.F\n    push.v local.F\n"
             "    call.i compiler_helper_new(2)\n    pop.v.v local.o\n    push.v local.o\n    push.v local.F\n"
             "    call.i compiler_helper_instanceof(2)\n    conv.v.b\n    bf main_no\n" + text("yes ") +
             "    b main_join\nmain_no:\n" + text("no ") + "main_join:\n    push.v local.o\n    push.v -9.v\n    add.v.v\n    ret.v\n"
             "F:\n    pushbltn.v builtin.argument0\n    call.i compiler_helper_self(0)\n    pop.v.v -9.v\n" + text("") +
             "    ret.v\n",
         {"main", "F args 1"}, "arguments F o", "v"},

        {"call without a this argument runs with the global object",
         "globalThis.tag = 'G';\nfunction f() { return this.tag; }\nfunction main() { return f.call(); }\n",
         "main:\n" + text("G") + "    call.i compiler_helper_global(0)\n    pop.v.v -9.tag\n" + makeFunction(1) +
             "    pop.v.v local.f\n    push.v local.f\n    push.v local.f\n    push.v -9.call\n    callw.v 0\n    ret.v\n"
             "f:\n    call.i compiler_helper_self(0)\n    push.v -9.tag\n    ret.v\n",
         {"main", "f"}, "arguments f", "tag call"},

        {"call with an object runs with that object",
         "function f() { return this.tag; }\nfunction main() { return f.call({tag: 'O'}); }\n",
         "main:\n" + makeFunction(1) + "    pop.v.v local.f\n" + text("O") + text("tag") +
             "    call.i compiler_helper_object_literal(2)\n    push.v local.f\n    push.v local.f\n    push.v -9.call\n"
             "    callw.v 1\n    ret.v\n"
             "f:\n    call.i compiler_helper_self(0)\n    push.v -9.tag\n    ret.v\n",
         {"main", "f"}, "arguments f", "tag call"},

        {"apply passes the elements of its list",
         "function g(a, b) { return arguments.length * 10 + b; }\n"
         "function main() { return g.apply(null, [1, 2]); }\n",
         "main:\n" + makeFunction(1) + "    pop.v.v local.f\n    pushi.e 2\n    conv.i.v\n    pushi.e 1\n    conv.i.v\n"
             "    call.i compiler_helper_array_literal(2)\n    call.i compiler_helper_global(0)\n"
             "    push.v local.f\n    push.v local.f\n    push.v -9.apply\n    callw.v 2\n    ret.v\n"
             "g:\n    push.v local.arguments\n    push.v -9.length\n    pushi.e 10\n    mul.i.v\n"
             "    pushbltn.v builtin.argument1\n    add.v.v\n    ret.v\n",
         {"main", "g args 2"}, "arguments f", "apply length"},

        {"apply with a list that is no object throws a TypeError",
         "function g() { return 'ran'; }\n"
         "function main() { try { return g.apply(null, 7); } catch (e) { return e.name; } }\n",
         "main:\n" + makeFunction(1) + "    pop.v.v local.f\n" + tryPush("main_catch", "") +
             "    pushi.e 7\n    conv.i.v\n    call.i compiler_helper_global(0)\n"
             "    push.v local.f\n    push.v local.f\n    push.v -9.apply\n    callw.v 2\n    popz.v\n" + TryPop + text("ran") +
             "    ret.v\nmain_catch:\n" + CatchInto("e") + "    push.v local.e\n    push.v -9.name\n    ret.v\n"
             "g:\n" + text("ran") + "    ret.v\n",
         {"main", "g"}, "arguments f e", "apply name"},

        {"the arguments object counts the arguments passed",
         "function h(a, b, c) { return arguments.length; }\nfunction main() { return h('x'); }\n",
         "main:\n" + makeFunction(1) + "    pop.v.v local.f\n" + text("x") +
             "    call.i compiler_helper_global(0)\n    push.v local.f\n    callw.v 1\n    ret.v\n"
             "h:\n    push.v local.arguments\n    push.v -9.length\n    ret.v\n",
         {"main", "h args 3"}, "arguments f", "length"},

        {"the arguments object's elements without an argument are undefined",
         "function h(a, b, c) { return typeof arguments[2] + ':' + arguments[0]; }\nfunction main() { return h('x'); }\n",
         "main:\n" + makeFunction(1) + "    pop.v.v local.f\n" + text("x") +
             "    call.i compiler_helper_global(0)\n    push.v local.f\n    callw.v 1\n    ret.v\n"
             "h:\n" + text("2") + "    push.v local.arguments\n    push.v -10.#0\n    call.i compiler_helper_typeof(1)\n" +
             text(":") + "    add.v.v\n" + text("0") + "    push.v local.arguments\n    push.v -10.#0\n    add.v.v\n    ret.v\n",
         {"main", "h args 3"}, "arguments f", ""},

        {"typeof of a function, an object, a text and a number",
         "function f() {}\nfunction main() { return typeof f + ' ' + typeof {} + ' ' + typeof 'a' + ' ' + typeof 1.5; }\n",
         "main:\n" + makeFunction(1) + "    call.i compiler_helper_typeof(1)\n" + text(" ") + "    add.v.v\n"
             "    call.i compiler_helper_object_literal(0)\n    call.i compiler_helper_typeof(1)\n    add.v.v\n" + text(" ") +
             "    add.v.v\n" + text("a") + "    call.i compiler_helper_typeof(1)\n    add.v.v\n" + text(" ") +
             "    add.v.v\n    push.d 1.5\n    conv.d.v\n    call.i compiler_helper_typeof(1)\n    add.v.v\n    ret.v\n"
             "f:\n" + text("") + "    ret.v\n",
         {"main", "f"}, "arguments"},

        {"a getter that reads itself ends in a RangeError that the caller catches",
         "function main() {\n  var o = { get x() { return this.x; } };\n"
         "  try { return o.x; } catch (e) { return e.name; }\n}\n",
         "main:\n" + makeFunction(1) + "    pushi.e 0\n    conv.i.v\n    call.i compiler_helper_accessor(2)\n" + text("x") +
             "    call.i compiler_helper_object_literal(2)\n    pop.v.v local.o\n" + tryPush("main_catch", "") +
             "    push.v local.o\n    push.v -9.x\n" + TryPop + "    ret.v\nmain_catch:\n" + CatchInto("e") +
             "    push.v local.e\n    push.v -9.name\n    ret.v\n"
             "getter:\n    call.i compiler_helper_self(0)\n    push.v -9.x\n    ret.v\n",
         {"main", "getter"}, "arguments o e", "x name"},

        {"a comparator that throws stops the sort; the catch sees the array unchanged",
         "function cmp(a, b) { throw 'stop'; }\n"
         "function main() { var a = [3, 1, 2]; try { a.sort(cmp); return 'no'; }"
         " catch (e) { return 'caught ' + e + ' ' + a.join(); } }\n",
         "main:\n    pushi.e 2\n    conv.i.v\n    pushi.e 1\n    conv.i.v\n    pushi.e 3\n    conv.i.v\n"
         "    call.i compiler_helper_array_literal(3)\n    pop.v.v local.a\n" + tryPush("main_catch", "") +
             makeFunction(1) + "    push.v local.a\n    push.v local.a\n    push.v -9.sort\n    callw.v 1\n    popz.v\n" +
             TryPop + text("no") + "    ret.v\nmain_catch:\n" + CatchInto("e") + text("caught ") +
             "    push.v local.e\n    add.v.v\n" + text(" ") + "    add.v.v\n"
             "    push.v local.a\n    push.v local.a\n    push.v -9.join\n    callw.v 0\n    add.v.v\n    ret.v\n"
             "cmp:\n" + text("stop") + "    call.i compiler_helper_throw(1)\n    popz.v\n" + text("x") + "    ret.v\n",
         {"main", "cmp args 2"}, "arguments a e", "sort join"},

        {"a forEach callback that pops and then throws ends the walk",
         "function cb(x, i, arr) { arr.pop(); throw 'at ' + x; }\n"
         "function main() { var a = ['p', 'q', 'r', 's']; try { a.forEach(cb); return 'no'; }"
         " catch (e) { return e + ' ' + a.join(); } }\n",
         "main:\n" + text("s") + text("r") + text("q") + text("p") +
             "    call.i compiler_helper_array_literal(4)\n    pop.v.v local.a\n" +
             tryPush("main_catch", "") + makeFunction(1) +
             "    push.v local.a\n    push.v local.a\n    push.v -9.forEach\n    callw.v 1\n    popz.v\n" + TryPop +
             text("no") + "    ret.v\nmain_catch:\n" + CatchInto("e") + "    push.v local.e\n" + text(" ") +
             "    add.v.v\n    push.v local.a\n    push.v local.a\n    push.v -9.join\n    callw.v 0\n"
             "    add.v.v\n    ret.v\n"
             "cb:\n    pushbltn.v builtin.argument2\n    pushbltn.v builtin.argument2\n    push.v -9.pop\n"
             "    callw.v 0\n    popz.v\n" + text("at ") + "    pushbltn.v builtin.argument0\n    add.v.v\n"
             "    call.i compiler_helper_throw(1)\n    popz.v\n" + text("x") + "    ret.v\n",
         {"main", "cb args 3"}, "arguments a e", "forEach pop join"},
    };
    // The table is built on the first call and lives until the program ends, so the returned
    // reference stays valid. Since that first call comes from a running test, TryPop, which many
    // entries are joined from, has been constructed by then.
    return table;
}

}  // namespace

// Node's outcome is the expected value, so a case holds no result of its own. The checks are
// EXPECT ones, so a case that disagrees is reported and the cases after it still run.
TEST(ScriptPrograms, PlayformAgreesWithNode) {
    // Some results worked through. Two counters: a() runs twice, b() gives 1 and a() then gives 3,
    // so 1 * 100 + 3 = 103; a count shared by both closures would give 3 * 100 + 4 = 304. Finally
    // and rethrow: log is "f" when "x" arrives, giving "fx". Apply: two arguments and b = 2 give
    // 22. The forEach case: the callback pops "s" and throws at the first element, giving "at p
    // p,q,r".
    for (const ScriptCase& c : cases()) {
        // Adds the case's name to each failure below, since all cases fail at the same source
        // lines.
        SCOPED_TRACE(c.name);
        const Outcome node = script_vs_node::runNode(c);
        const Outcome playform = script_vs_node::runPlayform(c);
        // The case is picked by words in its name, so renaming it without "nothing catches" would
        // silently skip the count of reports. The comparison of outcomes at the end of the loop
        // would still run.
        if (c.name.find("nothing catches") != std::string::npos) {
            // One fatal error, carrying the thrown error's text.
            size_t reports = 0;
            // Each search starts one character after the previous match, so the loop moves on and
            // counts every occurrence in the log.
            for (size_t at = playform.log.find("unhandled exception"); at != std::string::npos;
                 at = playform.log.find("unhandled exception", at + 1))
                ++reports;
            // Zero would mean that the exception ended the run without this report, and two or
            // more that one throw was reported repeatedly. The comparison of outcomes does not
            // count reports, so this needs its own check.
            EXPECT_EQ(reports, 1u) << playform.log;
        }
        // A mismatch prints the full game text of the case, which is the input needed to run it
        // again by hand.
        EXPECT_EQ(playform, node) << script_vs_node::renderGameText(c);
    }
}

// Kept deliberately: new gives the new object even when the function returns
// another object (ECMAScript 5 gives the returned object).
TEST(ScriptPrograms, NewGivesTheNewObjectWhateverTheFunctionReturns) {
    // The count given to compiler_helper_new includes the function itself: 1 here for G without
    // arguments, against 2 in the table for F with one argument. G sets a to "mine" on its own
    // object and then returns a literal whose a is "other", so the a that main reads shows which
    // object new gave.
    const ScriptCase c{"new of a function that returns another object",
                       "function G() { this.a = 'mine'; return {a: 'other'}; }\n"
                       "function main() { return new G().a; }\n",
                       "main:\n" + makeFunction(1) + "    call.i compiler_helper_new(1)\n    push.v -9.a\n    ret.v\n"
                       "G:\n" + text("mine") + "    call.i compiler_helper_self(0)\n    pop.v.v -9.a\n" + text("other") +
                           text("a") + "    call.i compiler_helper_object_literal(2)\n    ret.v\n",
                       {"main", "G"}, "arguments", "a"};
    // Each side is checked against its own text because the two differ on purpose. For the same
    // reason this case cannot move into the table, where differing outcomes are a failure.
    EXPECT_EQ(script_vs_node::runNode(c).text, "other");
    EXPECT_EQ(script_vs_node::runPlayform(c).text, "mine");
}

// Runaway getter recursion that nothing catches: one clear error naming the
// RangeError, and no crash.
TEST(ScriptPrograms, UncaughtRunawayGetterRecursionIsOneRangeError) {
    // The getter reads x from its own object, which calls the getter again with no end condition.
    // Unlike the similar case in the table, main has no try block, so the RangeError has to leave
    // the script and end the run.
    const ScriptCase c{"uncaught getter recursion",
                       "function main() { var o = { get x() { return this.x; } }; return o.x; }\n",
                       "main:\n" + makeFunction(1) + "    pushi.e 0\n    conv.i.v\n    call.i compiler_helper_accessor(2)\n" +
                           text("x") + "    call.i compiler_helper_object_literal(2)\n    push.v -9.x\n    ret.v\n"
                           "getter:\n    call.i compiler_helper_self(0)\n    push.v -9.x\n    ret.v\n",
                       {"main", "getter"}, "arguments", "x"};
    // The two outcomes are not compared as a whole, because the wording after the error's name is
    // each engine's own. Only the uncaught flag and the start of the text have to agree.
    const Outcome node = script_vs_node::runNode(c);
    const Outcome playform = script_vs_node::runPlayform(c);
    EXPECT_TRUE(node.uncaught);
    // With a start position of 0, rfind can match only at the very beginning, so this tests that
    // the text starts with "RangeError". The name appearing later in the message would not pass.
    EXPECT_EQ(node.text.rfind("RangeError", 0), 0u) << node.text;
    EXPECT_TRUE(playform.uncaught) << playform.log;
    EXPECT_EQ(playform.text.rfind("RangeError", 0), 0u) << playform.log;
}

// A closure made two calls deep outlives both makers: after a full collection
// it still reads the locals of both (the collector follows scope links). Run
// in this process so that AddressSanitizer sees a read of freed locals.
TEST(ScriptPrograms, AClosureOutlivesItsMakersAcrossACollection) {
    // The game code has no main, while the JS keeps one for Node. The test calls make and use
    // itself, so that a collection can run between them. When make has returned, the global keep
    // is what still leads to inner. Through -12, inner reaches count in middle's locals and base
    // in outer's, one and two scope links away.
    const ScriptCase c{
        "a closure across a collection",
        "var keep;\n"
        "function outer() { var base = 10; return function () { var count = 0;\n"
        "  return function () { count = count + 1; return base + count; }; }; }\n"
        "function make() { keep = outer()(); return 0; }\n"
        "function use() { keep(); return keep(); }\n"
        "function main() { make(); return use(); }\n",
        // make also drops an object, which the collection must free.
        "make:\n    call.i compiler_helper_object_literal(0)\n    popz.v\n    call.i outer(0)\n    pop.v.v local.m\n    call.i compiler_helper_global(0)\n    push.v local.m\n"
        "    callw.v 0\n    pop.v.v global.keep\n    pushi.e 0\n    conv.i.v\n    ret.v\n"
        "use:\n    call.i compiler_helper_global(0)\n    push.v global.keep\n    callw.v 0\n    popz.v\n"
        "    call.i compiler_helper_global(0)\n    push.v global.keep\n    callw.v 0\n    ret.v\n"
        "outer:\n    pushi.e 10\n    conv.i.v\n    pop.v.v local.base\n" + makeFunction(3) + "    ret.v\n"
        // middle drops its arguments object, so only the scope link leads from its locals to outer's.
        "middle:\n    pushi.e 0\n    conv.i.v\n    pop.v.v local.arguments\n    pushi.e 0\n    conv.i.v\n"
        "    pop.v.v local.count\n" + makeFunction(4) + "    ret.v\n"
        "inner:\n    push.v -12.count\n    pushi.e 1\n    add.i.v\n    pop.v.v -12.count\n"
        "    push.v -12.base\n    push.v -12.count\n    add.v.v\n    ret.v\n",
        {"make", "use", "outer", "middle", "inner"}, "arguments m base count", "", "keep"};
    // Confirms the expected number on the JS side: the first keep() gives 10 + 1 = 11, which is
    // dropped, and the second gives 10 + 2 = 12. The same 12 is required of the game code further
    // down.
    EXPECT_EQ(script_vs_node::runNode(c).text, "12");

    // From here the case goes through the whole chain inside this process: game text to
    // description, description to data file, data file to loaded game. The steps use ASSERT
    // because each one works on the result of the one before it.
    GameDescription game;
    std::string error;
    ASSERT_TRUE(parseGameText(script_vs_node::renderGameText(c), game, error)) << error;
    GameFiles files = buildGameFiles(game);
    ASSERT_TRUE(files.error.empty()) << files.error;
    // Created before the load and in scope until the test ends, so the check on exit codes at the
    // end covers loading, both script calls and the collection.
    ErrorCapture capture(true);
    consoleEchoOff = true;
    // Set ahead of the load, because the game code calls its compiler_helper functions by name and
    // they have to be known when the scripts are bound.
    loaderHooks.registerAllBuiltins = registerRunnerBuiltins;
    ASSERT_TRUE(loadGameDataLikeTheRuntime(files.dataFile, "closures.data", error)) << error;
    // The interpreter and the collector's roots are installed before anything runs. The roots
    // matter for the collection below: the closure is held by a global variable, and a collector
    // that did not start from there would count it as garbage.
    installInterpreter();
    installCollectorRoots();
    ASSERT_TRUE(bindScriptsAfterLoad());
    // The closures and objects of this case need the mode to be 1 by now. Stopping here gives a
    // clearer failure than wrong values from the calls below.
    ASSERT_EQ(ObjectModelMode, 1);

    // Calls a script by name with no arguments, passing the global object for both object
    // parameters, and returns its numeric result.
    auto run = [](const char* name) {
        // The starting value 0 is also what make is expected to return, so the number alone could
        // not show that make failed to run. The EXPECT_TRUE on callScript covers that.
        Value result = Value::makeReal(0);
        EXPECT_TRUE(callScript(findScriptByName(name), GlobalObject, GlobalObject, 0, &result, nullptr));
        // The number is copied out before release, since the result is given up there. A result of
        // another kind becomes -1, which matches neither of the expected values, 0 and 12.
        const double value = result.is(ValueKind::Real) ? result.real : -1;
        result.release();
        return value;
    };
    // Must run before the first count, so that both the object that make drops and the closure in
    // keep are in the table when the collection starts.
    EXPECT_EQ(run("make"), 0);
    // Counts the slots in use: each comparison adds 1 for a slot that holds an object and 0 for an
    // empty one.
    size_t before = 0, after = 0;
    for (size_t i = 0; i < ScriptObjectTable.capacity(); ++i) before += ScriptObjectTable.objects[i] != nullptr;
    (void)collectGarbage(nullptr);
    // The capacity is read again instead of being kept from the first loop, so the count covers
    // the table as it is after the collection.
    for (size_t i = 0; i < ScriptObjectTable.capacity(); ++i) after += ScriptObjectTable.objects[i] != nullptr;
    // Shows that the collection really freed something; otherwise the call to use below would
    // prove nothing about surviving one. Only a drop is required, not an exact number, because
    // other objects left over from the calls may go as well.
    EXPECT_LT(after, before);  // the dropped object went
    // Needs both enclosing scopes intact: base = 10 from outer, and count from middle, which has
    // to keep its increase from the first call to reach 2 in the second.
    EXPECT_EQ(run("use"), 12);
    // A script error during the calls would show up here even if the returned numbers happened to
    // be right. The last report is printed to explain it.
    EXPECT_TRUE(ErrorCapture::exitCodes().empty()) << ErrorCapture::lastReport();
    releaseLoadedGame();
    // This global outlives the test, so it is put back for tests that run later in the same
    // process. That happens after the release, so the game is taken down in the mode it ran in.
    ObjectModelMode = 0;
}
