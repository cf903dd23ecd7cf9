// The one dispatcher by format: files told apart by content, never by name; outputs written in the
// format their name asks for, in the kept form of a same-format input, else the nearest form.
#include "image_files.h"

#include "exr_codec.h"
#include "image_format.h"
#include "png_codec.h"
#include "texts.h"

namespace {

// Every format this build reads and writes.
const ImageFormatModule* const kModules[] = {&kPngModule, &kExrModule, &kJpegModule, &kTiffModule};

// Matches on each module's own format field, so the order of kModules does not matter here. Null
// means the table has no module for the format; CanWrite and WriteFrame both rely on that.
const ImageFormatModule* ModuleOf(ImageFormat format) {
    for (const ImageFormatModule* m : kModules)
        if (m->format == format) return m;
    return nullptr;
}

// Modules are asked in table order and the first to accept the bytes wins. Null comes with error
// set, either from ReadFileStart or from the list of names built below.
const ImageFormatModule* Sniff(const ByteSource& source, std::string& error) {
    uint8_t start[16] = {};
    size_t n = 0;
    if (!ReadFileStart(source, start, n, error)) return nullptr;
    for (const ImageFormatModule* m : kModules)
        if (m->sniff(start, n)) return m;
    std::string names;
    // Joins the names as a sentence would: nothing before the first, " or " before the last, ", "
    // between, giving "PNG, OpenEXR, JPEG or TIFF".
    for (size_t i = 0; i < std::size(kModules); ++i)
        names += std::string(i == 0 ? "" : i + 1 == std::size(kModules) ? " or " : ", ") + kModules[i]->name;
    error = "not a " + names + " image";
    return nullptr;
}

// Names from the file or the user may hold anything: errors stay one line of printable text.
bool Printable(std::string& error) {
    std::string text;
    for (const char c : error) {
        // Where char is signed, a UTF-8 byte of 0x80 or more would be negative and pass the test
        // for control bytes; unsigned, it is copied through as it is.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            const char* digits = "0123456789abcdef";
            // A line feed (0x0A) becomes the four characters \x0a, high nibble first.
            text += std::string("\\x") + digits[u >> 4] + digits[u & 15];
        } else {
            text += c;
        }
    }
    error = text;
    // The constant false lets callers write "call || Printable(error)": the text is cleaned only
    // after a failure, and the failure is still what they return.
    return false;
}

bool IsSceneLinear(ImageFormat format, const WriteOptions&) { return format == ImageFormat::Exr; }

}  // namespace

bool ReadFileStart(const ByteSource& source, uint8_t (&start)[16], size_t& n, std::string& error) {
    // A file shorter than 16 bytes is not an error: a 10-byte one gives n = 10, and the sniffers
    // must look no further than n.
    n = source.Size() < sizeof start ? static_cast<size_t>(source.Size()) : sizeof start;
    if (n == 0) return Fail(error, "the file is empty");
    return source.ReadAt(0, start, n) || Fail(error, kCannotReadText);
}

const char* FormatName(ImageFormat format) {
    const ImageFormatModule* m = ModuleOf(format);
    if (m) return m->name;
    return format == ImageFormat::Jpeg ? "JPEG" : format == ImageFormat::Tiff ? "TIFF" : "PNG";
}

bool CanWrite(ImageFormat format) { return ModuleOf(format) != nullptr; }

bool ReadFrame(const ByteSource& source, const ReadRequest& request, FrameTarget& target, ImageInfo& info,
               std::unique_ptr<KeptFile>& kept, std::string& error) {
    const ImageFormatModule* m = Sniff(source, error);
    if (!m) return false;
    return m->read(source, request, target, info, kept, error) || Printable(error);
}

bool ReadFrame(const ByteSource& source, const ReadRequest& request, FrameTarget& target, ImageInfo& info,
               std::string& error) {
    // Whatever the reader keeps of the file is freed on return, so a later write of this frame
    // cannot take the kept form.
    std::unique_ptr<KeptFile> kept;
    return ReadFrame(source, request, target, info, kept, error);
}

bool ReadIdMap(const ByteSource& source, IdPass pass, const std::string& channel, uint32_t width, uint32_t height,
               void* ids, std::string& error) {
    const ImageFormatModule* m = Sniff(source, error);
    if (!m) return false;
    if (m->format == ImageFormat::Exr)
        return ExrReadIdMap(source, pass, channel, width, height, ids, error) || Printable(error);
    // Only PNG passes this point; JPEG and TIFF are refused by name before any of their pixels are
    // read.
    if (m->format != ImageFormat::Png) {
        error = std::string("an id map is an OpenEXR or a grey PNG file, not ") + m->name;
        return false;
    }
    if (!channel.empty()) {
        error = "a PNG has no channel names; " + channel + " names an OpenEXR channel";
        // The channel name is the caller's text and may hold control characters, so this message
        // is cleaned too.
        return Printable(error);
    }
    return PngReadIdMap(source, pass, width, height, ids, error);
}

bool WriteFrame(ByteSink& sink, const FrameToWrite& frame, const WriteOptions& options, std::string& error) {
    const ImageFormatModule* m = ModuleOf(frame.format);
    if (!m) {
        error = std::string("this build cannot write ") + FormatName(frame.format);
        return false;
    }
    WriteJob job;
    job.width = frame.width;
    job.height = frame.height;
    job.pixels = frame.pixels;
    job.notes = frame.notes;
    // Something kept from another format is dropped here, which sends the job down the conversion
    // path below as if nothing had been kept.
    job.kept = frame.kept && frame.kept->format() == frame.format ? frame.kept : nullptr;
    WriteOptions nearest = options;
    if (frame.input && !job.kept) {
        // Only OpenEXR output counts as linear, so a float TIFF written to PNG is encoded to sRGB.
        // With both sides alike, transfer and alpha keep their None defaults.
        const bool fromLinear = frame.input->sceneLinear, toLinear = IsSceneLinear(frame.format, options);
        // The transfer applies once, at the edge between a scene's float values and a display's.
        if (frame.colour && fromLinear && !toLinear) {
            job.transfer = Transfer::EncodeSrgb;
            // Only OpenEXR input carries premultiplied colour; a float TIFF is linear too, but its
            // alpha is left alone.
            job.alpha = frame.input->format == ImageFormat::Exr ? AlphaChange::Unpremultiply : AlphaChange::None;
        } else if (frame.colour && !fromLinear && toLinear) {
            job.transfer = Transfer::DecodeSrgb;
            job.alpha = AlphaChange::Premultiply;
        }
        // Any depth is rounded to one of two: 1 to 8 bits give 8, anything deeper gives 16.
        job.inputBits = frame.input->bitsPerSample <= 8 ? 8 : 16;
        // A new OpenEXR keeps what the input's samples hold: half for 8 bits, float beyond.
        if (frame.format == ImageFormat::Exr && !options.exrPixelForced)
            nearest.exrPixel = !fromLinear && frame.input->bitsPerSample <= 8 ? ExrPixel::Half : ExrPixel::Float;
    }
    // Overrides the choice above for OpenEXR to OpenEXR without a kept file: a half input stays
    // half, where the linear rule alone would have made it float. A forced type still wins.
    if (frame.format == ImageFormat::Exr && frame.input && frame.input->format == ImageFormat::Exr && !job.kept)
        nearest.exrPixel = options.exrPixelForced ? options.exrPixel : frame.input->pixel;
    return m->write(sink, job, nearest, error) || Printable(error);
}
