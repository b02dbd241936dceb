#pragma once
// The working image in memory: width × height 32-bit pixels 0xAARRGGBB (bytes
// blue, green, red, alpha), row-major, top row first. Built from colours,
// gradients, crops, copies, DibImages and the saved stream form; resized, keyed,
// masked and measured; written back as a DibImage, the stream form or a PNG file.
//
// Stream form (32-bit little-endian integers): tag 540, valid (1 or 0), and when
// valid width, height and a compressed sub-stream (32-bit length, zlib data) of
// width × height × 4 pixel bytes; or tag 800, width, height and a plain sub-stream
// (32-bit length, bytes) whose first width × height × 4 bytes are the pixels.
// Writing gives the 540 form; any other tag reads as an invalid image.
#include <cstdint>
#include <memory>

class DibImage;
class MemoryStream;

// Exchanges the lowest and the third byte of a 32-bit colour.
constexpr uint32_t swapRedBlueColour(uint32_t colour) {
    return (colour & 0xFF00FF00u) | (colour & 0xFF) << 16 | ((colour >> 16) & 0xFF);
}

struct PixelRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// The byte size and the pixels, as one pair.
struct PixelBlock {
    int32_t byteSize = 0;
    uint32_t* pixels = nullptr;
};

// Gradient kinds of constructGradient.
enum class GradientKind : int32_t {
    Horizontal = 0, Vertical = 1, Rectangle = 2, Ellipse = 3, DoubleHorizontal = 4, DoubleVertical = 5,
};

class PixelImage {
public:
    PixelImage() = default;
    virtual ~PixelImage();
    PixelImage(const PixelImage&) = delete;
    PixelImage& operator=(const PixelImage&) = delete;

    // Constructors: each first releases what the image held. Sizes are checked
    // against the decoders' pixel limit; an image that cannot be held is invalid.
    void constructCopy(const PixelImage& other);
    // Valid only when the source is valid and the rectangle lies inside it.
    void constructCrop(const PixelImage& other, int x, int y, int w, int h);
    // Sizes below 1 become 1; every pixel the opaque form of the engine colour.
    void constructFilled(int w, int h, uint32_t colour);
    // Blends colour 1 to colour 2 by kind (GradientKind); other kinds give opaque black.
    void constructGradient(int w, int h, uint32_t colour1, uint32_t colour2, int kind);
    // The stream form at the stream's position. Width and height must be positive
    // and within the pixel limit; a 540 block that cannot be inflated leaves the
    // pixels 0, a short one leaves the rest 0; an 800 sub-stream shorter than the
    // pixels gives an invalid image.
    void constructFromStream(MemoryStream* stream);
    // 32-bit images only, rows and alpha copied unchanged.
    void constructFromDib(const DibImage& dib, bool key, bool smooth);
    // 24- and 32-bit images, every pixel made opaque.
    void constructFromDib24or32(const DibImage& dib, bool key, bool smooth);
    void constructFromAnyDib(const DibImage& dib, bool key, bool smooth);
    void constructFromDibKeyed(const DibImage& dib, bool key, bool smooth, bool alpha);

    // Operations; none changes an invalid image.
    void assign(const PixelImage& other);
    virtual void setAlphaAll(uint8_t alpha);
    // Over the overlap: alpha = min(alpha, (red + green + blue of the mask) / 3).
    void setAlphaFromMask(const PixelImage& mask);
    // Nearest-neighbour resize; sizes below 1 or past the pixel limit change nothing.
    void resizeNearest(int newWidth, int newHeight);
    // The rectangle around every pixel whose alpha is not 0; {width − 1, height − 1,
    // 0, 0} when there is none, {0, 0, 0, 0} for an invalid image.
    PixelRect computeOpaqueBounds() const;
    // New DIBs: 24-bit blue, green, red; 32-bit red, green, blue, alpha. Null when invalid.
    std::unique_ptr<DibImage> toDib24() const;
    std::unique_ptr<DibImage> toDib32() const;
    // The 540 form (tag and valid 0 for an invalid image).
    virtual void writeToStream(MemoryStream* stream) const;
    // An 8-bit RGBA PNG file in the save area; false (and a logged line) on failure.
    virtual bool savePng(const char* path) const;
    // Pixels of the bottom-left pixel's colour become transparent, then bleed.
    void keyOutBottomLeftColour();
    // Each transparent pixel lowers the alpha of its neighbours of alpha >= 0x20 by 0x20.
    void smoothTransparentEdges();
    // Each transparent pixel takes the colour of its first opaque neighbour
    // (left, right, above, below), staying transparent.
    void bleedTransparentColour();

    bool valid() const { return valid_ != 0; }
    int width() const { return width_; }
    int height() const { return height_; }
    const PixelBlock* pixelBlock() const { return &block_; }
    uint32_t* pixels() const { return block_.pixels; }
    // Frees the pixels and marks the image invalid.
    void release();

private:
    // Valid with zeroed pixels of w × h, or invalid when the size cannot be held.
    bool allocate(int w, int h);
    void finishDib(bool key, bool smooth);

    uint8_t valid_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    PixelBlock block_;
};
