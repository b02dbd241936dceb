/*
 * Turns a list of model commands into a Model3D and returns its text or saves it to a path. Both
 * routes build the model through fill, so the same commands give them the same model, and
 * everyModelCommand supplies a ready list to feed them.
 */
#include "tools/model_text.h"

#include "graphics/draw3d/models_3d.h"

namespace {

void fill(Model3D& model, const std::vector<ModelTextCommand>& commands) {
    for (const ModelTextCommand& c : commands) {
        // Slots start at zero, so a command with fewer values leaves the rest zero; values past
        // kModelSlotCount are dropped.
        ModelSlot slots[kModelSlotCount] = {};
        for (size_t k = 0; k < c.slots.size() && k < size_t(kModelSlotCount); ++k) {
            if (isModelIntegerSlot(c.type, int32_t(k)))
                slots[k].i = saturatingInt32(c.slots[k]);
            else
                slots[k].f = float(c.slots[k]);
        }
        model.appendCommand(c.type, slots);
    }
}

}  // namespace

std::string modelText(const std::vector<ModelTextCommand>& commands) {
    Model3D model;
    fill(model, commands);
    return model.text();
}

bool writeModelTextFile(const std::string& path, const std::vector<ModelTextCommand>& commands) {
    Model3D model;
    fill(model, commands);
    return model.saveText(path);
}

// Types 0 to 15 appear once each, with type 1, which has no values, placed after 9.
std::vector<ModelTextCommand> everyModelCommand() {
    return {
        {0, {4}},
        {2, {1.5, -2.25, 3}},
        {3, {0.1, 0.2, 0.3, 0x123456, 0.5}},
        {4, {1, 2, 3, 0.25, 0.75}},
        {5, {4, 5, 6, 0.5, 1.5, 0xFF00FF, 1}},
        {6, {7, 8, 9, 0, 0, 1}},
        {7, {1e-7, -1e7, 3.4e38, 0, 1, 0, 0x00FF00, 0.125}},
        {8, {-1, -2, -3, 1, 0, 0, 0.5, 0.5}},
        {9, {10, 20, 30, 0, -1, 0, 2, 3, 0x0000FF, 0.75}},
        {1, {}},
        {10, {-6, -7, -5, 7, 6, 8, 2, 1.5}},
        {11, {-8, -6, -9, 6, 8, 7, 1, 1, 1, 24}},
        {12, {0, 0, 0, 4, 4, 9, 2, 1, 0, 7}},
        {13, {-9, -7, -8, 9, 7, 9, 1, 1, 20}},
        {14, {0, 0, 0, 10, 0, 5, 1, 1}},
        {15, {0, 0, 0, 10, 10, 2, 3, 4}},
    };
}
