// Number, Math and Date reached from game code through the standard objects,
// run by playform-vm and compared with Node: a method on a primitive number,
// Math called through the global object, and a Date's ISO text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/script_vs_node.h"

using script_vs_node::Outcome;
using script_vs_node::ScriptCase;

namespace {

// The integer is converted to a variable straight after the push because callw.v, mul.v.v and
// add.v.v work on variable operands.
std::string number(int n) { return "    pushi.e " + std::to_string(n) + "\n    conv.i.v\n"; }
// global.name.method(arguments already pushed, last first)
std::string callGlobal(const std::string& name, const std::string& method, int argumentCount) {
    // The object is parked in local.t and pushed twice: the -9 member read consumes one copy, and
    // the other stays under the method as the receiver for callw.v. Each use overwrites local.t,
    // so a case calling this needs t among its locals.
    return "    call.i compiler_helper_global(0)\n    push.v -9." + name + "\n    pop.v.v local.t\n"
           "    push.v local.t\n    push.v local.t\n    push.v -9." + method + "\n    callw.v " +
           std::to_string(argumentCount) + "\n";
}

const std::vector<ScriptCase>& cases() {
    // Built on the first call and kept until exit, so the returned reference stays valid. Worked
    // results: 255 gives "ff" followed by "255.00"; the Math case gives 7 * 10 + 2 = 72; month 1
    // is February, so Date.UTC gives noon on 29 February 2016, 1456747200000 ms.
    static const std::vector<ScriptCase> table = {
        {"a Number method on a primitive number",
         "function main() { var n = 255; return n.toString(16) + n.toFixed(2); }\n",
         "main:\n" + number(255) + "    pop.v.v local.n\n" + number(16) +
             "    push.v local.n\n    push.v local.n\n    push.v -9.toString\n    callw.v 1\n" + number(2) +
             "    push.v local.n\n    push.v local.n\n    push.v -9.toFixed\n    callw.v 1\n    add.v.v\n    ret.v\n",
         {"main"}, "arguments n t", "toString toFixed"},

        {"Math through the global object",
         "function main() { var t; return Math.max(3, 7) * 10 + Math.floor(2) + Math.PI * 0; }\n",
         "main:\n" + number(7) + number(3) + callGlobal("Math", "max", 2) + number(10) + "    mul.v.v\n" + number(2) +
             callGlobal("Math", "floor", 1) + "    add.v.v\n    ret.v\n",
         {"main"}, "arguments n t", "Math max floor PI"},

        {"a Date's ISO text from Date.UTC",
         "function main() { var t; return Date.UTC(2016, 1, 29, 12); }\n",
         "main:\n" + number(12) + number(29) + number(1) + number(2016) + callGlobal("Date", "UTC", 4) + "    ret.v\n",
         {"main"}, "arguments n t", "Date UTC"},
    };
    return table;
}

}  // namespace

TEST(NumberPrograms, PlayformAgreesWithNode) {
    for (const ScriptCase& c : cases()) {
        SCOPED_TRACE(c.name);
        const Outcome node = script_vs_node::runNode(c);
        const Outcome playform = script_vs_node::runPlayform(c);
        // A non-fatal check, so a mismatch in one case still lets the later ones run.
        EXPECT_EQ(playform, node) << script_vs_node::renderGameText(c) << "\n" << playform.log;
    }
}
