/*
 * Lists the drawing builtins as table rows and hands them to the registry, and also stores texture
 * handles as script results. A row ties a name to the function that runs it, with its argument
 * count, a flag byte and, for many, a text naming the arguments. The rows form three runs, the
 * middle one defined in another source file, and are registered in one fixed order. A row's place
 * in that sequence matters as much as its content, so adding, removing or moving one affects those
 * after it. A compile-time check guards the total.
 */
#include "graphics/builtins/draw_builtins.h"

#include <iterator>

#include "graphics/builtins/draw_display_builtins.h"
#include "graphics/builtins/draw_primitive_builtins.h"
#include "graphics/builtins/draw_skeleton_builtins.h"
#include "graphics/builtins/draw_sprite_builtins.h"
#include "graphics/builtins/draw_surface_builtins.h"
#include "graphics/builtins/draw_texture_text_builtins.h"
#include "graphics/builtins/draw_tile_builtins.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/value.h"

namespace {

// The family in registration order: name, function, argument count, flag
// byte. Rows naming one function under two names are aliases; members not
// built yet hold their places with unavailableRow, so later ids stay put.
const BuiltinTableRow kDrawRows[] = {
    {"draw_display_get_width", drawDisplayGetWidth, 0, 0},  // 1
    {"draw_display_get_height", drawDisplayGetHeight, 0, 0},  // 2
    {"draw_display_get_colour_depth", drawDisplayGetColourDepth, 0, 0},  // 3
    {"draw_display_get_frequency", drawDisplayGetFrequency, 0, 0},  // 4
    {"draw_display_get_platform_value", drawDisplayGetPlatformValue, 0, 0},  // 5
    {"draw_display_set_size", drawDisplaySetSize, 2, 1, "width, height"},  // 6
    {"draw_display_set_colour_depth", drawDisplaySetColourDepth, 1, 1, "bits"},  // 7
    {"draw_display_set_frequency", drawDisplaySetFrequency, 1, 1, "rate"},  // 8
    {"draw_display_set_all", drawDisplaySetAll, 4, 1, "width, height, rate, bits"},  // 9
    {"draw_display_test_all", drawDisplayTestAll, 4, 1, "width, height, rate, bits"},  // 10
    {"draw_display_reset", drawDisplayReset, 2, 1, "anti-aliasing level, vertical sync"},  // 11
    {"draw_display_mouse_get_x", drawDisplayMouseGetX, 0, 0},  // 12
    {"draw_display_mouse_get_y", drawDisplayMouseGetY, 0, 0},  // 13
    {"draw_display_mouse_set", drawDisplayMouseSet, 2, 0, "x, y"},  // 14
    {"draw_set_auto_drawing", drawSetAutoDrawing, 1, 0, "on"},  // 15
    {"draw_get_batch_mode", drawGetBatchMode, 0, 0},  // 16
    {"draw_display_get_flip_present", drawDisplayGetFlipPresent, 0, 0},  // 17
    {"draw_set_batch_mode", drawSetBatchMode, 1, 0, "mode"},  // 18
    {"draw_display_set_flip_present", drawDisplaySetFlipPresent, 1, 0, "on"},  // 19
    takingAtLeast<0>({"draw_display_ignored_setting", drawIgnoredSetter, 1, 0, "does nothing"}),  // 20
    takingAtLeast<0>({"draw_mouse_events_set_ignored", drawIgnoredSetter, 1, 0, "does nothing"}),  // 21
    {"draw_mouse_events_get", drawMouseEventsGet, 0, 0},  // 22
    {"draw_window_set_fullscreen", drawWindowSetFullscreen, 1, 0, "on"},  // 23
    {"draw_window_get_fullscreen", drawWindowGetFullscreen, 0, 0},  // 24
    takingAtLeast<0>({"draw_window_ignored_set_1", drawIgnoredSetter, 1, 0}),  // 25
    {"draw_window_ignored_get_1", drawIgnoredGetter, 0, 0},  // 26
    takingAtLeast<0>({"draw_window_ignored_set_2", drawIgnoredSetter, 1, 0}),  // 27
    {"draw_window_ignored_get_2", drawIgnoredGetter, 0, 0},  // 28
    takingAtLeast<0>({"draw_window_ignored_set_3", drawIgnoredSetter, 1, 0}),  // 29
    {"draw_window_ignored_get_3", drawIgnoredGetter, 0, 0},  // 30
    takingAtLeast<0>({"draw_window_ignored_set_4", drawIgnoredSetter, 1, 0}),  // 31
    {"draw_window_ignored_get_4", drawIgnoredGetter, 0, 0},  // 32
    {"draw_window_set_caption", drawWindowSetCaption, 1, 0, "text"},  // 33
    {"draw_window_get_caption", drawWindowGetCaption, 0, 0},  // 34
    {"draw_window_set_cursor", drawWindowSetCursor, 1, 0, "cursor constant"},  // 35
    {"draw_window_get_cursor", drawWindowGetCursor, 0, 0},  // 36
    {"draw_window_set_colour", drawWindowSetColour, 1, 0, "colour"},  // 37
    {"draw_window_set_colour_alias", drawWindowSetColour, 1, 0, "colour"},  // 38
    {"draw_window_get_colour", drawWindowGetColour, 0, 0},  // 39
    {"draw_window_get_colour_alias", drawWindowGetColour, 0, 0},  // 40
    {"draw_window_set_min_width", drawWindowSetMinWidth, 1, 0, "pixels"},  // 41
    {"draw_window_set_max_width", drawWindowSetMaxWidth, 1, 0, "pixels"},  // 42
    {"draw_window_set_min_height", drawWindowSetMinHeight, 1, 0, "pixels"},  // 43
    {"draw_window_set_max_height", drawWindowSetMaxHeight, 1, 0, "pixels"},  // 44
    {"draw_window_set_position", drawWindowSetPosition, 2, 0, "x, y"},  // 45
    {"draw_window_set_size", drawWindowSetSize, 2, 0, "width, height"},  // 46
    {"draw_window_set_rectangle", drawWindowSetRectangle, 4, 0, "x, y, width, height"},  // 47
    {"draw_window_centre", drawWindowCentre, 0, 0},  // 48
    {"draw_window_ignored_action", drawIgnoredSetter, 0, 0},  // 49
    {"draw_window_get_x", drawWindowGetX, 0, 0},  // 50
    {"draw_window_get_y", drawWindowGetY, 0, 0},  // 51
    {"draw_window_get_width", drawWindowGetWidth, 0, 0},  // 52
    {"draw_window_get_height", drawWindowGetHeight, 0, 0},  // 53
    {"draw_display_get_visible_rects", drawDisplayGetVisibleRects, 4, 0, "x1, y1, x2, y2"},  // 54
    {"draw_window_mouse_get_x", drawWindowMouseGetX, 0, 0},  // 55
    {"draw_window_mouse_get_y", drawWindowMouseGetY, 0, 0},  // 56
    {"draw_window_mouse_set", drawWindowMouseSet, 2, 0, "x, y"},  // 57
    {"draw_window_view_mouse_get_x", drawWindowViewMouseGetX, 1, 0, "view port"},  // 58
    {"draw_window_view_mouse_get_y", drawWindowViewMouseGetY, 1, 0, "view port"},  // 59
    takingAtLeast<0>({"draw_window_ignored_3", drawIgnoredSetter, 3, 0}),  // 60
    {"draw_window_views_mouse_get_x", drawWindowViewsMouseGetX, 0, 0},  // 61
    {"draw_window_views_mouse_get_y", drawWindowViewsMouseGetY, 0, 0},  // 62
    takingAtLeast<0>({"draw_window_ignored_2", drawIgnoredSetter, 2, 0}),  // 63
    {"draw_screen_to_file", drawScreenToFile, 1, 0, "path"},  // 64
    {"draw_screen_to_file_region", drawScreenToFileRegion, 5, 0, "path, x, y, width, height"},  // 65
    {"draw_read_pixel", drawReadPixel, 2, 0, "x, y"},  // 66
    {"draw_read_pixel_alpha", drawReadPixelAlpha, 2, 0, "x, y"},  // 67
    {"draw_set_colour", drawSetColour, 1, 0, "colour"},  // 68
    {"draw_set_colour_alias", drawSetColour, 1, 0, "colour"},  // 69
    {"draw_set_alpha", drawSetAlpha, 1, 0, "alpha"},  // 70
    {"draw_get_colour", drawGetColour, 0, 0},  // 71
    {"draw_get_colour_alias", drawGetColour, 0, 0},  // 72
    {"draw_get_alpha", drawGetAlpha, 0, 0},  // 73
    {"draw_make_colour", drawMakeColour, 3, 0, "red, green, blue"},  // 74
    {"draw_make_colour_alias", drawMakeColour, 3, 0, "red, green, blue"},  // 75
    {"draw_make_colour_from_rgb", drawMakeColour, 3, 0, "red, green, blue"},  // 76
    {"draw_make_colour_from_rgb_alias", drawMakeColour, 3, 0, "red, green, blue"},  // 77
    {"draw_make_colour_from_hsv", drawMakeColourFromHsv, 3, 0, "hue, saturation, value"},  // 78
    {"draw_make_colour_from_hsv_alias", drawMakeColourFromHsv, 3, 0, "hue, saturation, value"},  // 79
    {"draw_colour_get_red", drawColourGetRed, 1, 0, "colour"},  // 80
    {"draw_colour_get_red_alias", drawColourGetRed, 1, 0, "colour"},  // 81
    {"draw_colour_get_green", drawColourGetGreen, 1, 0, "colour"},  // 82
    {"draw_colour_get_green_alias", drawColourGetGreen, 1, 0, "colour"},  // 83
    {"draw_colour_get_blue", drawColourGetBlue, 1, 0, "colour"},  // 84
    {"draw_colour_get_blue_alias", drawColourGetBlue, 1, 0, "colour"},  // 85
    {"draw_colour_get_hue", drawColourGetHue, 1, 0, "colour"},  // 86
    {"draw_colour_get_hue_alias", drawColourGetHue, 1, 0, "colour"},  // 87
    {"draw_colour_get_saturation", drawColourGetSaturation, 1, 0, "colour"},  // 88
    {"draw_colour_get_saturation_alias", drawColourGetSaturation, 1, 0, "colour"},  // 89
    {"draw_colour_get_value", drawColourGetValue, 1, 0, "colour"},  // 90
    {"draw_colour_get_value_alias", drawColourGetValue, 1, 0, "colour"},  // 91
    {"draw_blend_colours", drawBlendColours, 3, 0, "colour 1, colour 2, amount"},  // 92
    {"draw_blend_colours_alias", drawBlendColours, 3, 0, "colour 1, colour 2, amount"},  // 93
    {"draw_set_blending", drawSetBlending, 1, 1, "mode"},  // 94
    {"draw_set_blending_full", drawSetBlendingFull, 2, 1, "source factor, destination factor"},  // 95
    {"draw_set_channel_write_mask", drawSetChannelWriteMask, 4, 1, "red, green, blue, alpha"},  // 96
    {"draw_set_channel_write_mask_alias", drawSetChannelWriteMask, 4, 1, "red, green, blue, alpha"},  // 97
    {"draw_set_alpha_test", drawSetAlphaTest, 1, 0, "on"},  // 98
    {"draw_set_alpha_test_threshold", drawSetAlphaTestThreshold, 1, 0, "value"},  // 99
    {"draw_get_alpha_test", drawGetAlphaTest, 0, 0},  // 100
    {"draw_get_alpha_test_threshold", drawGetAlphaTestThreshold, 0, 0},  // 101
    {"draw_clear", drawClear, 1, 0, "colour"},  // 102
    {"draw_clear_with_alpha", drawClearWithAlpha, 2, 0, "colour, alpha"},  // 103
    {"draw_point", drawPointBuiltin, 2, 0, "x, y"},  // 104
    {"draw_line", drawLineBuiltin, 4, 0, "x1, y1, x2, y2"},  // 105
    {"draw_thick_line", drawThickLine, 5, 0, "x1, y1, x2, y2, width"},  // 106
    {"draw_rectangle", drawRectangleBuiltin, 5, 0, "x1, y1, x2, y2, outline"},  // 107
    {"draw_rounded_rect", drawRoundedRect, 5, 0, "x1, y1, x2, y2, outline"},  // 108
    {"draw_rounded_rect_full", drawRoundedRectFull, 7, 0, "x1, y1, x2, y2, x radius, y radius, outline"},  // 109
    {"draw_triangle", drawTriangleBuiltin, 7, 0, "x1, y1, x2, y2, x3, y3, outline"},  // 110
    {"draw_circle", drawCircleBuiltin, 4, 0, "x, y, radius, outline"},  // 111
    {"draw_ellipse", drawEllipseBuiltin, 5, 0, "x1, y1, x2, y2, outline"},  // 112
    {"draw_arrow", drawArrowBuiltin, 5, 0, "x1, y1, x2, y2, head size"},  // 113
    {"draw_button", drawButtonBuiltin, 5, 0, "x1, y1, x2, y2, up"},  // 114
    {"draw_level_bar", drawLevelBar, 11, 0, "x1, y1, x2, y2, amount, back colour, empty colour, full colour, direction, show back, show border"},  // 115
    {"draw_path", drawPathBuiltin, 4, 0, "path, x, y, absolute"},  // 116
    {"draw_point_colour", drawPointColourBuiltin, 3, 1, "x, y, colour"},  // 117
    {"draw_point_colour_alias", drawPointColourBuiltin, 3, 1, "x, y, colour"},  // 118
    {"draw_line_colour", drawLineColourBuiltin, 6, 1, "x1, y1, x2, y2, colour at start, colour at end"},  // 119
    {"draw_line_colour_alias", drawLineColourBuiltin, 6, 1, "x1, y1, x2, y2, colour at start, colour at end"},  // 120
    {"draw_thick_line_colour", drawThickLineColour, 7, 1, "x1, y1, x2, y2, width, colour at start, colour at end"},  // 121
    {"draw_thick_line_colour_alias", drawThickLineColour, 7, 1, "x1, y1, x2, y2, width, colour at start, colour at end"},  // 122
    {"draw_rectangle_colour", drawRectangleColourBuiltin, 9, 1, "x1, y1, x2, y2, colour 1, colour 2, colour 3, colour 4, outline"},  // 123
    {"draw_rectangle_colour_alias", drawRectangleColourBuiltin, 9, 1, "x1, y1, x2, y2, colour 1, colour 2, colour 3, colour 4, outline"},  // 124
    {"draw_rounded_rect_colour", drawRoundedRectColour, 7, 1, "x1, y1, x2, y2, centre colour, edge colour, outline"},  // 125
    {"draw_rounded_rect_colour_alias", drawRoundedRectColour, 7, 1, "x1, y1, x2, y2, centre colour, edge colour, outline"},  // 126
    {"draw_rounded_rect_colour_full", drawRoundedRectColourFull, 9, 1, "x1, y1, x2, y2, x radius, y radius, centre colour, edge colour, outline"},  // 127
    {"draw_rounded_rect_colour_full_alias", drawRoundedRectColourFull, 9, 1, "x1, y1, x2, y2, x radius, y radius, centre colour, edge colour, outline"},  // 128
    {"draw_triangle_colour", drawTriangleColourBuiltin, 10, 1, "x1, y1, x2, y2, x3, y3, colour 1, colour 2, colour 3, outline"},  // 129
    {"draw_triangle_colour_alias", drawTriangleColourBuiltin, 10, 1, "x1, y1, x2, y2, x3, y3, colour 1, colour 2, colour 3, outline"},  // 130
    {"draw_circle_colour", drawCircleColourBuiltin, 6, 1, "x, y, radius, centre colour, rim colour, outline"},  // 131
    {"draw_circle_colour_alias", drawCircleColourBuiltin, 6, 1, "x, y, radius, centre colour, rim colour, outline"},  // 132
    {"draw_ellipse_colour", drawEllipseColourBuiltin, 7, 1, "x1, y1, x2, y2, centre colour, rim colour, outline"},  // 133
    {"draw_ellipse_colour_alias", drawEllipseColourBuiltin, 7, 1, "x1, y1, x2, y2, centre colour, rim colour, outline"},  // 134
    {"draw_set_circle_segments", drawSetCircleSegments, 1, 1, "segments"},  // 135
    {"draw_primitive_open", drawPrimitiveOpen, 1, 1, "kind"},  // 136
    {"draw_primitive_open_texture", drawPrimitiveOpenTexture, 2, 1, "kind, texture handle"},  // 137
    {"draw_primitive_close", drawPrimitiveClose, 0, 1},  // 138
    {"draw_vertex", drawVertex, 2, 1, "x, y"},  // 139
    {"draw_vertex_colour", drawVertexColour, 4, 1, "x, y, colour, alpha"},  // 140
    {"draw_vertex_colour_alias", drawVertexColour, 4, 1, "x, y, colour, alpha"},  // 141
    {"draw_vertex_texture", drawVertexTexture, 4, 1, "x, y, u, v"},  // 142
    {"draw_vertex_texture_colour", drawVertexTextureColour, 6, 1, "x, y, u, v, colour, alpha"},  // 143
    {"draw_vertex_texture_colour_alias", drawVertexTextureColour, 6, 1, "x, y, u, v, colour, alpha"},  // 144
    {"draw_sprite_get_uv_rect", drawSpriteGetUvRect, 2, 1, "sprite, frame"},  // 145
    takingAtLeast<1>({"draw_background_get_uv_rect", drawBackgroundGetUvRect, 2, 1, "background, ignored"}),  // 146
    takingAtLeast<1>({"draw_font_get_uv_rect", drawFontGetUvRect, 2, 1, "font, ignored"}),  // 147
    {"draw_sprite_get_texture", drawSpriteGetTexture, 2, 1, "sprite, frame"},  // 148
    {"draw_background_get_texture", drawBackgroundGetTexture, 1, 1, "background"},  // 149
    {"draw_font_get_texture", drawFontGetTexture, 1, 1, "font"},  // 150
    {"draw_texture_exists", drawTextureExists, 1, 1, "texture"},  // 151
    {"draw_texture_set_smoothing", drawTextureSetSmoothing, 1, 1, "on"},  // 152
    {"draw_texture_set_smoothing_stage", drawTextureSetSmoothingStage, 2, 1, "stage, on"},  // 153
    {"draw_texture_set_colour_modulation", drawTextureSetColourModulation, 1, 1, "on"},  // 154
    {"draw_texture_set_wrap", drawTextureSetWrap, 1, 1, "on"},  // 155
    {"draw_texture_set_wrap_stage", drawTextureSetWrapStage, 2, 1, "stage, on"},  // 156
    {"draw_texture_get_uv_width", drawTextureGetUvWidth, 1, 1, "texture"},  // 157
    {"draw_texture_get_uv_height", drawTextureGetUvHeight, 1, 1, "texture"},  // 158
    {"draw_texture_preload", drawTexturePreload, 1, 1, "texture"},  // 159
    {"draw_texture_set_priority", drawTextureSetPriority, 2, 1, "texture, priority"},  // 160
    {"draw_texture_set_scale_factor", drawTextureSetScaleFactor, 1, 1, "factor"},  // 161
    {"draw_texture_get_uv_rect", drawTextureGetUvRect, 1, 1, "texture handle"},  // 162
    {"draw_set_font", drawSetFont, 1, 0, "font"},  // 163
    {"draw_set_horizontal_alignment", drawSetHorizontalAlignment, 1, 0, "alignment"},  // 164
    {"draw_set_vertical_alignment", drawSetVerticalAlignment, 1, 0, "alignment"},  // 165
    {"draw_text_block_width", drawTextBlockWidth, 1, 0, "text"},  // 166
    {"draw_text_block_height", drawTextBlockHeight, 1, 0, "text"},  // 167
    {"draw_text_block_width_full", drawTextBlockWidthFull, 3, 0, "text, separation, wrap width"},  // 168
    {"draw_text_block_height_full", drawTextBlockHeightFull, 3, 0, "text, separation, wrap width"},  // 169
    {"draw_text", drawTextMember, 3, 0, "x, y, value"},  // 170
    {"draw_text_full", drawTextFullMember, 5, 0, "x, y, value, separation, wrap width"},  // 171
    {"draw_text_transformed", drawTextTransformedMember, 6, 1, "x, y, value, x scale, y scale, angle"},  // 172
    {"draw_text_full_transformed", drawTextFullTransformedMember, 8, 1, "x, y, value, separation, wrap width, x scale, y scale, angle"},  // 173
    {"draw_text_colour", drawTextColourMember, 8, 1, "x, y, value, colour 1, colour 2, colour 3, colour 4, alpha"},  // 174
    {"draw_text_colour_alias", drawTextColourMember, 8, 1, "x, y, value, colour 1, colour 2, colour 3, colour 4, alpha"},  // 175
    {"draw_text_transformed_colour", drawTextTransformedColourMember, 11, 1, "x, y, value, x scale, y scale, angle, colour 1, colour 2, colour 3, colour 4, alpha"},  // 176
    {"draw_text_transformed_colour_alias", drawTextTransformedColourMember, 11, 1, "x, y, value, x scale, y scale, angle, colour 1, colour 2, colour 3, colour 4, alpha"},  // 177
    {"draw_text_full_colour", drawTextFullColourMember, 10, 1, "x, y, value, separation, wrap width, colour 1, colour 2, colour 3, colour 4, alpha"},  // 178
    {"draw_text_full_colour_alias", drawTextFullColourMember, 10, 1, "x, y, value, separation, wrap width, colour 1, colour 2, colour 3, colour 4, alpha"},  // 179
    {"draw_text_full_transformed_colour", drawTextFullTransformedColourMember, 13, 1, "x, y, value, separation, wrap width, x scale, y scale, angle, colour 1, colour 2, colour 3, colour 4, alpha"},  // 180
    {"draw_text_full_transformed_colour_alias", drawTextFullTransformedColourMember, 13, 1, "x, y, value, separation, wrap width, x scale, y scale, angle, colour 1, colour 2, colour 3, colour 4, alpha"},  // 181
    {"draw_own_sprite", drawOwnSprite, 0, 0},  // 182
    {"draw_sprite", drawSprite, 4, 0, "sprite, frame, x, y"},  // 183
    {"draw_sprite_full", drawSpriteFull, 9, 1, "sprite, frame, x, y, x scale, y scale, angle, colour, alpha"},  // 184
    {"draw_sprite_on_corners", drawSpriteOnCorners, 11, 0, "sprite, frame, x1, y1, x2, y2, x3, y3, x4, y4, alpha"},  // 185
    {"draw_sprite_sized", drawSpriteSized, 6, 0, "sprite, frame, x, y, width, height"},  // 186
    {"draw_sprite_sized_full", drawSpriteSizedFull, 8, 1, "sprite, frame, x, y, width, height, colour, alpha"},  // 187
    {"draw_sprite_region", drawSpriteRegion, 8, 0, "sprite, frame, left, top, width, height, x, y"},  // 188
    {"draw_sprite_region_full", drawSpriteRegionFull, 12, 1, "sprite, frame, left, top, width, height, x, y, x scale, y scale, colour, alpha"},  // 189
    {"draw_sprite_region_transformed", drawSpriteRegionTransformed, 16, 1, "sprite, frame, left, top, width, height, x, y, x scale, y scale, angle, colour 1, colour 2, colour 3, colour 4, alpha"},  // 190
    {"draw_sprite_repeated", drawSpriteRepeated, 4, 0, "sprite, frame, x, y"},  // 191
    {"draw_sprite_repeated_full", drawSpriteRepeatedFull, 8, 1, "sprite, frame, x, y, x scale, y scale, colour, alpha"},  // 192
    {"draw_background", drawBackground, 3, 0, "background, x, y"},  // 193
    {"draw_background_full", drawBackgroundFull, 8, 1, "background, x, y, x scale, y scale, angle, colour, alpha"},  // 194
    {"draw_background_sized", drawBackgroundSized, 5, 0, "background, x, y, width, height"},  // 195
    {"draw_background_sized_full", drawBackgroundSizedFull, 7, 1, "background, x, y, width, height, colour, alpha"},  // 196
    {"draw_background_region", drawBackgroundRegion, 7, 0, "background, left, top, width, height, x, y"},  // 197
    {"draw_background_region_full", drawBackgroundRegionFull, 11, 1, "background, left, top, width, height, x, y, x scale, y scale, colour, alpha"},  // 198
    {"draw_background_region_transformed", drawBackgroundRegionTransformed, 15, 1, "background, left, top, width, height, x, y, x scale, y scale, angle, colour 1, colour 2, colour 3, colour 4, alpha"},  // 199
    {"draw_background_repeated", drawBackgroundRepeated, 3, 0, "background, x, y"},  // 200
    {"draw_background_repeated_full", drawBackgroundRepeatedFull, 7, 1, "background, x, y, x scale, y scale, colour, alpha"},  // 201
    {"draw_set_corner_ids", drawSetCornerIds, 1, 1, "on"},  // 202
    builtinRow<1, drawTileGetX, "id">("draw_tile_get_x", 0),  // 203
    builtinRow<1, drawTileGetY, "id">("draw_tile_get_y", 0),  // 204
    builtinRow<1, drawTileGetLeft, "id">("draw_tile_get_left", 0),  // 205
    builtinRow<1, drawTileGetTop, "id">("draw_tile_get_top", 0),  // 206
    builtinRow<1, drawTileGetWidth, "id">("draw_tile_get_width", 0),  // 207
    builtinRow<1, drawTileGetHeight, "id">("draw_tile_get_height", 0),  // 208
    builtinRow<1, drawTileGetDepth, "id">("draw_tile_get_depth", 0),  // 209
    builtinRow<1, drawTileGetVisible, "id">("draw_tile_get_visible", 0),  // 210
    builtinRow<1, drawTileGetXScale, "id">("draw_tile_get_xscale", 0),  // 211
    builtinRow<1, drawTileGetYScale, "id">("draw_tile_get_yscale", 0),  // 212
    builtinRow<1, drawTileGetBlend, "id">("draw_tile_get_blend", 0),  // 213
    builtinRow<1, drawTileGetAlpha, "id">("draw_tile_get_alpha", 0),  // 214
    builtinRow<1, drawTileGetBackground, "id">("draw_tile_get_background", 0),  // 215
    builtinRow<2, drawTileSetVisible, "id, on">("draw_tile_set_visible", 0),  // 216
    builtinRow<2, drawTileSetBackground, "id, background">("draw_tile_set_background", 0),  // 217
    builtinRow<5, drawTileSetRegion, "id, left, top, width, height">("draw_tile_set_region", 0),  // 218
    builtinRow<3, drawTileSetPosition, "id, x, y">("draw_tile_set_position", 0),  // 219
    builtinRow<2, drawTileSetDepth, "id, depth">("draw_tile_set_depth", 0),  // 220
    builtinRow<3, drawTileSetScale, "id, x scale, y scale">("draw_tile_set_scale", 0),  // 221
    builtinRow<2, drawTileSetBlend, "id, colour">("draw_tile_set_blend", 1),  // 222
    builtinRow<2, drawTileSetAlpha, "id, alpha">("draw_tile_set_alpha", 0),  // 223
    builtinRow<0, drawTileGetCount>("draw_tile_get_count", 0),  // 224
    builtinRow<1, drawTileGetId, "array index">("draw_tile_get_id", 0),  // 225
    {"draw_tile_get_ids", drawTileGetIds, 0, 0},  // 226: reads its argument count
    builtinRow<1, drawTileGetIdsAtDepth, "depth">("draw_tile_get_ids_at_depth", 0),  // 227
    builtinRow<8, drawTileAdd, "background, left, top, width, height, x, y, depth">("draw_tile_add", 0),  // 228
    builtinRow<1, drawTileExists, "id">("draw_tile_exists", 0),  // 229
    builtinRow<1, drawTileDelete, "id">("draw_tile_delete", 0),  // 230
    builtinRow<1, drawTileLayerHide, "depth">("draw_tile_layer_hide", 0),  // 231
    builtinRow<1, drawTileLayerShow, "depth">("draw_tile_layer_show", 0),  // 232
    builtinRow<1, drawTileLayerDelete, "depth">("draw_tile_layer_delete", 0),  // 233
    builtinRow<3, drawTileLayerShift, "depth, dx, dy">("draw_tile_layer_shift", 0),  // 234
    builtinRow<3, drawTileLayerFind, "depth, x, y">("draw_tile_layer_find", 0),  // 235
    builtinRow<3, drawTileLayerDeleteAt, "depth, x, y">("draw_tile_layer_delete_at", 0),  // 236
    builtinRow<2, drawTileLayerDepth, "depth, new depth">("draw_tile_layer_depth", 0),  // 237
    builtinRow<2, drawSurfaceCreate, "width, height">("draw_surface_create", 1),  // 238
    builtinRow<3, drawSurfaceCreateUnsupported>("draw_surface_create_unsupported", 1),  // 239
    builtinRow<3, drawSurfaceCreateFull, "width, height, format">("draw_surface_create_full", 1),  // 240
    builtinRow<3, drawSurfaceResize, "id, width, height">("draw_surface_resize", 1),  // 241
    builtinRow<1, drawSurfaceFree, "id">("draw_surface_free", 1),  // 242
    builtinRow<1, drawSurfaceExists, "id">("draw_surface_exists", 1),  // 243
    builtinRow<1, drawSurfaceGetWidth, "id">("draw_surface_get_width", 1),  // 244
    builtinRow<1, drawSurfaceGetHeight, "id">("draw_surface_get_height", 1),  // 245
    builtinRow<1, drawSurfaceGetTexture, "id">("draw_surface_get_texture", 1),  // 246
    builtinRow<1, drawSurfacePushTarget, "id">("draw_surface_push_target", 1),  // 247
    builtinRow<2, drawSurfacePushTargetFull, "slot, id">("draw_surface_push_target_full", 1),  // 248
    builtinRow<0, drawSurfacePopTarget>("draw_surface_pop_target", 1),  // 249
    builtinRow<3, drawSurfaceDraw, "id, x, y">("draw_surface_draw", 1),  // 250
    builtinRow<8, drawSurfaceDrawFull, "id, x, y, x scale, y scale, angle, colour, alpha">("draw_surface_draw_full", 1),  // 251
    builtinRow<5, drawSurfaceDrawSized, "id, x, y, width, height">("draw_surface_draw_sized", 1),  // 252
    builtinRow<7, drawSurfaceDrawSizedFull, "id, x, y, width, height, colour, alpha">("draw_surface_draw_sized_full", 1),  // 253
    builtinRow<7, drawSurfaceDrawRegion, "id, left, top, width, height, x, y">("draw_surface_draw_region", 1),  // 254
    builtinRow<11, drawSurfaceDrawRegionFull, "id, left, top, width, height, x, y, x scale, y scale, colour, alpha">("draw_surface_draw_region_full", 1),  // 255
    builtinRow<15, drawSurfaceDrawRegionTransformed, "id, left, top, width, height, x, y, x scale, y scale, angle, colour 1, colour 2, colour 3, colour 4, alpha">("draw_surface_draw_region_transformed", 1),  // 256
    builtinRow<3, drawSurfaceDrawRepeated, "id, x, y">("draw_surface_draw_repeated", 1),  // 257
    builtinRow<7, drawSurfaceDrawRepeatedFull, "id, x, y, x scale, y scale, colour, alpha">("draw_surface_draw_repeated_full", 1),  // 258
    builtinRow<2, drawSurfaceSave, "id, path">("draw_surface_save", 1),  // 259
    builtinRow<6, drawSurfaceSaveRegion, "id, path, x, y, width, height">("draw_surface_save_region", 1),  // 260
    builtinRow<3, drawSurfaceReadPixel, "id, x, y">("draw_surface_read_pixel", 1),  // 261
    builtinRow<3, drawSurfaceReadPixelAlpha, "id, x, y">("draw_surface_read_pixel_alpha", 1),  // 262
    builtinRow<4, drawSurfaceCopy, "destination id, x, y, source id">("draw_surface_copy", 1),  // 263
    builtinRow<8, drawSurfaceCopyRegion, "destination id, x, y, source id, source x, source y, width, height">("draw_surface_copy_region", 1),  // 264
};

// Rows 265 to 287 are the skeleton members (draw_skeleton_builtins.cpp).

const BuiltinTableRow kDrawVectorRows[] = {
    {"draw_vector_set_antialias", drawVectorSetAntialias, 1, 1, "on"},  // 288
    {"draw_vector_set_antialias_width", drawVectorSetAntialiasWidth, 1, 1, "width"},  // 289
    {"draw_vector_get_antialias_width", drawVectorGetAntialiasWidth, 0, 1},  // 290
};
// Fails the build when the three runs do not add up to the family's declared size. By the numbers
// beside the rows, that is 264 here, 23 skeleton rows (265 to 287) and 3 vector rows, 290 in all;
// losing one row from the first run would give 289. Only the total is compared, so two swapped
// rows, or one added and another dropped, still compile, and the numbers beside the rows are plain
// comments that must be kept in step by hand. A deliberate new row needs the declared count raised
// with it. The skeleton run enters through a count constant because its table is defined
// elsewhere.
static_assert(std::size(kDrawRows) + kDrawSkeletonRowCount + std::size(kDrawVectorRows) == kDrawBuiltinCount);

}  // namespace

// The three calls must stay in this order, since together they lay out one continuous sequence
// from 1 to 290 and nothing here passes a starting position. The static assertion cannot see a
// reordering of these calls, because the sum would be the same. If the vector table went before
// the skeleton one, its rows would take places 265 to 267 instead of 288 to 290, and the skeleton
// rows would each land three places late.
void registerDrawBuiltins() {
    // Rows 1 to 264. An alias is a full row with a place of its own, not a second label on the row
    // before: places 68 and 69 both run drawSetColour, and 74 to 77 all run drawMakeColour.
    // Removing an alias that looks redundant would therefore move every later row down by one. The
    // same holds for the rows that share drawIgnoredSetter or drawIgnoredGetter, which keep their
    // names and places even though they have no function of their own.
    registerBuiltinTable(kDrawRows);
    // Rows 265 to 287. Their contents are kept with the skeleton code, but their place in the
    // family is decided by this call. A row added to that table pushes the vector rows along, so
    // 288 would become 289.
    registerBuiltinTable(kDrawSkeletonRows);
    // Rows 288 to 290. As this is the last run, a row added at its end moves no other row in the
    // family; only the declared count has to follow.
    registerBuiltinTable(kDrawVectorRows);
}

// Returns a texture handle to the script as a pointer-kind value rather than a real. The number
// itself is stored in the pointer's bits, so handle 5 becomes the pointer value 5 and leads to no
// memory. Code that receives such a value must convert it back to an integer and never dereference
// it. The handle is widened to intptr_t before the cast so that the integer has the pointer's
// width; the sign is carried along, so -1 becomes a pointer with all bits set and narrows back to
// -1.
void setTextureHandleResult(Value* result, int32_t handle) {
    // Must come before the assignment: the slot may still hold an earlier value, and once it is
    // overwritten there is nothing left here through which to release that one. The result pointer
    // is used unchecked, so the caller has to pass a real slot whose current content can be
    // released.
    result->release();
    *result = Value::makePointer(reinterpret_cast<void*>(intptr_t(handle)));
}
