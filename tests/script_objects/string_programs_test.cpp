// String methods reached from game code, run by playform-vm and compared with
// Node: a method on a primitive text and on a String object, length, an index
// read, and the names a for-in over a String object lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/script_vs_node.h"

using script_vs_node::Outcome;
using script_vs_node::ScriptCase;

namespace {

std::string text(const std::string& s) { return "    push.s \"" + s + "\"\n    conv.s.v\n"; }
std::string number(int n) { return "    pushi.e " + std::to_string(n) + "\n    conv.i.v\n"; }
// local.s.method(arguments already pushed, last first)
std::string callOn(const std::string& local, const std::string& method, int argumentCount) {
    // The local is pushed twice on purpose: the member read uses up the upper copy and leaves the
    // method in its place, and the lower copy stays as the receiver for callw.v. For slice(5, 7)
    // the stack is then 7, 5, s, slice, and the count 2 covers only the arguments.
    return "    push.v local." + local + "\n    push.v local." + local + "\n    push.v -9." + method +
           "\n    callw.v " + std::to_string(argumentCount) + "\n";
}
std::string newString(const std::string& s) {
    // The one argument goes first, then the global object is pushed and replaced by its String
    // member. The 2 passed to compiler_helper_new counts the constructor as well as the text.
    return text(s) + "    call.i compiler_helper_global(0)\n    push.v -9.String\n    call.i compiler_helper_new(2)\n";
}

// Each row states one program twice, as JavaScript and as game code, so an edit to one must be
// carried over to the other. The last two strings list the locals, after arguments, and the member
// names that the game code uses; a new local or member has to be added there too.
const std::vector<ScriptCase>& cases() {
    // By the JavaScript rules, the emoji takes two code units, so slice(5, 7) cuts out exactly
    // that character and the text after the first row's h has index 1. The length row gives 3, the
    // String object row 1078 + 3 = 1081, the index row "bcundefined", and the for-in row
    // "0,1,2,3,extra,". In the last row the script replaces search with a function that throws,
    // because Node's own would succeed and return 'no'.
    static const std::vector<ScriptCase> table = {
        {"a method on a primitive text counts code units",
         "function main() { var s = 'h\u00e9llo\U0001F600!'; return s.charAt(1) + s.slice(5, 7) + s.toUpperCase(); }\n",
         "main:\n" + text("h\u00e9llo\U0001F600!") + "    pop.v.v local.s\n" + number(1) + callOn("s", "charAt", 1) +
             number(7) + number(5) + callOn("s", "slice", 2) + "    add.v.v\n" + callOn("s", "toUpperCase", 0) +
             "    add.v.v\n    ret.v\n",
         {"main"}, "arguments s", "charAt slice toUpperCase"},

        {"the length of a primitive text",
         "function main() { var s = '\u0436\U0001F600'; return s.length; }\n",
         "main:\n" + text("\u0436\U0001F600") + "    pop.v.v local.s\n    push.v local.s\n    push.v -9.length\n    ret.v\n",
         {"main"}, "arguments s", "length"},

        {"a method on a String object",
         "function main() { var o = new String('ab\u0436'); return o.charCodeAt(2) + o.length; }\n",
         "main:\n" + newString("ab\u0436") + "    pop.v.v local.o\n" + number(2) + callOn("o", "charCodeAt", 1) +
             "    push.v local.o\n    push.v -9.length\n    add.v.v\n    ret.v\n",
         {"main"}, "arguments o", "charCodeAt length String"},

        {"index reads of a String object and of a primitive text",
         "function main() { var o = new String('ab'); var s = 'cd'; return o[1] + s[0] + typeof o[2]; }\n",
         "main:\n" + newString("ab") + "    pop.v.v local.o\n" + text("cd") + "    pop.v.v local.s\n" + number(1) +
             "    push.v local.o\n    push.v -10.#0\n" + number(0) + "    push.v local.s\n    push.v -10.#0\n    add.v.v\n" +
             number(2) + "    push.v local.o\n    push.v -10.#0\n    call.i compiler_helper_typeof(1)\n    add.v.v\n    ret.v\n",
         {"main"}, "arguments o s", "String"},

        {"for-in over a String object lists every code unit's index",
         "function main() { var o = new String('a\U0001F600b'); o.extra = 1; var r = '';"
         " for (var k in o) r = r + k + ','; return r; }\n",
         "main:\n" + newString("a\U0001F600b") + "    pop.v.v local.o\n" + number(1) +
             "    push.v local.o\n    pop.v.v -9.extra\n" + text("") + "    pop.v.v local.r\n" +
             "    push.v local.o\n    call.i compiler_helper_for_in_start(1)\n    pop.v.v local.e\n"
             "loop:\n    push.v local.e\n    call.i compiler_helper_for_in_next(1)\n    pop.v.v local.k\n"
             "    push.v local.k\n    call.i compiler_helper_typeof(1)\n" + text("string") + "    cmp.v.v eq\n    bf done\n"
             "    push.v local.r\n    push.v local.k\n    add.v.v\n" + text(",") + "    add.v.v\n    pop.v.v local.r\n"
             "    b loop\ndone:\n    push.v local.e\n    call.i compiler_helper_for_in_end(1)\n    popz.v\n"
             "    push.v local.r\n    ret.v\n",
         {"main"}, "arguments o r e k", "extra String"},

        {"a method that is not available throws ReferenceError",
         "function main() { try { 'abc'.search('b'); return 'no'; } catch (e) { return e.name; } }\n"
         "String.prototype.search = function () { throw new ReferenceError('x'); };\n",
         "main:\n    push.i @main_catch\n    conv.i.v\n    push.i -1\n    conv.i.v\n"
         "    call.i compiler_helper_try_push(2)\n    popz.v\n" + text("abc") + "    pop.v.v local.s\n" + text("b") +
             callOn("s", "search", 1) + "    popz.v\n    call.i compiler_helper_try_pop(0)\n    popz.v\n" + text("no") +
             "    ret.v\nmain_catch:\n    pop.v.v local.e\n    call.i compiler_helper_clear_exception(0)\n    popz.v\n"
             "    call.i compiler_helper_try_pop(0)\n    popz.v\n    push.v local.e\n    push.v -9.name\n    ret.v\n",
         {"main"}, "arguments s e", "search name"},
    };
    return table;
}

}  // namespace

TEST(StringPrograms, PlayformAgreesWithNode) {
    for (const ScriptCase& c : cases()) {
        // Puts the row's name on a failure raised anywhere in this pass, including inside the two
        // run helpers.
        SCOPED_TRACE(c.name);
        const Outcome node = script_vs_node::runNode(c);
        const Outcome playform = script_vs_node::runPlayform(c);
        // Node's outcome is the expected side, so the table holds no results of its own. EXPECT
        // lets the remaining rows run after a mismatch.
        EXPECT_EQ(playform, node) << script_vs_node::renderGameText(c) << "\n" << playform.log;
    }
}
