/*
 * Makes the 3D functions callable from game scripts by binding each script name to the C++
 * function that answers it. The names sit in three constant tables, and a single function hands
 * them to registerBuiltinTable, picking tables by the layer mode flag in gameData. Outside layer
 * mode scripts get the rows numbered 1 to 101, in layer mode those numbered 88 to 157, so the
 * matrix rows are the only ones common to both. The flag must be final before that function runs,
 * because nothing here is added or withdrawn later. In layer mode the function also puts the
 * matrix stack into its starting state.
 */
#include "graphics/builtins/graphics3d_builtins.h"

#include "data/game_data.h"
#include "graphics/builtins/graphics3d_matrix_builtins.h"
#include "graphics/builtins/graphics3d_mode_builtins.h"
#include "graphics/builtins/graphics3d_state_builtins.h"
#include "graphics/builtins/graphics3d_world_builtins.h"
#include "vm/builtin_registry.h"

namespace {

// Outside layer mode: the older 3D interface. Alias names share one body.
const BuiltinTableRow kOlderInterfaceRows[] = {
    builtinRow<0, graphics3dEnter>("graphics_3d_enter", 1),  // 1
    builtinRow<0, graphics3dLeave>("graphics_3d_leave", 1),
    builtinRow<1, graphics3dSetPerspective, "bool">("graphics_3d_set_perspective", 1),
    builtinRow<1, graphics3dSetDepthTest, "bool">("graphics_3d_set_depth_test", 1),
    builtinRow<1, graphics3dSetDepth, "real">("graphics_3d_set_depth", 1),  // 5
    builtinRow<1, graphics3dSetSmoothShading, "bool">("graphics_3d_set_smooth_shading", 1),
    builtinRow<4, graphics3dSetFog, "enable, colour, start, end">("graphics_3d_set_fog", 1),
    builtinRow<1, graphics3dSetBackfaceCulling, "bool">("graphics_3d_set_backface_culling", 1),
    builtinRow<1, graphics3dSetDepthWrite, "bool">("graphics_3d_set_depth_write", 1),
    builtinRow<1, graphics3dPrimitiveOpen, "kind">("graphics_3d_primitive_open", 1),  // 10
    builtinRow<2, graphics3dPrimitiveOpenTexture, "kind, texture">("graphics_3d_primitive_open_texture", 1),
    builtinRow<0, graphics3dPrimitiveClose>("graphics_3d_primitive_close", 1),
    builtinRow<3, graphics3dVertex, "x, y, z">("graphics_3d_vertex", 1),
    builtinRow<5, graphics3dVertexColour, "x, y, z, colour, alpha">("graphics_3d_vertex_colour", 1),
    builtinRow<5, graphics3dVertexColour, "x, y, z, colour, alpha">("graphics_3d_vertex_colour_alias", 1),  // 15
    builtinRow<5, graphics3dVertexTexture, "x, y, z, u, v">("graphics_3d_vertex_texture", 1),
    builtinRow<7, graphics3dVertexTextureColour, "x, y, z, u, v, colour, alpha">("graphics_3d_vertex_texture_colour", 1),
    builtinRow<7, graphics3dVertexTextureColour, "x, y, z, u, v, colour, alpha">("graphics_3d_vertex_texture_colour_alias", 1),
    builtinRow<6, graphics3dVertexNormal, "x, y, z, nx, ny, nz">("graphics_3d_vertex_normal", 1),
    builtinRow<8, graphics3dVertexNormalColour, "x, y, z, nx, ny, nz, colour, alpha">("graphics_3d_vertex_normal_colour", 1),  // 20
    builtinRow<8, graphics3dVertexNormalColour, "x, y, z, nx, ny, nz, colour, alpha">("graphics_3d_vertex_normal_colour_alias", 1),
    builtinRow<8, graphics3dVertexNormalTexture, "x, y, z, nx, ny, nz, u, v">("graphics_3d_vertex_normal_texture", 1),
    builtinRow<10, graphics3dVertexNormalTextureColour, "x, y, z, nx, ny, nz, u, v, colour, alpha">("graphics_3d_vertex_normal_texture_colour", 1),
    builtinRow<10, graphics3dVertexNormalTextureColour, "x, y, z, nx, ny, nz, u, v, colour, alpha">("graphics_3d_vertex_normal_texture_colour_alias", 1),
    builtinRow<9, graphics3dDrawBox, "x1, y1, z1, x2, y2, z2, texture, hrepeat, vrepeat">("graphics_3d_draw_box", 1),  // 25
    builtinRow<11, graphics3dDrawCylinder, "x1, y1, z1, x2, y2, z2, texture, hrepeat, vrepeat, closed, steps">("graphics_3d_draw_cylinder", 1),
    builtinRow<11, graphics3dDrawCone, "x1, y1, z1, x2, y2, z2, texture, hrepeat, vrepeat, closed, steps">("graphics_3d_draw_cone", 1),
    builtinRow<10, graphics3dDrawEllipsoid, "x1, y1, z1, x2, y2, z2, texture, hrepeat, vrepeat, steps">("graphics_3d_draw_ellipsoid", 1),
    builtinRow<9, graphics3dDrawWall, "x1, y1, z1, x2, y2, z2, texture, hrepeat, vrepeat">("graphics_3d_draw_wall", 1),
    builtinRow<9, graphics3dDrawFloor, "x1, y1, z1, x2, y2, z2, texture, hrepeat, vrepeat">("graphics_3d_draw_floor", 1),  // 30
    builtinRow<9, graphics3dLookAt, "xfrom, yfrom, zfrom, xto, yto, zto, xup, yup, zup">("graphics_3d_look_at", 1),
    builtinRow<13, graphics3dLookAtFull, "xfrom, yfrom, zfrom, xto, yto, zto, xup, yup, zup, angle, aspect, znear, zfar">("graphics_3d_look_at_full", 1),
    builtinRow<5, graphics3dSetOrthographicView, "x, y, w, h, angle">("graphics_3d_set_orthographic_view", 1),
    builtinRow<5, graphics3dSetPerspectiveView, "x, y, w, h, angle">("graphics_3d_set_perspective_view", 1),
    builtinRow<0, graphics3dTransformSetIdentity>("graphics_3d_transform_set_identity", 1),  // 35
    builtinRow<3, graphics3dTransformSetTranslation, "x, y, z">("graphics_3d_transform_set_translation", 1),
    builtinRow<3, graphics3dTransformSetScaling, "x, y, z">("graphics_3d_transform_set_scaling", 1),
    builtinRow<1, graphics3dTransformSetRotationX, "angle">("graphics_3d_transform_set_rotation_x", 1),
    builtinRow<1, graphics3dTransformSetRotationY, "angle">("graphics_3d_transform_set_rotation_y", 1),
    builtinRow<1, graphics3dTransformSetRotationZ, "angle">("graphics_3d_transform_set_rotation_z", 1),  // 40
    builtinRow<4, graphics3dTransformSetRotationAxis, "x, y, z, angle">("graphics_3d_transform_set_rotation_axis", 1),
    builtinRow<3, graphics3dTransformAddTranslation, "x, y, z">("graphics_3d_transform_add_translation", 1),
    builtinRow<3, graphics3dTransformAddScaling, "x, y, z">("graphics_3d_transform_add_scaling", 1),
    builtinRow<1, graphics3dTransformAddRotationX, "angle">("graphics_3d_transform_add_rotation_x", 1),
    builtinRow<1, graphics3dTransformAddRotationY, "angle">("graphics_3d_transform_add_rotation_y", 1),  // 45
    builtinRow<1, graphics3dTransformAddRotationZ, "angle">("graphics_3d_transform_add_rotation_z", 1),
    builtinRow<4, graphics3dTransformAddRotationAxis, "x, y, z, angle">("graphics_3d_transform_add_rotation_axis", 1),
    builtinRow<0, graphics3dTransformStackClear>("graphics_3d_transform_stack_clear", 1),
    builtinRow<0, graphics3dTransformStackEmpty>("graphics_3d_transform_stack_empty", 1),
    builtinRow<0, graphics3dTransformStackPush>("graphics_3d_transform_stack_push", 1),  // 50
    builtinRow<0, graphics3dTransformStackPop>("graphics_3d_transform_stack_pop", 1),
    builtinRow<0, graphics3dTransformStackTop>("graphics_3d_transform_stack_top", 1),
    builtinRow<0, graphics3dTransformStackDrop>("graphics_3d_transform_stack_drop", 1),
    builtinRow<3, graphics3dTransformVertex, "x, y, z">("graphics_3d_transform_vertex", 1),
    builtinRow<0, graphics3dModelCreate>("graphics_3d_model_create", 1),  // 55
    builtinRow<1, graphics3dModelDestroy, "model">("graphics_3d_model_destroy", 1),
    builtinRow<1, graphics3dModelClear, "model">("graphics_3d_model_clear", 1),
    builtinRow<2, graphics3dModelLoad, "model, file name">("graphics_3d_model_load", 1),
    builtinRow<2, graphics3dModelSave, "model, file name">("graphics_3d_model_save", 1),
    builtinRow<5, graphics3dModelDraw, "model, x, y, z, texture">("graphics_3d_model_draw", 1),  // 60
    builtinRow<2, graphics3dModelPrimitiveOpen, "model, kind">("graphics_3d_model_primitive_open", 1),
    builtinRow<1, graphics3dModelPrimitiveClose, "model">("graphics_3d_model_primitive_close", 1),
    builtinRow<4, graphics3dModelVertex, "model, x, y, z">("graphics_3d_model_vertex", 1),
    builtinRow<6, graphics3dModelVertexColour, "model, x, y, z, colour, alpha">("graphics_3d_model_vertex_colour", 1),
    builtinRow<6, graphics3dModelVertexColour, "model, x, y, z, colour, alpha">("graphics_3d_model_vertex_colour_alias", 1),  // 65
    builtinRow<6, graphics3dModelVertexTexture, "model, x, y, z, u, v">("graphics_3d_model_vertex_texture", 1),
    builtinRow<8, graphics3dModelVertexTextureColour, "model, x, y, z, u, v, colour, alpha">("graphics_3d_model_vertex_texture_colour", 1),
    builtinRow<8, graphics3dModelVertexTextureColour, "model, x, y, z, u, v, colour, alpha">("graphics_3d_model_vertex_texture_colour_alias", 1),
    builtinRow<7, graphics3dModelVertexNormal, "model, x, y, z, nx, ny, nz">("graphics_3d_model_vertex_normal", 1),
    builtinRow<9, graphics3dModelVertexNormalColour, "model, x, y, z, nx, ny, nz, colour, alpha">("graphics_3d_model_vertex_normal_colour", 1),  // 70
    builtinRow<9, graphics3dModelVertexNormalColour, "model, x, y, z, nx, ny, nz, colour, alpha">("graphics_3d_model_vertex_normal_colour_alias", 1),
    builtinRow<9, graphics3dModelVertexNormalTexture, "model, x, y, z, nx, ny, nz, u, v">("graphics_3d_model_vertex_normal_texture", 1),
    builtinRow<11, graphics3dModelVertexNormalTextureColour, "model, x, y, z, nx, ny, nz, u, v, colour, alpha">("graphics_3d_model_vertex_normal_texture_colour", 1),
    builtinRow<11, graphics3dModelVertexNormalTextureColour, "model, x, y, z, nx, ny, nz, u, v, colour, alpha">("graphics_3d_model_vertex_normal_texture_colour_alias", 1),
    builtinRow<9, graphics3dModelBox, "model, x1, y1, z1, x2, y2, z2, hrepeat, vrepeat">("graphics_3d_model_box", 1),  // 75
    builtinRow<11, graphics3dModelCylinder, "model, x1, y1, z1, x2, y2, z2, hrepeat, vrepeat, closed, steps">("graphics_3d_model_cylinder", 1),
    builtinRow<11, graphics3dModelCone, "model, x1, y1, z1, x2, y2, z2, hrepeat, vrepeat, closed, steps">("graphics_3d_model_cone", 1),
    builtinRow<10, graphics3dModelEllipsoid, "model, x1, y1, z1, x2, y2, z2, hrepeat, vrepeat, steps">("graphics_3d_model_ellipsoid", 1),
    builtinRow<9, graphics3dModelWall, "model, x1, y1, z1, x2, y2, z2, hrepeat, vrepeat">("graphics_3d_model_wall", 1),
    builtinRow<9, graphics3dModelFloor, "model, x1, y1, z1, x2, y2, z2, hrepeat, vrepeat">("graphics_3d_model_floor", 1),  // 80
    builtinRow<1, graphics3dLightSetAmbient, "colour">("graphics_3d_light_set_ambient", 1),
    builtinRow<5, graphics3dLightMakeDirectional, "light, dx, dy, dz, colour">("graphics_3d_light_make_directional", 1),
    builtinRow<6, graphics3dLightMakePoint, "light, x, y, z, range, colour">("graphics_3d_light_make_point", 1),
    builtinRow<2, graphics3dLightEnable, "light, bool">("graphics_3d_light_enable", 1),
    builtinRow<1, graphics3dSetLighting, "bool">("graphics_3d_set_lighting", 1),  // 85
    builtinRow<1, graphics3dSetAlphaBlend, "integer">("graphics_3d_set_alpha_blend", 0),
    builtinRow<1, graphics3dSetAlphaBlend, "integer">("graphics_3d_enable_alpha_blend", 0),
};

// In every game: the transforms as arrays, matrix builders, the frustum test.
const BuiltinTableRow kMatrixRows[] = {
    {"graphics_3d_matrix_get", graphics3dMatrixGet, 1, 1, "kind"},  // 88
    {"graphics_3d_matrix_set", graphics3dMatrixSet, 2, 1, "kind, matrix"},
    {"graphics_3d_matrix_make_identity", graphics3dMatrixMakeIdentity, 0, 1},  // 90
    refusingMore({"graphics_3d_matrix_make_transform", graphics3dMatrixMakeTransform, 9, 1, "x, y, z, xrot, yrot, zrot, xscale, yscale, zscale"}),
    {"graphics_3d_matrix_make_look_at", graphics3dMatrixMakeLookAt, 9, 1, "xfrom, yfrom, zfrom, xto, yto, zto, xup, yup, zup"},
    {"graphics_3d_matrix_make_orthographic", graphics3dMatrixMakeOrthographic, 4, 1, "w, h, znear, zfar"},
    {"graphics_3d_matrix_make_perspective", graphics3dMatrixMakePerspective, 4, 1, "w, h, znear, zfar"},
    {"graphics_3d_matrix_make_perspective_angle", graphics3dMatrixMakePerspectiveAngle, 4, 1, "fov, aspect, znear, zfar"},  // 95
    refusingMore({"graphics_3d_matrix_multiply", graphics3dMatrixMultiply, 2, 1, "a, b"}),
    {"graphics_3d_matrix_transform_vertex", graphics3dMatrixTransformVertex, 4, 1, "matrix, x, y, z"},
    {"graphics_3d_frustum_update", graphics3dFrustumUpdate, 0, 1},
    {"graphics_3d_sphere_is_visible", graphics3dSphereIsVisible, 4, 1, "x, y, z, radius"},
    {"graphics_3d_texture_release_all", graphics3dTextureReleaseAll, 0, 0},  // 100
    {"graphics_3d_flush", graphics3dFlush, 0, 0},
};

// In layer mode: the matrix stack, the GPU states and the layer lights.
const BuiltinTableRow kLayerRows[] = {
    takingAtMost<1>({"graphics_3d_matrix_stack_push", graphics3dMatrixStackPush, 0, 1}),  // 102
    {"graphics_3d_matrix_stack_pop", graphics3dMatrixStackPop, 0, 1},
    {"graphics_3d_matrix_stack_set", graphics3dMatrixStackSet, 1, 1, "matrix"},
    {"graphics_3d_matrix_stack_clear", graphics3dMatrixStackClear, 0, 1},  // 105
    {"graphics_3d_matrix_stack_top", graphics3dMatrixStackTop, 0, 1},
    {"graphics_3d_matrix_stack_is_empty", graphics3dMatrixStackIsEmpty, 0, 1},
    {"graphics_3d_state_set_blend_enable", graphics3dStateSetBlendEnable, 1, 1, "integer"},
    {"graphics_3d_state_set_depth_test_enable", graphics3dStateSetDepthTestEnable, 1, 1, "integer"},
    {"graphics_3d_state_set_depth_func", graphics3dStateSetDepthFunc, 1, 1, "integer"},  // 110
    {"graphics_3d_state_set_depth_write_enable", graphics3dStateSetDepthWriteEnable, 1, 1, "bool"},
    takingAtLeast<1>({"graphics_3d_state_set_fog", graphics3dStateSetFog, 4, 1, "enable, colour, start, end"}),
    {"graphics_3d_state_set_cull_mode", graphics3dStateSetCullMode, 1, 1, "integer"},
    {"graphics_3d_state_set_blending", graphics3dStateSetBlending, 1, 1, "preset"},
    takingAtLeast<1>({"graphics_3d_state_set_blending_full", graphics3dStateSetBlendingFull, 2, 1, "source, destination"}),  // 115
    takingAtLeast<1>({"graphics_3d_state_set_blending_full_separate", graphics3dStateSetBlendingFullSeparate, 4, 1, "source, destination, alpha source, alpha destination"}),
    takingAtLeast<1>({"graphics_3d_state_set_channel_write_mask", graphics3dStateSetChannelWriteMask, 4, 1, "red, green, blue, alpha"}),
    {"graphics_3d_state_set_alpha_test_enable", graphics3dStateSetAlphaTestEnable, 1, 1, "bool"},
    {"graphics_3d_state_set_alpha_test_threshold", graphics3dStateSetAlphaTestThreshold, 1, 1, "integer"},
    {"graphics_3d_state_set_alpha_test_func", graphics3dStateSetAlphaTestFunc, 1, 1, "integer"},  // 120
    {"graphics_3d_state_set_texture_smoothing", graphics3dStateSetTextureSmoothing, 1, 1, "bool"},
    {"graphics_3d_state_set_texture_smoothing_stage", graphics3dStateSetTextureSmoothingStage, 2, 1, "stage, bool"},
    {"graphics_3d_state_set_texture_wrap", graphics3dStateSetTextureWrap, 1, 1, "bool"},
    {"graphics_3d_state_set_texture_wrap_stage", graphics3dStateSetTextureWrapStage, 2, 1, "stage, bool"},
    {"graphics_3d_state_get_blend_enable", graphics3dStateGetBlendEnable, 0, 1},  // 125
    {"graphics_3d_state_get_depth_test_enable", graphics3dStateGetDepthTestEnable, 0, 1},
    {"graphics_3d_state_get_depth_func", graphics3dStateGetDepthFunc, 0, 1},
    {"graphics_3d_state_get_depth_write_enable", graphics3dStateGetDepthWriteEnable, 0, 1},
    {"graphics_3d_state_get_fog", graphics3dStateGetFog, 0, 1},
    {"graphics_3d_state_get_cull_mode", graphics3dStateGetCullMode, 0, 1},  // 130
    {"graphics_3d_state_get_blending", graphics3dStateGetBlending, 0, 1},
    {"graphics_3d_state_get_blending_full", graphics3dStateGetBlendingFull, 0, 1},
    {"graphics_3d_state_get_blending_full_separate", graphics3dStateGetBlendingFullSeparate, 0, 1},
    {"graphics_3d_state_get_blend_src", graphics3dStateGetBlendSrc, 0, 1},
    {"graphics_3d_state_get_blend_dest", graphics3dStateGetBlendDest, 0, 1},  // 135
    {"graphics_3d_state_get_blend_src_alpha", graphics3dStateGetBlendSrcAlpha, 0, 1},
    {"graphics_3d_state_get_blend_dest_alpha", graphics3dStateGetBlendDestAlpha, 0, 1},
    {"graphics_3d_state_get_channel_write_mask", graphics3dStateGetChannelWriteMask, 0, 1},
    {"graphics_3d_state_get_alpha_test_enable", graphics3dStateGetAlphaTestEnable, 0, 1},
    {"graphics_3d_state_get_alpha_test_threshold", graphics3dStateGetAlphaTestThreshold, 0, 1},  // 140
    {"graphics_3d_state_get_alpha_test_func", graphics3dStateGetAlphaTestFunc, 0, 1},
    {"graphics_3d_state_get_texture_smoothing", graphics3dStateGetTextureSmoothing, 0, 1},
    {"graphics_3d_state_get_texture_smoothing_stage", graphics3dStateGetTextureSmoothingStage, 1, 1, "stage"},
    {"graphics_3d_state_get_texture_wrap", graphics3dStateGetTextureWrap, 0, 1},
    {"graphics_3d_state_get_texture_wrap_stage", graphics3dStateGetTextureWrapStage, 1, 1, "stage"},  // 145
    {"graphics_3d_state_push", graphics3dStatePush, 0, 1},
    {"graphics_3d_state_pop", graphics3dStatePop, 0, 1},
    {"graphics_3d_state_to_map", graphics3dStateToMap, 0, 1},
    {"graphics_3d_state_from_map", graphics3dStateFromMap, 1, 1, "map id"},
    builtinRow<1, graphics3dLightSetAmbient, "colour">("graphics_3d_layer_light_set_ambient", 1),  // 150
    builtinRow<5, graphics3dLightMakeDirectional, "light, dx, dy, dz, colour">("graphics_3d_layer_light_make_directional", 1),
    builtinRow<6, graphics3dLightMakePoint, "light, x, y, z, range, colour">("graphics_3d_layer_light_make_point", 1),
    builtinRow<2, graphics3dLightEnable, "light, bool">("graphics_3d_layer_light_enable", 1),
    builtinRow<1, graphics3dSetLighting, "bool">("graphics_3d_layer_set_lighting", 1),
    builtinRow<0, graphics3dLayerLightGetAmbient>("graphics_3d_layer_light_get_ambient", 1),  // 155
    {"graphics_3d_layer_light_get", graphics3dLayerLightGet, 1, 1, "light"},
    builtinRow<0, graphics3dLayerGetLighting>("graphics_3d_layer_get_lighting", 1),
};

}  // namespace

// Runs inside the pre-scan, after the general chunk has decided layer mode.
void registerGraphics3DBuiltins() {
    // Read once into a local, so the two tests below cannot disagree. The numbers at the row ends
    // run on through all three tables, which makes them places in the source and not the order of
    // registration: in layer mode the first row registered here is the one numbered 88, and the 87
    // before it are skipped. That gives 87 + 14 = 101 rows outside layer mode and 14 + 56 = 70
    // rows inside it. A row added to the first table shifts each number after it.
    const bool layerMode = gameData.layerMode;
    // In these rows the number in angle brackets equals the count of names in the argument text,
    // so both change together with the function that reads the arguments. For
    // graphics_3d_draw_cylinder, six corner coordinates, a texture, two repeats, closed and steps
    // make 11. graphics_3d_model_cylinder also has 11, but the model takes the first place and the
    // texture drops out, to be given to graphics_3d_model_draw instead; argument positions
    // therefore differ between the two sets. An alias repeats the count and text of its partner,
    // and both rows need the same edit.
    if (!layerMode) registerBuiltinTable(kOlderInterfaceRows);
    // Needs no test, since both modes use these rows. The functions behind them receive argc and
    // the argument array directly, and those that need arguments check the count themselves. For
    // the two rows wrapped in refusingMore, the function compares argc with exactly 9 or exactly
    // 2, so a new parameter means changing the row and that comparison together. Scripts also have
    // an order to keep: graphics_3d_sphere_is_visible tests against planes that
    // graphics_3d_frustum_update stored, so the update has to come first and again after each
    // change of view or projection.
    registerBuiltinTable(kMatrixRows);
    // The opposite of the test above, so exactly one of the two conditional tables is registered.
    // A layer game gets no graphics_3d_vertex from here, and the other games get no
    // graphics_3d_state_set_fog. No name stands in two of the tables, so none of them can replace
    // a row of another. A function wanted in both modes belongs in the matrix table, or needs a
    // row in each conditional table under its own name, as the lights have.
    if (layerMode) {
        // Five light rows here bind functions that the older table binds too, for ambient colour,
        // directional light, point light, enabling a light and lighting as a whole, so a change to
        // one of those functions reaches both modes. The rows that read light values back exist in
        // this table alone. graphics_3d_matrix_stack_push states 0 arguments but is wrapped in
        // takingAtMost<1>, because its function accepts an optional matrix: with none it copies
        // the top, with one it multiplies the top by it.
        registerBuiltinTable(kLayerRows);
        // Puts the identity into the bottom entry and makes that entry the top. The stack
        // functions read the entry at the top without asking whether anything was pushed, and a
        // push with an argument multiplies the old top by it, so the first push of M yields M only
        // if the identity lies beneath. Running the registration again in layer mode also discards
        // whatever was on the stack. The other mode can do without this call, because the rows
        // that reach the stack are in the layer table alone.
        clearMatrixStack();
    }
}
