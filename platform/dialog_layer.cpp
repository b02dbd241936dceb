/*
 * Draws and runs small dialogs in SDL windows of their own, or answers them from a queue with no
 * window at all. A template becomes a Dialog, the caller's procedure initialises it, and then
 * either scripted answers or SDL events drive it by changing items and calling the procedure back.
 * The procedure finishes a dialog through endDialog, which just sets a flag; the modal loop or a
 * later sweep acts on it. Drawing is lazy: changes set dirty, and redraw builds the renderer if
 * there is none. The backend, answers, recorded showings and open dialogs are plain globals
 * without locking, so use them from one thread.
 */
#include "platform/dialog_layer.h"

#include <SDL.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string.h>
#include <unordered_map>

#include "platform/dialog_font.h"
#include "platform/error_dialog.h"
#include "platform/sdl_events.h"
#include "platform/sdl_video.h"
#include "platform/wiped_text.h"

namespace platform {

namespace {

// One control and its current state. The entries, selection and firstShown matter just for lists;
// text holds the label of a button or text item and the typed content of an edit.
struct DialogItem {
    int32_t id = 0;
    DialogItemKind kind = DialogItemKind::Text;
    DialogRect rect;
    WipedText text;
    std::vector<std::string> entries;  // list items
    // Index into entries, or -1 while nothing is selected.
    int32_t selection = -1;
    int32_t firstShown = 0;  // the list's first visible entry
};

bool isEdit(DialogItemKind kind) { return kind == DialogItemKind::Edit || kind == DialogItemKind::PasswordEdit; }

// UTF-16 units a UTF-8 text needs.
int32_t utf16Units(const char* text, size_t length) {
    const char* cursor = text;
    const char* end = text + length;
    int32_t units = 0;
    while (cursor < end) units += decodeDialogUtf8(cursor, end) >= 0x10000 ? 2 : 1;
    return units;
}

// The longest prefix of the text (whole code points) that fits in units UTF-16 units.
size_t prefixWithin(const char* text, size_t length, int32_t units) {
    const char* cursor = text;
    const char* end = text + length;
    while (cursor < end) {
        const char* before = cursor;
        int32_t need = decodeDialogUtf8(cursor, end) >= 0x10000 ? 2 : 1;
        if (need > units) return size_t(before - text);
        units -= need;
    }
    return length;
}

}  // namespace

// The state behind the Dialog pointers that callers hold. The items vector is filled by
// buildDialog and not resized afterwards in this code, so item pointers and the focus index stay
// valid while a procedure runs.
class Dialog {
public:
    ~Dialog() {
        // The renderer draws into the window's surface, so it has to go before the window does.
        dropRenderer();
        if (window) SDL_DestroyWindow(window);
    }

    // With duplicate ids the first item in template order is found. Returns null for an unknown
    // id, which the public accessors turn into a no-op or a default.
    DialogItem* item(int32_t id) {
        for (DialogItem& i : items)
            if (i.id == id) return &i;
        return nullptr;
    }
    // The right and bottom edges are exclusive: an item at x 10 with width 20 covers 10 to 29.
    // Where items overlap, the earlier one wins.
    DialogItem* itemAt(int32_t x, int32_t y) {
        for (DialogItem& i : items) {
            if (x >= i.rect.x && x < i.rect.x + i.rect.width && y >= i.rect.y && y < i.rect.y + i.rect.height) return &i;
        }
        return nullptr;
    }

    // Leaves the dialog without a renderer; the next redraw makes a new one. This is the way to
    // react to a changed window size, since the old renderer is tied to the old surface.
    void dropRenderer() {
        // Textures belong to their renderer and SDL frees them with it, so they must be destroyed
        // and forgotten first; a cached pointer kept past this point would dangle.
        for (auto& entry : glyphTextures) SDL_DestroyTexture(entry.second);
        glyphTextures.clear();
        if (renderer) SDL_DestroyRenderer(renderer);
        renderer = nullptr;
    }

    std::string title;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<DialogItem> items;
    // For acceptId and refuseId, 0 means that there is no such button; Enter, Escape and the
    // window's close box then send no command.
    int32_t acceptId = 0;
    int32_t refuseId = 0;
    DialogProcedure procedure;
    // Stays -1 when the template has no edit item and nothing else sets the focus.
    int32_t focus = -1;  // index of the focused item
    // Holds an item id, with 0 for no press.
    int32_t pressed = 0;  // the button under a mouse press
    bool ended = false;
    int32_t endCode = 0;
    bool modal = false;
    // Starts true so that the first pass draws; redraw clears it after presenting.
    bool dirty = true;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    // Keyed by code point. A null value is a valid entry: it marks a glyph with nothing to draw.
    std::unordered_map<uint32_t, SDL_Texture*> glyphTextures;
};

namespace {

DialogBackend backend = DialogBackend::Automatic;
// Consumed from the front, one answer for each round of answerScripted.
std::deque<ScriptedDialogAnswer> scriptedAnswers;
std::vector<DialogShowing> showings;
std::vector<std::unique_ptr<Dialog>> modeless;  // open modeless dialogs, oldest first
// The innermost running modal dialog. Nested calls of runModalDialog save and restore it, and it
// does not own the dialog.
Dialog* modalDialog = nullptr;
// Empty 100 ms polls after which a modal dialog with no display gives up.
constexpr int kHeadlessIdlePolls = 20;

// The bytes are overwritten before clear, because clear just sets the size to 0 and leaves them in
// the buffer. explicit_bzero is used since a plain memset on a buffer about to be dropped may be
// optimised away.
void wipe(std::string& text) {
    if (!text.empty()) explicit_bzero(text.data(), text.size());
    text.clear();
}

// Overwrites the edit texts in place. Called once an answer has been used up and when the queue is
// discarded.
void wipe(ScriptedDialogAnswer& answer) {
    for (auto& edit : answer.edits) wipe(edit.second);
}

// Creates no window and calls nothing in the procedure, so the caller can run initialise on a
// complete dialog and still change its title, texts and size before anything is visible.
std::unique_ptr<Dialog> buildDialog(const DialogTemplate& layout, const DialogProcedure& procedure) {
    auto dialog = std::make_unique<Dialog>();
    dialog->width = layout.width;
    dialog->height = layout.height;
    dialog->acceptId = layout.acceptId;
    dialog->refuseId = layout.refuseId;
    dialog->procedure = procedure;
    for (const DialogItemTemplate& t : layout.items) {
        DialogItem& item = dialog->items.emplace_back();
        item.id = t.id;
        item.kind = t.kind;
        item.rect = t.rect;
        // The label goes in at full length, even for an edit; the unit limit applies in typeText.
        if (t.label) item.text.assign(t.label);
    }
    // The first edit item takes the keyboard, so typing works without a click.
    for (size_t k = 0; k < dialog->items.size(); ++k) {
        if (isEdit(dialog->items[k].kind)) {
            dialog->focus = int32_t(k);
            break;
        }
    }
    return dialog;
}

void sendCommand(Dialog* dialog, int32_t id) {
    // Once the dialog has ended, the procedure gets no further commands, even if more input is
    // dispatched to it.
    if (dialog->ended) return;
    if (dialog->procedure.command) dialog->procedure.command(dialog, id, dialog->procedure.context);
    // The procedure may have changed items in ways not tracked here, so the dialog is redrawn
    // after each command.
    dialog->dirty = true;
}

// ---- drawing ----

constexpr uint32_t kFaceColour = 0xFFF0F0F0;
// Colours are packed as 0xAARRGGBB; setColour takes them apart.
constexpr uint32_t kTextColour = 0xFF101010;
constexpr uint32_t kFieldColour = 0xFFFFFFFF;
constexpr uint32_t kFrameColour = 0xFF707070;
constexpr uint32_t kButtonColour = 0xFFE0E0E0;
constexpr uint32_t kPressedColour = 0xFFC8C8C8;
constexpr uint32_t kSelectionColour = 0xFF3070C0;

void setColour(SDL_Renderer* r, uint32_t c) {
    // For 0xFF3070C0 this gives red 0x30, green 0x70, blue 0xC0 and alpha 0xFF; the Uint8 casts
    // drop the higher bits.
    SDL_SetRenderDrawColor(r, Uint8(c >> 16), Uint8(c >> 8), Uint8(c), Uint8(c >> 24));
}

void fillRect(SDL_Renderer* r, const DialogRect& rect, uint32_t colour) {
    SDL_Rect s{rect.x, rect.y, rect.width, rect.height};
    setColour(r, colour);
    SDL_RenderFillRect(r, &s);
}

void frameRect(SDL_Renderer* r, const DialogRect& rect, uint32_t colour) {
    SDL_Rect s{rect.x, rect.y, rect.width, rect.height};
    setColour(r, colour);
    SDL_RenderDrawRect(r, &s);
}

// Builds the texture on first use and keeps it until dropRenderer. Pixels are white with the
// glyph's coverage as alpha, so a single texture serves for text of any colour.
SDL_Texture* glyphTexture(Dialog* dialog, uint32_t code, const DialogGlyph& glyph) {
    auto found = dialog->glyphTextures.find(code);
    if (found != dialog->glyphTextures.end()) return found->second;
    SDL_Texture* texture = nullptr;
    if (glyph.width > 0 && glyph.height > 0) {
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, glyph.width, glyph.height, 32, SDL_PIXELFORMAT_ARGB8888);
        if (surface) {
            for (int32_t y = 0; y < glyph.height; ++y) {
                // SDL may pad surface rows, so each row starts at a multiple of pitch and not of
                // width * 4.
                auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) + y * surface->pitch);
                for (int32_t x = 0; x < glyph.width; ++x)
                    row[x] = (uint32_t(glyph.coverage[size_t(y) * size_t(glyph.width) + size_t(x)]) << 24) | 0xFFFFFF;
            }
            texture = SDL_CreateTextureFromSurface(dialog->renderer, surface);
            if (texture) SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
            SDL_FreeSurface(surface);
        }
    }
    // Null is stored too, for an empty glyph such as a space or after a failure, so that the work
    // is not repeated at each draw.
    dialog->glyphTextures[code] = texture;
    return texture;
}

// One line of text with its top-left corner at x, y, clipped to the clip rectangle.
void drawLine(Dialog* dialog, const char* text, size_t length, int32_t x, int32_t y, uint32_t colour) {
    const DialogFontMetrics metrics = dialogFontMetrics();
    const char* cursor = text;
    const char* end = text + length;
    while (cursor < end) {
        uint32_t code = decodeDialogUtf8(cursor, end);
        if (code == '\r' || code == '\n') continue;
        const DialogGlyph& glyph = dialogGlyph(code);
        if (SDL_Texture* texture = glyphTexture(dialog, code, glyph)) {
            // Set before each copy, because the cached texture is shared and may still carry the
            // colour of the last text drawn, such as a selected list row.
            SDL_SetTextureColorMod(texture, Uint8(colour >> 16), Uint8(colour >> 8), Uint8(colour));
            // y is the top of the line, so the baseline lies at y + ascender and the bitmap starts
            // glyph.top above it. With an ascender of 12 and a top of 9, the bitmap begins 3
            // pixels below y.
            SDL_Rect target{x + glyph.left, y + metrics.ascender - glyph.top, glyph.width, glyph.height};
            SDL_RenderCopy(dialog->renderer, texture, nullptr, &target);
        }
        // The pen moves even when there is no texture; this is what gives a space its width.
        x += glyph.advance;
    }
}

// The lines of a wrapped text: each break (CR, LF or CR LF) ends a line, and
// a line wider than the width wraps after its last space that fits.
std::vector<std::pair<size_t, size_t>> wrapLines(const char* text, int32_t width) {
    std::vector<std::pair<size_t, size_t>> lines;
    size_t length = std::strlen(text);
    size_t start = 0;
    while (start <= length) {
        size_t stop = start;
        while (stop < length && text[stop] != '\r' && text[stop] != '\n') ++stop;
        // Wrap [start, stop).
        size_t lineStart = start;
        while (lineStart < stop) {
            size_t fit = lineStart;
            // 0 stands for no space yet; otherwise it is the offset just after the last space that
            // fitted.
            size_t lastSpace = 0;
            const char* cursor = text + lineStart;
            int32_t used = 0;
            while (cursor < text + stop) {
                const char* before = cursor;
                uint32_t code = decodeDialogUtf8(cursor, text + stop);
                int32_t advance = dialogGlyph(code).advance;
                // The first code point is accepted even if it is wider than the line. Without the
                // fit > lineStart test a narrow width would make no progress and loop for ever.
                if (used + advance > width && fit > lineStart) break;
                used += advance;
                fit = size_t(cursor - text);
                if (code == ' ') lastSpace = size_t(before - text) + 1;
            }
            size_t lineEnd = fit;
            // Wraps at a space only when something is left over; a rest that fits is kept whole,
            // and a word too long for the line is cut at fit.
            if (fit < stop && lastSpace > lineStart) lineEnd = lastSpace;
            lines.emplace_back(lineStart, lineEnd - lineStart);
            lineStart = lineEnd;
        }
        // No line was added for this stretch, so it was empty; it still takes up one line of
        // height.
        if (lineStart == start) lines.emplace_back(start, 0);
        if (stop >= length) break;
        // CR LF is skipped as a pair; otherwise it would count as two breaks and add an empty
        // line.
        start = stop + ((text[stop] == '\r' && stop + 1 < length && text[stop + 1] == '\n') ? 2 : 1);
    }
    return lines;
}

void setClip(SDL_Renderer* r, const DialogRect& rect) {
    SDL_Rect s{rect.x, rect.y, rect.width, rect.height};
    SDL_RenderSetClipRect(r, &s);
}

// Draws one item inside its box. Boxes and frames are drawn before the item's own clip is set, so
// they rely on the clip being off on entry.
void drawItem(Dialog* dialog, DialogItem& item, bool focused) {
    SDL_Renderer* r = dialog->renderer;
    const DialogFontMetrics metrics = dialogFontMetrics();
    const DialogRect& box = item.rect;
    switch (item.kind) {
        case DialogItemKind::Text:
        case DialogItemKind::CentredText: {
            setClip(r, box);
            int32_t y = box.y;
            for (auto [offset, count] : wrapLines(item.text.c_str(), box.width)) {
                int32_t x = box.x;
                if (item.kind == DialogItemKind::CentredText)
                    x += (box.width - dialogTextWidth(item.text.c_str() + offset, count)) / 2;
                drawLine(dialog, item.text.c_str() + offset, count, x, y, kTextColour);
                y += metrics.lineHeight;
            }
            break;
        }
        case DialogItemKind::Edit:
        case DialogItemKind::PasswordEdit: {
            fillRect(r, box, kFieldColour);
            frameRect(r, box, focused ? kSelectionColour : kFrameColour);
            DialogRect inner{box.x + 3, box.y + 1, box.width - 6, box.height - 2};
            setClip(r, inner);
            std::string masked;
            const char* shown = item.text.c_str();
            size_t count = item.text.size();
            if (item.kind == DialogItemKind::PasswordEdit) {
                // One star per UTF-16 unit, so a character outside the basic plane shows as two.
                // The text itself is not copied into masked.
                masked.assign(size_t(utf16Units(shown, count)), '*');
                shown = masked.c_str();
                count = masked.size();
            }
            // The end of a long text stays in view.
            int32_t textWidth = dialogTextWidth(shown, count);
            // Shifts the text left just when it is too wide. With an inner width of 94 and a text
            // of 120 pixels the shift is -28, which puts the caret at inner.x + 93, the last
            // visible column.
            int32_t x = inner.x + std::min(0, inner.width - 2 - textWidth);
            int32_t y = box.y + (box.height - metrics.lineHeight) / 2;
            drawLine(dialog, shown, count, x, y, kTextColour);
            if (focused) fillRect(r, {x + textWidth + 1, y, 1, metrics.lineHeight}, kTextColour);
            break;
        }
        case DialogItemKind::Button: {
            bool down = dialog->pressed == item.id;
            fillRect(r, box, down ? kPressedColour : kButtonColour);
            frameRect(r, box, item.id == dialog->acceptId ? kTextColour : kFrameColour);
            setClip(r, box);
            int32_t width = dialogTextWidth(item.text.c_str(), item.text.size());
            drawLine(dialog, item.text.c_str(), item.text.size(), box.x + (box.width - width) / 2,
                     box.y + (box.height - metrics.lineHeight) / 2, kTextColour);
            break;
        }
        case DialogItemKind::List: {
            fillRect(r, box, kFieldColour);
            frameRect(r, box, focused ? kSelectionColour : kFrameColour);
            setClip(r, {box.x + 1, box.y + 1, box.width - 2, box.height - 2});
            // The inner max avoids dividing by zero, the outer one keeps a row even in a very low
            // box. moveSelection uses the same formula, so keep the two in step.
            int32_t rows = std::max(1, box.height / std::max(1, metrics.lineHeight));
            for (int32_t k = 0; k < rows; ++k) {
                int32_t index = item.firstShown + k;
                if (index >= int32_t(item.entries.size())) break;
                int32_t y = box.y + 1 + k * metrics.lineHeight;
                bool selected = index == item.selection;
                if (selected) fillRect(r, {box.x + 1, y, box.width - 2, metrics.lineHeight}, kSelectionColour);
                const std::string& entry = item.entries[size_t(index)];
                drawLine(dialog, entry.c_str(), entry.size(), box.x + 4, y, selected ? kFieldColour : kTextColour);
            }
            break;
        }
    }
    // Turned off again, or the next item's box would be cut to this one's area.
    SDL_RenderSetClipRect(r, nullptr);
}

// Creates the renderer on demand, both for a new window and after dropRenderer. Returns false when
// there is no window or SDL cannot make a renderer.
bool ensureRenderer(Dialog* dialog) {
    if (!dialog->window) return false;
    if (!dialog->renderer) {
        // The window's pixels stay in memory: no GL texture stands behind the
        // framebuffer (the hint is read only while the surface is made).
        const char* before = SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
        // A copy is needed: SDL owns the string behind before and may free it when the hint is
        // set. After that, before is tested for null but not read.
        std::string saved = before ? before : "";
        SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
        dialog->renderer = SDL_CreateRenderer(dialog->window, -1, SDL_RENDERER_SOFTWARE);
        // Puts the previous value back so that other windows of the program are not affected; null
        // stands for a hint that was not set.
        SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, before ? saved.c_str() : nullptr, SDL_HINT_OVERRIDE);
        if (!dialog->renderer) return false;
        SDL_SetRenderDrawBlendMode(dialog->renderer, SDL_BLENDMODE_BLEND);
        dialog->dirty = true;
    }
    return true;
}

// Repaints the whole dialog in template order, so later items lie on top. If no renderer can be
// made, dirty stays set and a later call tries again.
void redraw(Dialog* dialog) {
    if (!ensureRenderer(dialog)) return;
    SDL_Renderer* r = dialog->renderer;
    SDL_RenderSetClipRect(r, nullptr);
    setColour(r, kFaceColour);
    SDL_RenderClear(r);
    for (size_t k = 0; k < dialog->items.size(); ++k) drawItem(dialog, dialog->items[k], int32_t(k) == dialog->focus);
    SDL_RenderPresent(r);
    dialog->dirty = false;
}

// ---- input ----

void moveFocus(Dialog* dialog) {
    size_t count = dialog->items.size();
    for (size_t step = 1; step <= count; ++step) {
        size_t k = (size_t(std::max(dialog->focus, 0)) + step) % count;
        if (isEdit(dialog->items[k].kind) || dialog->items[k].kind == DialogItemKind::List) {
            dialog->focus = int32_t(k);
            return;
        }
    }
}

// The focus may lie on an item of any kind, since focusDialogItem does not check it, so callers
// test the kind before they use the result.
DialogItem* focusedItem(Dialog* dialog) {
    if (dialog->focus < 0 || dialog->focus >= int32_t(dialog->items.size())) return nullptr;
    return &dialog->items[size_t(dialog->focus)];
}

void typeText(DialogItem& item, const char* text) {
    size_t length = std::strlen(text);
    // May be negative, because labels are stored without the limit; the max below then lets
    // nothing more in.
    int32_t room = kDialogEditUnits - utf16Units(item.text.c_str(), item.text.size());
    item.text.append(text, prefixWithin(text, length, std::max(room, 0)));
}

void eraseLast(DialogItem& item) {
    size_t length = item.text.size();
    if (length == 0) return;
    const char* text = item.text.c_str();
    size_t cut = length - 1;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    item.text.truncate(cut);
}

// Clamps the target and scrolls just far enough to show it. With 2 visible rows and firstShown 0,
// selecting index 2 sets firstShown to 1. From no selection (-1), both Up and Down end on entry 0.
void moveSelection(DialogItem& list, int32_t to) {
    if (list.entries.empty()) return;
    list.selection = std::clamp(to, 0, int32_t(list.entries.size()) - 1);
    int32_t rows = std::max(1, list.rect.height / std::max(1, dialogFontMetrics().lineHeight));
    if (list.selection < list.firstShown) list.firstShown = list.selection;
    if (list.selection >= list.firstShown + rows) list.firstShown = list.selection - rows + 1;
}

// Does not test procedure.key: callers must have checked that there is a key handler.
void sendKey(Dialog* dialog, int32_t code) {
    if (dialog->ended) return;
    dialog->procedure.key(dialog, code, dialog->procedure.context);
    dialog->dirty = true;
}

// The keyboard of a dialog with a key handler; true when the event was a key event.
bool handleKeyEvent(Dialog* dialog, const SDL_Event& event) {
    if (event.type == SDL_TEXTINPUT) {
        // Text typed with Ctrl held counts as handled but is not passed on; key presses with Ctrl
        // are treated alike below.
        if (SDL_GetModState() & KMOD_CTRL) return true;
        const char* cursor = event.text.text;
        const char* end = cursor + std::strlen(cursor);
        while (cursor < end && !dialog->ended) sendKey(dialog, int32_t(decodeDialogUtf8(cursor, end)));
        return true;
    }
    if (event.type == SDL_KEYUP) return true;
    if (event.type != SDL_KEYDOWN) return false;
    if (event.key.keysym.mod & KMOD_CTRL) return true;
    switch (event.key.keysym.sym) {
        case SDLK_BACKSPACE: sendKey(dialog, 8); break;
        case SDLK_TAB: sendKey(dialog, 9); break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: sendKey(dialog, 13); break;
        case SDLK_ESCAPE: sendKey(dialog, 27); break;
        default: break;  // printable keys arrive as text
    }
    return true;
}

// Applies one SDL event to the dialog. The dialog must outlive the call even if a command ends it,
// because dirty is written at the end; that is why ended dialogs are swept later and not destroyed
// in endDialog.
void handleEvent(Dialog* dialog, const SDL_Event& event) {
    if (dialog->procedure.key) {
        if (handleKeyEvent(dialog, event)) return;
        // With a key handler and no refusing button, the close box acts as Escape, so such a
        // dialog can still be closed.
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE && !dialog->refuseId) {
            sendKey(dialog, 27);
            return;
        }
    }
    switch (event.type) {
        case SDL_TEXTINPUT:
            if (DialogItem* item = focusedItem(dialog); item && isEdit(item->kind)) typeText(*item, event.text.text);
            break;
        case SDL_KEYDOWN: {
            DialogItem* item = focusedItem(dialog);
            switch (event.key.keysym.sym) {
                case SDLK_BACKSPACE:
                    if (item && isEdit(item->kind)) eraseLast(*item);
                    break;
                case SDLK_RETURN:
                case SDLK_KP_ENTER:
                    if (dialog->acceptId) sendCommand(dialog, dialog->acceptId);
                    break;
                case SDLK_ESCAPE:
                    if (dialog->refuseId) sendCommand(dialog, dialog->refuseId);
                    break;
                case SDLK_TAB:
                    moveFocus(dialog);
                    break;
                case SDLK_UP:
                case SDLK_DOWN:
                    if (item && item->kind == DialogItemKind::List) {
                        // Unlike a mouse click on a row, an arrow key sends the list's command
                        // even when the selection was already at the end and did not move.
                        moveSelection(*item, item->selection + (event.key.keysym.sym == SDLK_UP ? -1 : 1));
                        sendCommand(dialog, item->id);
                    }
                    break;
                default:
                    break;
            }
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.button != SDL_BUTTON_LEFT) break;
            if (DialogItem* item = dialog->itemAt(event.button.x, event.button.y)) {
                if (item->kind == DialogItemKind::Button) dialog->pressed = item->id;
                // The item's index is its distance from the start of the vector.
                if (isEdit(item->kind) || item->kind == DialogItemKind::List) dialog->focus = int32_t(item - dialog->items.data());
                if (item->kind == DialogItemKind::List) {
                    // The 1 is the frame line above the first row, as in drawItem. With the box at
                    // y 100 and a line height of 16, a click at y 133 gives 32 / 16 = 2, the third
                    // row.
                    int32_t row = (event.button.y - item->rect.y - 1) / std::max(1, dialogFontMetrics().lineHeight);
                    int32_t index = item->firstShown + row;
                    if (index < int32_t(item->entries.size())) {
                        moveSelection(*item, index);
                        // A second click in quick succession sets the kDialogListActivated bit in
                        // the id, so the procedure can tell opening an entry from selecting it.
                        sendCommand(dialog, event.button.clicks >= 2 ? (item->id | kDialogListActivated) : item->id);
                    }
                }
            }
            break;
        case SDL_MOUSEBUTTONUP: {
            if (event.button.button != SDL_BUTTON_LEFT) break;
            int32_t pressed = dialog->pressed;
            // Cleared before the command runs, wherever the button was released. The command is
            // sent just when the release lands on the button that was pressed, so sliding off it
            // cancels the click.
            dialog->pressed = 0;
            DialogItem* item = dialog->itemAt(event.button.x, event.button.y);
            if (pressed && item && item->id == pressed) sendCommand(dialog, pressed);
            break;
        }
        case SDL_MOUSEWHEEL:
            if (DialogItem* item = focusedItem(dialog); item && item->kind == DialogItemKind::List) {
                int32_t last = std::max(0, int32_t(item->entries.size()) - 1);
                // Scrolls the view without changing the selection. The limit is the last entry, so
                // that entry can be scrolled up to the top row.
                item->firstShown = std::clamp(item->firstShown - event.wheel.y, 0, last);
            }
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                // A dialog without a refusing button closes only through its buttons.
                if (dialog->refuseId) sendCommand(dialog, dialog->refuseId);
            } else if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                // The window's surface is no longer valid after a size change; the next redraw
                // makes a new renderer.
                dialog->dropRenderer();
            }
            break;
        default:
            break;
    }
    dialog->dirty = true;
}

// Returns 0 for events that belong to no window; SDL does not use 0 as a window id.
uint32_t eventWindowId(const SDL_Event& event) {
    switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            return event.key.windowID;
        case SDL_TEXTINPUT:
            return event.text.windowID;
        case SDL_TEXTEDITING:
            return event.edit.windowID;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            return event.button.windowID;
        case SDL_MOUSEMOTION:
            return event.motion.windowID;
        case SDL_MOUSEWHEEL:
            return event.wheel.windowID;
        case SDL_WINDOWEVENT:
            return event.window.windowID;
        default:
            return 0;
    }
}

// Looks at the innermost modal dialog and the modeless ones. An outer modal dialog is not found
// while a nested one runs, so its window's mouse events are kept back until the inner one is done.
Dialog* dialogOfWindow(uint32_t windowId) {
    if (windowId == 0) return nullptr;
    if (modalDialog && modalDialog->window && SDL_GetWindowID(modalDialog->window) == windowId) return modalDialog;
    for (auto& d : modeless)
        if (d->window && SDL_GetWindowID(d->window) == windowId) return d.get();
    return nullptr;
}

// Destroys ended modeless dialogs and their windows. Call it after an event has been handled, not
// from within a dialog's own handling.
void sweepEndedModeless() {
    modeless.erase(std::remove_if(modeless.begin(), modeless.end(), [](const std::unique_ptr<Dialog>& d) { return d->ended; }),
                   modeless.end());
}

// ---- showing ----

bool wantsDrawn() {
    if (backend == DialogBackend::Drawn) return ensureVideoSubsystem();
    return backend == DialogBackend::Automatic && errorDialogHasDisplay();
}

// On failure no window is left behind and the caller reports the dialog as unavailable. The font
// is checked first, so no window flashes up that could not show its text.
bool createWindow(Dialog* dialog) {
    if (!dialogFontReady()) return false;
    dialog->window = SDL_CreateWindow(dialog->title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, dialog->width,
                                      dialog->height, SDL_WINDOW_SHOWN | SDL_WINDOW_ALWAYS_ON_TOP);
    if (!dialog->window) return false;
    if (!ensureRenderer(dialog)) {
        SDL_DestroyWindow(dialog->window);
        dialog->window = nullptr;
        return false;
    }
    SDL_RaiseWindow(dialog->window);
    // SDL delivers SDL_TEXTINPUT events just while text input is on, and both edits and key
    // handlers depend on them.
    SDL_StartTextInput();
    redraw(dialog);
    return true;
}

// Takes a snapshot of the title and texts as they stand after initialise and before the first
// answer. The text of a password item is recorded as empty.
void recordShowing(Dialog* dialog) {
    DialogShowing showing;
    showing.title = dialog->title;
    for (DialogItem& item : dialog->items)
        showing.items.emplace_back(item.id, item.kind == DialogItemKind::PasswordEdit ? std::string() : std::string(item.text.c_str()));
    showings.push_back(std::move(showing));
}

// Scripted: answers until the procedure ends the dialog; false when the answers ran out first.
bool answerScripted(Dialog* dialog) {
    recordShowing(dialog);
    while (!dialog->ended) {
        if (scriptedAnswers.empty()) return false;
        ScriptedDialogAnswer answer = std::move(scriptedAnswers.front());
        scriptedAnswers.pop_front();
        // An answer is applied in a fixed order: keys, then edit texts, then the button. If a key
        // ends the dialog, the edits and the button of that answer are not used.
        for (int32_t code : answer.keys)
            if (dialog->procedure.key && !dialog->ended) sendKey(dialog, code);
        if (dialog->ended) {
            wipe(answer);
            break;
        }
        for (auto& [id, text] : answer.edits) {
            if (DialogItem* item = dialog->item(id); item && isEdit(item->kind)) {
                // The answer replaces the old text and passes through typeText, so the limit for
                // typed text applies here too.
                item->text.clear();
                typeText(*item, text.c_str());
            }
        }
        // Wiped before the command, since the texts now live in the items and the procedure reads
        // them from there.
        wipe(answer);
        sendCommand(dialog, answer.button);
    }
    return true;
}

void initialise(Dialog* dialog) {
    if (dialog->procedure.initialise) dialog->procedure.initialise(dialog, dialog->procedure.context);
}

}  // namespace

// ---- item access ----

void setDialogTitle(Dialog* dialog, const char* title) {
    // Kept even without a window; createWindow uses it when the window is made.
    dialog->title = title ? title : "";
    if (dialog->window) SDL_SetWindowTitle(dialog->window, dialog->title.c_str());
}

void setDialogItemText(Dialog* dialog, int32_t id, const char* text) {
    DialogItem* item = dialog->item(id);
    if (!item) return;
    // The old text is cleared before the new one is read, so text must not point into this same
    // item, as a result of dialogItemText for it would.
    item->text.clear();
    if (!text) text = "";
    if (isEdit(item->kind))
        typeText(*item, text);
    else
        item->text.assign(text);
    dialog->dirty = true;
}

// An unknown id gives an empty string, the same as an empty item; dialogHasItem tells them apart.
// The pointer refers to the item's own storage, so copy the text before changing the item or
// closing the dialog.
const char* dialogItemText(Dialog* dialog, int32_t id) {
    DialogItem* item = dialog->item(id);
    return item ? item->text.c_str() : "";
}

bool dialogHasItem(Dialog* dialog, int32_t id) { return dialog->item(id) != nullptr; }

void focusDialogItem(Dialog* dialog, int32_t id) {
    if (DialogItem* item = dialog->item(id)) dialog->focus = int32_t(item - dialog->items.data());
}

void setDialogListEntries(Dialog* dialog, int32_t id, const std::vector<std::string>& entries) {
    DialogItem* item = dialog->item(id);
    if (!item) return;
    item->entries = entries;
    // The old index and scroll position refer to entries that are gone. The procedure gets no
    // command for this reset.
    item->selection = -1;
    item->firstShown = 0;
    dialog->dirty = true;
}

int32_t dialogListSelection(Dialog* dialog, int32_t id) {
    DialogItem* item = dialog->item(id);
    return item ? item->selection : -1;
}

std::vector<std::string> dialogListEntries(Dialog* dialog, int32_t id) {
    DialogItem* item = dialog->item(id);
    return item ? item->entries : std::vector<std::string>{};
}

// Marks the dialog and destroys nothing, so a procedure can call it on its own dialog and go on
// using the pointer until it returns. A second call replaces the code.
void endDialog(Dialog* dialog, int32_t code) {
    dialog->ended = true;
    dialog->endCode = code;
}

DialogRect dialogWindowRect(Dialog* dialog) {
    // Without a window the position stays 0, 0; the size is the stored one in either case.
    DialogRect rect{0, 0, dialog->width, dialog->height};
    if (dialog->window) SDL_GetWindowPosition(dialog->window, &rect.x, &rect.y);
    return rect;
}

void setDialogWindowSize(Dialog* dialog, int32_t width, int32_t height) {
    // At least 1 by 1. Before the window exists, for instance during initialise, the new size is
    // just stored and createWindow uses it.
    dialog->width = std::max(width, 1);
    dialog->height = std::max(height, 1);
    if (dialog->window) {
        SDL_SetWindowSize(dialog->window, dialog->width, dialog->height);
        dialog->dropRenderer();  // the window's surface is replaced
    }
    dialog->dirty = true;
}

// Leaves out untouched when the id is unknown.
bool dialogItemRect(Dialog* dialog, int32_t id, DialogRect* out) {
    DialogItem* item = dialog->item(id);
    if (!item) return false;
    *out = item->rect;
    return true;
}

void setDialogItemRect(Dialog* dialog, int32_t id, const DialogRect& rect) {
    if (DialogItem* item = dialog->item(id)) item->rect = rect;
    dialog->dirty = true;
}

bool measureDialogText(const char* text, int32_t* width, int32_t* lineHeight) {
    if (!dialogFontReady()) return false;
    *width = text ? dialogTextWidth(text, std::strlen(text)) : 0;
    *lineHeight = dialogFontMetrics().lineHeight;
    return true;
}

// ---- running ----

int32_t runModalDialog(const DialogTemplate& layout, const DialogProcedure& procedure) {
    std::unique_ptr<Dialog> dialog = buildDialog(layout, procedure);
    Dialog* d = dialog.get();
    d->modal = true;
    // Before the window is made, so that the title, size and texts set by the procedure are there
    // from the first frame.
    initialise(d);
    if (backend == DialogBackend::Scripted) return answerScripted(d) ? d->endCode : -1;
    if (!wantsDrawn() || !createWindow(d)) return -1;
    if (d->ended) return d->endCode;

    // A procedure may open another modal dialog from a command; the outer one is put back when the
    // inner loop ends.
    Dialog* outerModal = modalDialog;
    modalDialog = d;
    if (dialogShownHook) dialogShownHook(d);
    // Events of the game's window wait in a list and go back to the queue after the dialog.
    std::vector<SDL_Event> kept;
    // Without a real display no player can answer: once nothing has come for a
    // while the dialog is refused, so a headless run never waits for ever.
    const bool headless = !errorDialogHasDisplay();
    int idlePolls = 0;
    while (!d->ended) {
        if (d->dirty) redraw(d);
        SDL_Event event;
        if (!SDL_WaitEventTimeout(&event, 100)) {
            // 20 empty polls of 100 ms make about two seconds. Any event sets the count back to 0,
            // and a real display switches this off.
            if (headless && ++idlePolls >= kHeadlessIdlePolls) {
                if (d->refuseId) sendCommand(d, d->refuseId);
                // Covers a dialog without a refusing button and a procedure that does not end on
                // the refusal.
                if (!d->ended) endDialog(d, -1);
            }
            continue;
        }
        idlePolls = 0;
        if (event.type == SDL_QUIT) {
            // Kept so that the program still sees the quit request once the dialog has closed.
            kept.push_back(event);
            sendCommand(d, d->refuseId ? d->refuseId : d->acceptId);
            // A dialog without buttons ends with the program.
            if (!d->refuseId && !d->acceptId && !d->ended) endDialog(d, -1);
            continue;
        }
        uint32_t windowId = eventWindowId(event);
        bool keyboard = event.type == SDL_KEYDOWN || event.type == SDL_KEYUP || event.type == SDL_TEXTINPUT;
        if (Dialog* target = dialogOfWindow(windowId)) {
            handleEvent(target, event);
        } else if (keyboard) {
            handleEvent(d, event);  // a modal dialog has the keyboard
        } else if (windowId == 0 && event.type >= SDL_MOUSEMOTION && event.type <= SDL_MOUSEWHEEL) {
            // Mouse events that name no window are given to the modal dialog as well.
            handleEvent(d, event);
        } else {
            kept.push_back(event);
        }
        // After the dispatch, when no handler of this loop is still using the dialog that ended.
        sweepEndedModeless();
    }
    modalDialog = outerModal;
    // Added at the end of the queue in the order they arrived, so they come after anything already
    // waiting there.
    if (!kept.empty()) SDL_PeepEvents(kept.data(), int(kept.size()), SDL_ADDEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    return d->endCode;
}

// Returns as soon as the window is up; takeDialogEvent and redrawDialogs then keep the dialog
// going. With the scripted backend it is played to the end within this call and not added to the
// open dialogs.
DialogOpenResult openModelessDialog(const DialogTemplate& layout, const DialogProcedure& procedure) {
    std::unique_ptr<Dialog> dialog = buildDialog(layout, procedure);
    Dialog* d = dialog.get();
    initialise(d);
    if (backend == DialogBackend::Scripted)
        return answerScripted(d) ? DialogOpenResult::Answered : DialogOpenResult::Unavailable;
    if (!wantsDrawn() || !createWindow(d)) return DialogOpenResult::Unavailable;
    // The list owns the dialog from here on. It is added before the hook runs, so openDialogs
    // already includes it.
    modeless.push_back(std::move(dialog));
    if (dialogShownHook) dialogShownHook(d);
    // Initialise or the hook may have ended the dialog already; d must not be used after this
    // line.
    sweepEndedModeless();
    return DialogOpenResult::Shown;
}

// Leaves out dialogs that have ended but are not swept yet; dialogsOpen still counts those.
std::vector<Dialog*> openDialogs() {
    std::vector<Dialog*> out;
    for (auto& d : modeless)
        if (!d->ended) out.push_back(d.get());
    return out;
}

// Destroys the modeless dialogs at once, without a command to their procedures. A running modal
// dialog is not affected.
void closeAllDialogs() { modeless.clear(); }

bool dialogsOpen() { return !modeless.empty(); }

// True means that the event belonged to a dialog and the caller should not use it further. An
// ended dialog stays in the list until redrawDialogs sweeps it, so both need to be called
// regularly.
bool takeDialogEvent(const SDL_Event& event) {
    Dialog* target = dialogOfWindow(eventWindowId(event));
    if (!target) return false;
    handleEvent(target, event);
    return true;
}

void redrawDialogs() {
    sweepEndedModeless();
    for (auto& d : modeless)
        if (d->dirty) redraw(d.get());
}

void setDialogBackend(DialogBackend b) { backend = b; }

DialogBackend dialogBackend() { return backend; }

void queueScriptedDialogAnswer(ScriptedDialogAnswer answer) { scriptedAnswers.push_back(std::move(answer)); }

void clearScriptedDialogAnswers() {
    // Wiped before the queue is emptied, as clearing alone would leave the texts in memory. The
    // recorded showings are dropped along with the answers.
    for (auto& answer : scriptedAnswers) wipe(answer);
    scriptedAnswers.clear();
    showings.clear();
}

// Empty for an unknown id as well as for an empty or password item.
std::string DialogShowing::itemText(int32_t id) const {
    for (const auto& [itemId, text] : items)
        if (itemId == id) return text;
    return {};
}

std::vector<DialogShowing> takeDialogShowings() {
    std::vector<DialogShowing> out;
    // The swap leaves the global list empty, so a showing is handed out once.
    out.swap(showings);
    return out;
}

// 0 when there is no window, which dialogOfWindow treats as no match.
uint32_t dialogWindowId(Dialog* dialog) { return dialog->window ? SDL_GetWindowID(dialog->window) : 0; }

// Called once a drawn dialog's window exists, and for a modal dialog before its loop starts.
// Scripted dialogs do not call it.
void (*dialogShownHook)(Dialog* dialog) = nullptr;

// Fills pixels row by row with one ARGB value per pixel. The width and height must not be
// negative, since they are converted to size_t for the buffer size.
bool readDialogPixels(Dialog* dialog, const DialogRect& rect, std::vector<uint32_t>& pixels) {
    if (!dialog->window) return false;
    // Drawn afresh, so the result shows the current state even if changes were still pending. This
    // can fail to get a renderer, hence the test that follows.
    redraw(dialog);
    if (!dialog->renderer) return false;
    pixels.assign(size_t(rect.width) * size_t(rect.height), 0);
    SDL_Rect area{rect.x, rect.y, rect.width, rect.height};
    return SDL_RenderReadPixels(dialog->renderer, &area, SDL_PIXELFORMAT_ARGB8888, pixels.data(), rect.width * 4) == 0;
}

}  // namespace platform
