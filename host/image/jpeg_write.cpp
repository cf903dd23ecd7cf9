// JPEG writing through libjpeg: the quality asked for, and from a kept JPEG its markers (EXIF, ICC in
// as many pieces as it had, comments), grey or colour, chroma subsampling, progression and density.
#include "jpeg_kept.h"
#include "jpeg_session.h"
#include "raster_samples.h"
#include "texts.h"

#include <new>

namespace {

// One write to the sink is this large: EmptyBuffer passes on the whole buffer each time,
// TermDestination just the part filled since.
constexpr size_t kBuffer = 1 << 16;

// The sink is borrowed from JpegWrite's caller. failed stays set once a write has failed, and
// neither callback touches the sink after that.
struct Destination {
    jpeg_destination_mgr manager;  // first: libjpeg hands back a pointer to it
    ByteSink* sink;
    bool failed;
    JOCTET buffer[kBuffer];
};

void InitDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    d->manager.next_output_byte = d->buffer;
    d->manager.free_in_buffer = kBuffer;
}

// A failed write is remembered, not thrown: the rest is encoded into the same buffer and dropped.
boolean EmptyBuffer(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    // libjpeg expects the full buffer to be written here whatever free_in_buffer says, as its
    // counters may lag at this call.
    if (!d->failed && !d->sink->Write(d->buffer, kBuffer)) d->failed = true;
    InitDestination(cinfo);
    // TRUE means room was made. FALSE would suspend the encoder, and Run does not handle rows that
    // are not taken.
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    // With 65000 of the 65536 bytes still free, 536 remain to be written; with all of them free, n
    // is 0 and the sink is not called.
    const size_t n = kBuffer - d->manager.free_in_buffer;
    if (!d->failed && n && !d->sink->Write(d->buffer, n)) d->failed = true;
}

struct Encode {
    jpeg_compress_struct cinfo;
    JpegErrors errors;
    Destination destination;
};

// The order matters: jpeg_set_defaults reads the input colour space and overwrites sampling, scan
// script and density, so the kept values have to follow it.
void Configure(jpeg_compress_struct& cinfo, const KeptJpeg* kept, bool grey, int quality) {
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (!kept) return;
    // Kept factors fit only when both pictures are in colour. If the kept JPEG was grey and the
    // frame now has colour, libjpeg's default subsampling stands.
    if (!grey && !kept->grey)
        for (int c = 0; c < 3; ++c) {
            cinfo.comp_info[c].h_samp_factor = kept->sampling[c][0];
            cinfo.comp_info[c].v_samp_factor = kept->sampling[c][1];
        }
    if (kept->progressive) jpeg_simple_progression(&cinfo);
    cinfo.density_unit = static_cast<UINT8>(kept->densityUnit);
    cinfo.X_density = kept->densityX, cinfo.Y_density = kept->densityY;
}

bool Run(Encode& e, const WriteJob& job, const KeptJpeg* kept, bool grey, int quality, JSAMPLE* row,
         std::string& error) {
    jpeg_compress_struct& cinfo = e.cinfo;
    // From here a fatal libjpeg error lands in this branch, replacing the jump target JpegWrite
    // set. The row buffer belongs to JpegWrite, so a jump past this function's code does not leak
    // it.
    if (setjmp(e.errors.jump))
        return Fail(error, JpegOutOfMemory(e.errors) ? NoMemoryToWrite(job.width, job.height)
                                                     : std::string("cannot write the JPEG: ") + e.errors.message);
    cinfo.image_width = job.width, cinfo.image_height = job.height;
    Configure(cinfo, kept, grey, quality);
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline, so
    // this loop cannot move.
    if (kept)
        for (const JpegMarker& m : kept->markers)
            jpeg_write_marker(&cinfo, m.code, m.data.data(), static_cast<unsigned>(m.data.size()));
    const SamplePreparer prepare(job.transfer, job.alpha);
    // jpeg_write_scanlines advances next_scanline, which ends the loop. The widening to size_t
    // keeps the pixel index from wrapping in 32 bits; in a picture 640 wide, row 2 starts at pixel
    // 1280.
    while (cinfo.next_scanline < job.height) {
        const BMM_Color_64* in = job.pixels + size_t{cinfo.next_scanline} * job.width;
        for (uint32_t x = 0; x < job.width; ++x) {
            const BMM_Color_64 p = prepare(in[x]);
            if (grey) {
                // One channel is enough: grey is set only when ScanFrame found no coloured pixel.
                row[x] = To8(p.r);
            } else {
                row[3 * x] = To8(p.r), row[3 * x + 1] = To8(p.g), row[3 * x + 2] = To8(p.b);
            }
        }
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Tested after jpeg_finish_compress, because that call flushes the last bytes through
    // TermDestination, which can fail too.
    if (e.destination.failed) return Fail(error, kCannotWriteText);
    return true;
}

}  // namespace

bool JpegWrite(ByteSink& sink, const WriteJob& job, const WriteOptions& options, std::string& error) {
    // libjpeg would silently clamp a quality outside this range, so it is refused here with a
    // message.
    if (options.jpegQuality < 1 || options.jpegQuality > 100) {
        error = "the JPEG quality is " + std::to_string(options.jpegQuality) + "; it is 1 to 100";
        return false;
    }
    constexpr uint32_t kMaxSide = JPEG_MAX_DIMENSION;
    if (!job.pixels || job.width == 0 || job.height == 0 || job.width > kMaxSide || job.height > kMaxSide)
        return Fail(error, "cannot write a JPEG of " + SizeText(job.width, job.height) + " pixels (it holds at most " +
                               SizeText(kMaxSide, kMaxSide) + ")");
    // The format is compared first because the static_cast itself checks nothing; a file kept from
    // another format counts as none.
    const KeptJpeg* kept =
        job.kept && job.kept->format() == ImageFormat::Jpeg ? static_cast<const KeptJpeg*>(job.kept) : nullptr;
    // The whole frame is scanned before encoding, since grey or colour must be settled before the
    // first row is written. It uses the same preparation as Run, so both judge the same values.
    const FrameTraits traits =
        ScanFrame(job.pixels, size_t{job.width} * job.height, SamplePreparer(job.transfer, job.alpha));
    // A frame without colour is still written as RGB input unless it came from a grey JPEG.
    const bool grey = kept && kept->grey && !traits.coloured;
    // Allocated on the heap because it holds the 64 KiB output buffer. The nothrow form gives null
    // on failure, tested below together with the row.
    std::unique_ptr<Encode> e(new (std::nothrow) Encode);
    std::vector<JSAMPLE> row;
    try {
        // Three bytes a pixel serve both cases; a grey row uses the first third. The width is not
        // zero here, so a row left empty can only mean that the allocation failed.
        row.resize(size_t{job.width} * 3);
    } catch (const std::bad_alloc&) {
    }
    if (!e || row.empty()) return Fail(error, "not enough memory to write the JPEG");
    e->destination.sink = &sink;
    e->destination.failed = false;
    e->destination.manager.init_destination = InitDestination;
    e->destination.manager.empty_output_buffer = EmptyBuffer;
    e->destination.manager.term_destination = TermDestination;
    e->cinfo.err = JpegErrorHandlers(e->errors);
    // Catches errors from jpeg_create_compress; Run then sets its own target in the same jump
    // buffer. The error handlers must already be installed, as creation reports through them.
    if (setjmp(e->errors.jump)) return Fail(error, "not enough memory to write the JPEG");
    jpeg_create_compress(&e->cinfo);
    // Set after creation, which clears the structure except for its error handler and client data.
    e->cinfo.dest = &e->destination.manager;
    const bool ok = Run(*e, job, kept, grey, options.jpegQuality, row.data(), error);
    // Run returns normally even after a libjpeg error, so success and failure both release the
    // encoder here.
    jpeg_destroy_compress(&e->cinfo);
    if (!ok) return false;
    // Notes are added only once the file has been written, so a failed write leaves the list as it
    // was.
    if (job.notes) {
        if (traits.translucent)
            job.notes->push_back("alpha dropped: JPEG has none, and the filter made some pixels less than opaque");
        if (kept && kept->grey && traits.coloured)
            job.notes->push_back("written in colour: the filter gave the grey picture colour");
    }
    return true;
}

namespace {

bool Sniff(const uint8_t* start, size_t size) { return IsJpeg(start, size); }

}  // namespace

const ImageFormatModule kJpegModule{ImageFormat::Jpeg, "JPEG", Sniff, JpegRead, JpegWrite};
