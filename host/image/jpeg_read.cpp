// JPEG reading through libjpeg: the file read from a ByteSource, the header checked against what the
// file's bytes could hold before the frame is asked for, grey or RGB samples scaled by 257, opaque.
#include "jpeg_kept.h"
#include "jpeg_session.h"
#include "raster_samples.h"
#include "texts.h"

#include <cstring>
#include <new>

namespace {

constexpr size_t kBuffer = 1 << 16;

// offset is the file position of the next refill, not of the byte libjpeg is decoding, which can
// lie up to a whole buffer earlier.
struct Source {
    jpeg_source_mgr manager;  // first: libjpeg hands back a pointer to it
    const ByteSource* bytes;
    uint64_t offset;
    JOCTET buffer[kBuffer];
};

// Nothing to prepare: JpegRead has set the offset to 0 and zeroed the manager, so the empty buffer
// makes libjpeg call FillInput for the first byte.
void InitSource(j_decompress_ptr) {}

// The end of the file is damage, not the fake end marker libjpeg's own sources insert.
boolean FillInput(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<Source*>(cinfo->src);
    // Cannot wrap below zero, since offset only grows by n, which is at most left. A file of
    // 150000 bytes arrives as 65536, 65536 and 18928, and the next call finds 0 left.
    const uint64_t left = source->bytes->Size() - source->offset;
    const size_t n = left < kBuffer ? static_cast<size_t>(left) : kBuffer;
    // ERREXIT leaves through the error handler and does not come back, so the lines below run only
    // with n above 0.
    if (n == 0) ERREXIT(cinfo, JERR_INPUT_EOF);
    if (!source->bytes->ReadAt(source->offset, source->buffer, n)) ERREXIT(cinfo, JERR_FILE_READ);
    source->offset += n;
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = n;
    return TRUE;
}

// libjpeg may ask to skip more than is buffered. With 30000 bytes buffered, a skip of 100000 uses
// those, then a full refill of 65536, then 4464 of the next. A skip past the end of the file stops
// in FillInput's error, and a count of zero or less does nothing.
void SkipInput(j_decompress_ptr cinfo, long count) {
    auto* source = reinterpret_cast<Source*>(cinfo->src);
    while (count > 0) {
        if (source->manager.bytes_in_buffer == 0) FillInput(cinfo);
        const size_t n = static_cast<size_t>(count) < source->manager.bytes_in_buffer ? static_cast<size_t>(count)
                                                                                      : source->manager.bytes_in_buffer;
        source->manager.next_input_byte += n;
        source->manager.bytes_in_buffer -= n;
        count -= static_cast<long>(n);
    }
}

void TermSource(j_decompress_ptr) {}

// Every block of every component costs at least one bit of Huffman-coded data (its DC difference);
// arithmetic coding has no such floor.
bool Plausible(const jpeg_decompress_struct& cinfo, uint64_t fileSize) {
    // Needs the block counts that jpeg_read_header fills in. A grey 1000 x 1000 image has 125 x
    // 125 = 15625 blocks, so a file under 1954 bytes is refused before its frame is allocated.
    if (cinfo.arith_code) return true;
    uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c)
        blocks += uint64_t{cinfo.comp_info[c].width_in_blocks} * cinfo.comp_info[c].height_in_blocks;
    return blocks <= 8 * fileSize;
}

void Keep(const jpeg_decompress_struct& cinfo, KeptJpeg& kept) {
    kept.grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    kept.progressive = cinfo.progressive_mode;
    // sampling has three rows, so a fourth component must not be stored.
    for (int c = 0; c < cinfo.num_components && c < 3; ++c) {
        kept.sampling[c][0] = cinfo.comp_info[c].h_samp_factor;
        kept.sampling[c][1] = cinfo.comp_info[c].v_samp_factor;
    }
    // The density fields mean something only if a JFIF marker was read; otherwise the defaults of
    // KeptJpeg stay.
    if (cinfo.saw_JFIF_marker)
        kept.densityUnit = cinfo.density_unit, kept.densityX = cinfo.X_density, kept.densityY = cinfo.Y_density;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        kept.markers.push_back({m->marker, std::vector<uint8_t>(m->data, m->data + m->data_length)});
}

// Lives on the heap, outside the frame that calls setjmp, so its contents stay defined after a
// longjmp. source is borrowed; JpegRead owns it.
struct Decode {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    Source* source;
};

// Every libjpeg call in one frame holding nothing to destroy: a longjmp lands back here.
bool Run(Decode& d, FrameTarget& target, KeptJpeg* kept, std::string& error) {
    jpeg_decompress_struct& cinfo = d.cinfo;
    // Arms the same jump buffer JpegRead used, so from here on libjpeg errors land in this frame,
    // which is still active during every call below.
    if (setjmp(d.errors.jump))
        return Fail(error, JpegOutOfMemory(d.errors) ? NoMemoryFor(cinfo.image_width, cinfo.image_height)
                                                     : DamagedText("JPEG", d.errors.message));
    jpeg_read_header(&cinfo, TRUE);
    const uint32_t width = cinfo.image_width, height = cinfo.image_height;
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
        error = "a CMYK JPEG is not read; convert it to RGB first";
        return false;
    }
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide)
        return Fail(error, DamagedText("JPEG", SizeText(width, height) + " pixels; a frame is at most " +
                                                   SizeText(kMaxImageSide, kMaxImageSide)));
    if (!Plausible(cinfo, d.source->bytes->Size()))
        return Fail(error, TruncatedText("JPEG", std::to_string(d.source->bytes->Size()) + " bytes cannot hold " +
                                                     SizeText(width, height) + " pixels"));
    // The output colour space must be set after the header is read, which picks a default, and
    // before decompression starts, which fixes it along with output_components.
    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    BMM_Color_64* pixels = target.Pixels(width, height);
    if (!pixels) return Fail(error, NoMemoryFor(width, height));
    jpeg_start_decompress(&cinfo);
    // One row of 1 or 3 bytes a pixel, from libjpeg's image pool: it is released at the finish or
    // the destroy, so a longjmp does not leak it.
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                width * cinfo.output_components, 1);
    while (cinfo.output_scanline < height) {
        // Taken before the read, because jpeg_read_scanlines advances output_scanline.
        BMM_Color_64* out = pixels + size_t{cinfo.output_scanline} * width;
        jpeg_read_scanlines(&cinfo, row, 1);
        const JSAMPLE* in = row[0];
        for (uint32_t x = 0; x < width; ++x) {
            // For grey the one sample fills all three colours: 128 becomes 128 * 257 = 32896 in
            // each. For RGB, pixel x starts at byte 3 * x.
            const uint16_t r = From8(in[grey ? x : 3 * x]);
            out[x] = grey ? BMM_Color_64{r, r, r, 65535}
                          : BMM_Color_64{r, From8(in[3 * x + 1]), From8(in[3 * x + 2]), 65535};
        }
    }
    if (kept) Keep(cinfo, *kept);  // the saved markers go with the image's memory at the finish
    jpeg_finish_decompress(&cinfo);
    // libjpeg carries on after some corrupt data with only a warning. Checked after the finish, so
    // warnings raised there count too; the target's pixels are already filled, but the read still
    // fails.
    if (d.errors.damage) return Fail(error, DamagedText("JPEG", d.errors.warning));
    return true;
}

}  // namespace

bool IsJpeg(const uint8_t* start, size_t size) {
    // The start-of-image marker FF D8, then the FF that opens the next marker.
    return size >= 3 && start[0] == 0xFF && start[1] == 0xD8 && start[2] == 0xFF;
}

bool JpegRead(const ByteSource& bytes, const ReadRequest&, FrameTarget& target, ImageInfo& info,
              std::unique_ptr<KeptFile>& kept, std::string& error) {
    std::unique_ptr<Source> source(new (std::nothrow) Source);
    std::unique_ptr<Decode> d(new (std::nothrow) Decode);
    std::unique_ptr<KeptJpeg> keptJpeg(new (std::nothrow) KeptJpeg);
    if (!source || !d || !keptJpeg) return Fail(error, "not enough memory to read the JPEG");
    source->bytes = &bytes;
    source->offset = 0;
    source->manager = {};
    source->manager.init_source = InitSource;
    source->manager.fill_input_buffer = FillInput;
    source->manager.skip_input_data = SkipInput;
    source->manager.resync_to_restart = jpeg_resync_to_restart;
    source->manager.term_source = TermSource;
    d->source = source.get();
    // Must come before jpeg_create_decompress, which can already report an error and keeps err
    // when it clears the rest of the struct.
    d->cinfo.err = JpegErrorHandlers(d->errors);
    // Covers the create and marker calls up to Run, which sets its own landing point.
    if (setjmp(d->errors.jump)) return Fail(error, "not enough memory to read the JPEG");
    jpeg_create_decompress(&d->cinfo);
    // Set after the create, which would have cleared it.
    d->cinfo.src = &source->manager;
    // Markers must be requested before the header is read. 0xFFFF is the largest length a marker
    // can state, so none is cut short.
    jpeg_save_markers(&d->cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&d->cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_save_markers(&d->cinfo, JPEG_COM, 0xFFFF);
    bool ok = false;
    try {
        ok = Run(*d, target, keptJpeg.get(), error);
    } catch (const std::bad_alloc&) {
        error = NoMemoryFor(d->cinfo.image_width, d->cinfo.image_height);
    }
    // Filled on failure as well, with whatever size the header gave; callers must go by the return
    // value.
    info = ImageInfo{};
    info.format = ImageFormat::Jpeg;
    info.width = d->cinfo.image_width, info.height = d->cinfo.image_height;
    info.bitsPerSample = 8;
    jpeg_destroy_decompress(&d->cinfo);
    // kept changes hands only on success; after a failure the caller's pointer is as it was.
    if (ok) kept = std::move(keptJpeg);
    return ok;
}
