#pragma once
// Lines of game-text code for tests that write their games by hand: pushes of
// reals, texts and globals, and built-in calls with their arguments pushed
// last to first.
#include <sstream>
#include <string>
#include <vector>

namespace game_text {

inline std::string pushReal(double d) {
    std::ostringstream text;
    text.precision(17);
    text << "    push.d " << d << "\n    conv.d.v\n";
    return text.str();
}
inline std::string pushText(const std::string& s) { return "    push.s \"" + s + "\"\n    conv.s.v\n"; }
inline std::string pushGlobal(const std::string& name) { return "    push.v global." + name + "\n"; }
inline std::string pushBuiltin(const std::string& name) { return "    pushbltn.v builtin." + name + "\n"; }

// A call with its pushes (argument 0 first); its result stays on the stack.
inline std::string call(const std::string& name, const std::vector<std::string>& pushes) {
    std::string text;
    for (auto it = pushes.rbegin(); it != pushes.rend(); ++it) text += *it;
    return text + "    call.i " + name + "(" + std::to_string(pushes.size()) + ")\n";
}
// The call with its result dropped.
inline std::string run(const std::string& name, const std::vector<std::string>& pushes) {
    return call(name, pushes) + "    popz.v\n";
}
// The call with real arguments, its result dropped.
inline std::string runReals(const std::string& name, const std::vector<double>& args) {
    std::vector<std::string> pushes;
    for (double d : args) pushes.push_back(pushReal(d));
    return run(name, pushes);
}
// The call with its result stored in a global.
inline std::string store(const std::string& global, const std::string& name, const std::vector<std::string>& pushes) {
    return call(name, pushes) + "    pop.v.v global." + global + "\n";
}
// The call with its result written as a debug line (standard error when played).
inline std::string print(const std::string& name, const std::vector<std::string>& pushes) {
    return call(name, pushes) + "    call.i game_control_write_debug_line(1)\n    popz.v\n";
}

}  // namespace game_text
