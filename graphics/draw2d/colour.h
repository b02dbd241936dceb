#pragma once
// Colour arithmetic shared by drawing, text and particles: engine colours
// (0x00BBGGRR, red in the low byte), colour bytes, hue-saturation-value bytes
// (each 0..255, the hue scaled from 0..360 degrees) and blends; and the text
// rewrite that turns '#' into a line break.
#include <cstdint>

// Each channel a × (1 − t) + b × t, rounded to nearest (ties to even) and kept to
// 8 bits; 0x00BBGGRR, any alpha byte of a or b dropped. A blend position outside
// 0..1 or NaN still gives a defined channel: the low 8 bits of the rounded value,
// 0 when that value is NaN or outside the 32-bit range.
uint32_t mergeColour(uint32_t a, uint32_t b, float t);
// The same blend as three bytes: red, green, blue.
void blendColourBytes(uint8_t* out, uint32_t a, uint32_t b, float t);

// HSV bytes of an engine colour: out[0] hue, out[1] saturation, out[2] value.
void colourToHsvBytes(uint8_t* out, uint32_t colour);
// The hexcone conversion proper, from a 0x00RRGGBB word.
void rgbToHsvBytes(uint8_t* out, uint32_t word);
// out[0] blue, out[1] green, out[2] red.
void hsvBytesToRgb(uint8_t* out, const uint8_t* hsv);
// The engine colour of HSV bytes.
uint32_t hsvToColour(const uint8_t* hsv);

uint8_t* storeColourBytes(uint8_t* buffer, uint8_t a, uint8_t b, uint8_t c);           // [0]=a [1]=b [2]=c
uint8_t* storeColourBytesReversed(uint8_t* record, uint8_t a, uint8_t b, uint8_t c);   // [2]=a [1]=b [0]=c
void reverseColourBytes(uint8_t* out, const uint8_t* in);                              // in[2], in[1], in[0]
uint32_t packColourBytes(const uint8_t* bytes);  // bytes[0] << 16 | bytes[1] << 8 | bytes[2]

// Rewrites UTF-8 text in place: '#' becomes a carriage return (13), a backslash
// followed by '#' becomes '#'. Every other character, also one of four bytes or
// a malformed byte, is kept byte for byte. Returns the characters written; null
// text gives 0.
int32_t convertHashNewlines(char* text);
