// Names of events for error reports and tools, built as owned texts.
#include <cstdio>
#include <string>

#include "data/object_type.h"
#include "io/async_operations.h"

namespace {

const char* const kUnknownName = "<unknown>";

struct CodeName {
    int32_t code;
    const char* name;
};

// These are the keys whose names cannot be worked out from the code. keyName searches this list
// first, then computes letters, digits, keypad digits and function keys.
const CodeName kFixedKeys[] = {
    {0, "<no key>"}, {1, "<any key>"}, {8, "Backspace"}, {9, "Tab"}, {13, "Enter"}, {16, "Shift"},
    {17, "Ctrl"}, {18, "Alt"}, {27, "Escape"}, {32, "Space"}, {33, "Page Up"}, {34, "Page Down"},
    {35, "End"}, {36, "Home"}, {37, "Left"}, {38, "Up"}, {39, "Right"}, {40, "Down"}, {45, "Insert"},
    {46, "Delete"}, {106, "Keypad *"}, {107, "Keypad +"}, {109, "Keypad -"}, {110, "Keypad ."}, {111, "Keypad /"},
};

std::string keyName(int32_t code) {
    for (const CodeName& k : kFixedKeys)
        if (k.code == code) return k.name;
    // In these two ranges the key code equals the ASCII character, so 65 gives "A" and 48 gives
    // "0".
    if ((code >= 48 && code <= 57) || (code >= 65 && code <= 90)) return std::string(1, char(code));
    char text[24];
    // Code 99 gives "Keypad 3", as 99 - 96 = 3.
    if (code >= 96 && code <= 105) {
        std::snprintf(text, sizeof text, "Keypad %d", code - 96);
        return text;
    }
    // Function keys count from one: 112 gives "F1" and 116 gives "F5".
    if (code >= 112 && code <= 123) {
        std::snprintf(text, sizeof text, "F%d", code - 111);
        return text;
    }
    return kUnknownName;
}

const char* const kMouseButtons[] = {"Left", "Right", "Middle"};

// The subtypes form separate ranges with gaps between them. A number in a gap, such as 12, 20 or
// 35, matches no test and ends as the unknown name.
std::string mouseName(int32_t s) {
    static const char* const kFirst[] = {"Left Button", "Right Button", "Middle Button", "No Button",
                                         "Left Pressed", "Right Pressed", "Middle Pressed", "Left Released",
                                         "Right Released", "Middle Released", "Mouse Enter", "Mouse Leave"};
    static const char* const kStick[] = {"Left", "Right", "Up", "Down"};
    char text[48];
    if (s >= 0 && s <= 11) return kFirst[s];
    // Directions index from the start of the range, so 18 gives kStick[2], "Joystick 1 Up".
    if (s >= 16 && s <= 19) { std::snprintf(text, sizeof text, "Joystick 1 %s", kStick[s - 16]); return text; }
    // Buttons are shown from one: 21 is button 1 and 28 is button 8.
    if (s >= 21 && s <= 28) { std::snprintf(text, sizeof text, "Joystick 1 Button %d", s - 20); return text; }
    // The second joystick repeats the layout of the first, 15 higher: directions from 31 and
    // buttons from 36.
    if (s >= 31 && s <= 34) { std::snprintf(text, sizeof text, "Joystick 2 %s", kStick[s - 31]); return text; }
    if (s >= 36 && s <= 43) { std::snprintf(text, sizeof text, "Joystick 2 Button %d", s - 35); return text; }
    // Nine subtypes hold three states of three buttons. The remainder picks the button and the
    // quotient the state: 54 - 50 = 4, so 4 % 3 = 1 and 4 / 3 = 1 give "Global Right Pressed".
    if (s >= 50 && s <= 58) {
        static const char* const kState[] = {"Button", "Pressed", "Released"};
        std::snprintf(text, sizeof text, "Global %s %s", kMouseButtons[(s - 50) % 3], kState[(s - 50) / 3]);
        return text;
    }
    if (s == 60) return "Mouse Wheel Up";
    if (s == 61) return "Mouse Wheel Down";
    return kUnknownName;
}

// The asynchronous events, named by the subtype their completions are dispatched with.
const char* asyncEventName(int32_t s) {
    // A number that matches none of the listed kinds gives null, which otherName takes as a sign
    // to use the unknown name.
    switch (AsyncEventKind(s)) {
    case AsyncEventKind::ImageLoad: return "Image Loaded";
    case AsyncEventKind::Http: return "HTTP";
    case AsyncEventKind::Dialog: return "Dialog";
    case AsyncEventKind::Purchase: return "In-App Purchase";
    case AsyncEventKind::PlatformRequest: return "Platform Request";
    case AsyncEventKind::Network: return "Networking";
    case AsyncEventKind::OnlineService: return "Online Service";
    case AsyncEventKind::GroupLoad: return "Group Load";
    case AsyncEventKind::AudioRecording: return "Audio Recording";
    case AsyncEventKind::AudioPlayQueue: return "Audio Playback";
    case AsyncEventKind::System: return "System Event";
    default: return nullptr;
    }
}

std::string otherName(int32_t s) {
    static const char* const kFirst[] = {"Outside Room", "Intersect Boundary", "Game Start", "Game End",
                                         "Room Start", "Room End", "No More Lives", "Animation End",
                                         "End Of Path", "No More Health"};
    char text[40];
    if (s >= 0 && s <= 9) return kFirst[s];
    // User events are shown from zero: subtype 10 is "User Event 0" and 25 is "User Event 15".
    if (s >= 10 && s <= 25) { std::snprintf(text, sizeof text, "User Event %d", s - 10); return text; }
    if (s == 30) return "Close Button";
    // Views are numbered from zero too, so 42 gives "Outside View 2", and 57 in the next range
    // gives "Intersect View 7 Boundary".
    if (s >= 40 && s <= 47) { std::snprintf(text, sizeof text, "Outside View %d", s - 40); return text; }
    if (s >= 50 && s <= 57) { std::snprintf(text, sizeof text, "Intersect View %d Boundary", s - 50); return text; }
    if (s == 58) return "Animation Update";
    // Asked after the fixed ranges, so a subtype matched above never reaches the asynchronous
    // names.
    if (const char* name = asyncEventName(s)) return name;
    return kUnknownName;
}

// Used for the short names; eventDisplayName prints the bare number instead, so subtype 1 is
// "Begin Step" here and "Step Event 1" there.
std::string stepName(int32_t s) {
    if (s == 0) return "Step";
    if (s == 1) return "Begin Step";
    if (s == 2) return "End Step";
    return "Step " + std::to_string(s);
}

}  // namespace

// The long form, which readEventContext puts into error reports. Timeline moments have no case
// here because that function names them itself.
std::string eventDisplayName(int32_t kind, int32_t subtype) {
    switch (kind) {
    case EventKind::Create: return "Create Event";
    case EventKind::Destroy: return "Destroy Event";
    case EventKind::Alarm: return "Alarm Event for alarm " + std::to_string(subtype);
    case EventKind::Step: return "Step Event " + std::to_string(subtype);
    // For a collision the subtype is the index of the other object, not an event variant.
    case EventKind::Collision: return std::string("Collision Event with object ") + objectName(subtype);
    case EventKind::Keyboard: return "Keyboard Event for " + keyName(subtype) + " Key";
    case EventKind::Mouse: return "Mouse Event for " + mouseName(subtype);
    case EventKind::Other: return "Other Event: " + otherName(subtype);
    case EventKind::Draw: return "Draw Event";
    case EventKind::KeyPress: return "Key Press Event for " + keyName(subtype) + " Key";
    case EventKind::KeyRelease: return "Key Release Event for " + keyName(subtype) + " Key";
    default: return "Unknown Event";
    }
}

// The short form drops the wording around the detail, so a collision is just the object's name.
// Held keys get no prefix while presses and releases do: key 65 gives "A", "Key Press A" and "Key
// Release A".
std::string eventShortName(int32_t kind, int32_t subtype) {
    switch (kind) {
    case EventKind::Create: return "Create";
    case EventKind::Destroy: return "Destroy";
    case EventKind::Alarm: return "Alarm " + std::to_string(subtype);
    case EventKind::Step: return stepName(subtype);
    case EventKind::Collision: return objectName(subtype);
    case EventKind::Keyboard: return keyName(subtype);
    case EventKind::Mouse: return mouseName(subtype);
    case EventKind::Other: return otherName(subtype);
    case EventKind::Draw: return "Draw";
    case EventKind::KeyPress: return "Key Press " + keyName(subtype);
    case EventKind::KeyRelease: return "Key Release " + keyName(subtype);
    default: return "Unknown";
    }
}
