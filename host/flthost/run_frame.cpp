#include "run_frame.h"

#include "file_io.h"
#include "image_format.h"
#include "interrupt.h"
#include "output_file.h"
#include "report.h"
#include "run_log.h"
#include "texts.h"

#include <algorithm>
#include <cstring>

namespace {

// The reader decodes straight into the host's frame and its G-buffer channels: the worker's last
// frame when it has the same size, whose pages are already there (a fresh frame's first touch of
// every page costs more than the decode of a small one).
class BitmapTarget final : public FrameTarget {
public:
    explicit BitmapTarget(SpareFrame& spare) : spare_(spare) {}
    BMM_Color_64* Pixels(uint32_t width, uint32_t height) override {
        if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide) return nullptr;
        if (spare_.bitmap && spare_.width == width && spare_.height == height) {
            bitmap = std::move(spare_.bitmap);
            // Ids are zeros until a reader or an id map gives them, as in a new frame.
            const size_t pixels = size_t{width} * height;
            if (uint16_t* ids = BitmapHost::ObjectChannel(bitmap.get())) std::memset(ids, 0, pixels * sizeof *ids);
            if (uint8_t* ids = BitmapHost::MaterialChannel(bitmap.get())) std::memset(ids, 0, pixels);
        } else {
            spare_.bitmap.reset();  // never two frames a worker
            bitmap.reset(BitmapHost::Create(static_cast<uint16_t>(width), static_cast<uint16_t>(height)));
        }
        return bitmap ? BitmapHost::Pixels(bitmap.get()) : nullptr;
    }
    uint16_t* ObjectIds() override { return bitmap ? BitmapHost::AddObjectChannel(bitmap.get()) : nullptr; }
    uint8_t* MaterialIds() override { return bitmap ? BitmapHost::AddMaterialChannel(bitmap.get()) : nullptr; }
    BitmapPtr bitmap;

private:
    SpareFrame& spare_;
};

}  // namespace

std::string Runner::StageName(size_t i) const {
    std::string name = stages_[i].library->DisplayName();
    if (stages_.size() > 1) name += " (filter " + std::to_string(i + 1) + " of " + std::to_string(stages_.size()) + ")";
    return name;
}

// In a sequence, the line says that this frame's output is not there.
int Runner::Failed(int status, const FrameWork& work, const std::string& subject, const std::string& what) const {
    if (!plan_.sequence || what.find(" not written") != std::string::npos) return Fail(status, subject, what);
    return Fail(status, subject, what + "; " + work.outPath + " not written");
}

int Runner::Aborted(FrameWork& work) {
    shared_.stop = true;
    work.aborted = true;
    const uint64_t written = shared_.written.load();
    const std::string count =
        plan_.sequence ? "; " + std::to_string(written) + (written == 1 ? " frame was written" : " frames were written")
                       : "";
    return Fail(kFilterFailed, work.inPath, "aborted; " + work.outPath + " not written" + count);
}

// The frame's lines go to the log in frame order; false (and the run stopped) when they cannot.
bool Runner::CommitLog(const FrameWork& work) {
    if (!shared_.log || shared_.log->Commit(work.index, progress_.TakeLog())) return true;
    shared_.stop = true;
    if (!shared_.logFailureSaid.exchange(true))
        Fail(kCannotWrite, *plan_.log, "cannot write the message log (is the disk full?)");
    return false;
}

int Runner::DoFrame(FrameWork& work) {
    const int status = ReadWriteFrame(work);
    spare_.bitmap = std::move(work.bitmap);
    spare_.width = work.width;
    spare_.height = work.height;
    return status;
}

int Runner::ReadWriteFrame(FrameWork& work) {
    int status = ReadAndProcess(work);
    if (!CommitLog(work)) return kCannotWrite;
    if (status == kSuccess) {
        status = WriteFrame(work);
        work.aborted = status == kFilterFailed;  // interrupted before the move
    }
    if (status != kSuccess) return status;
    ++shared_.written;
    for (const std::string& note : work.notes) Say(note);
    return kSuccess;
}

int Runner::ReadAndProcess(FrameWork& work) {
    if (!FileExists(work.inPath)) {
        // A shot with most frames missing is said in a few lines, not one a frame.
        if (shared_.missing++ < kMissingNamed) return Failed(kBadInput, work, work.inPath, kNoSuchFileText);
        work.message = work.inPath + ": no such file; " + work.outPath + " not written";
        return kBadInput;
    }
    if (int status = LoadFrame(work)) return status;
    if (int status = AttachIds(work)) return status;
    if (Interrupted() || stopped()) return Aborted(work);
    return ProcessFrame(work);
}

int Runner::LoadFrame(FrameWork& work) {
    std::string error;
    const std::unique_ptr<ByteSource> source = OpenFileSource(work.inPath, error);
    if (!source) return Failed(kBadInput, work, work.inPath, error);
    // The frame's own id passes, where no id file gives them.
    ReadRequest request;
    request.objectIds = (Wanted() & CHANNEL_OBJECT_ID) && !plan_.objectIds.given;
    request.materialIds = (Wanted() & CHANNEL_MATERIAL_ID) && !plan_.materialIds.given;
    // A chosen channel names one of the frame's own, unless an id file is given for it.
    if (!plan_.objectIds.given) request.objectIdChannel = plan_.objectIds.channel;
    if (!plan_.materialIds.given) request.materialIdChannel = plan_.materialIds.channel;
    request.threads = plan_.codecThreads;
    request.layer = plan_.layer;
    BitmapTarget target(spare_);
    if (!ReadFrame(*source, request, target, work.info, work.kept, error))
        return Failed(kBadInput, work, work.inPath, error);
    work.bitmap = std::move(target.bitmap);
    work.width = work.info.width;
    work.height = work.info.height;
    return kSuccess;
}

// Reads this frame's id map straight into its channel; refused from its header unless it is the
// frame's size.
int Runner::ReadIds(const IdSource& source, const FrameWork& work, void* channel) {
    const std::string path = source.pattern.At(work.number);
    std::string error;
    const std::unique_ptr<ByteSource> file = OpenFileSource(path, error);
    if (!file || !ReadIdMap(*file, source.pass, source.channel, work.width, work.height, channel, error))
        return Failed(kBadInput, work, path, error);
    return kSuccess;
}

// A channel a filter asks for that no input has: zeros with a note once a run, or with
// --require-ids the frame's failure.
int Runner::NoIds(FrameWork& work, std::atomic<bool>& noted, unsigned long channel, const char* ids) {
    size_t asking = 0;
    while (asking + 1 < stages_.size() && !(stages_[asking].filter->ChannelsRequired() & channel)) ++asking;
    const std::string what = StageName(asking) + " asks for " + ids + " and no input has them";
    if (plan_.requireIds) return Failed(kBadInput, work, work.inPath, what + " (--require-ids)");
    if (!noted.exchange(true)) work.notes.push_back(work.inPath + ": " + what + "; every pixel gets id 0");
    return kSuccess;
}

// The channels the filters ask for, from an id file, the frame, or zeros.
int Runner::AttachIds(FrameWork& work) {
    const unsigned long wanted = Wanted();
    auto outOfMemory = [&](const char* ids) {
        return Failed(kOutOfMemory, work, work.inPath, NoMemoryFor(work.width, work.height) + " (" + ids + ")");
    };
    if (wanted & CHANNEL_OBJECT_ID) {
        uint16_t* channel = BitmapHost::AddObjectChannel(work.bitmap.get());
        if (!channel) return outOfMemory("object ids");
        if (plan_.objectIds.given) {
            if (int status = ReadIds(plan_.objectIds, work, channel)) return status;
        } else if (!work.info.hasObjectIds) {
            if (int status = NoIds(work, shared_.notedObject, CHANNEL_OBJECT_ID, "object ids")) return status;
        }
    }
    if (wanted & CHANNEL_MATERIAL_ID) {
        uint8_t* channel = BitmapHost::AddMaterialChannel(work.bitmap.get());
        if (!channel) return outOfMemory("material effects ids");
        if (plan_.materialIds.given) {
            if (int status = ReadIds(plan_.materialIds, work, channel)) return status;
        } else if (!work.info.hasMaterialIds) {
            if (int status = NoIds(work, shared_.notedMaterial, CHANNEL_MATERIAL_ID, "material effects ids"))
                return status;
        }
    }
    return kSuccess;
}

// Each filter of the queue in turn over the same bitmap; the first that fails ends the frame.
int Runner::ProcessFrame(FrameWork& work) {
    if (plan_.sequence) progress_.Log("frame " + std::to_string(work.number));
    for (size_t i = 0; i < stages_.size(); ++i) {
        ImageFilter& filter = *stages_[i].filter;
        if (stages_.size() > 1)
            progress_.Log("filter " + std::to_string(i + 1) + " " + stages_[i].library->DisplayName());
        progress_.BeginFrame(plan_.sequence ? "frame " + std::to_string(work.number) : StageName(i));
        filter.SetSource(work.bitmap.get());
        const int result = filter.Process(progress_.handle());
        filter.SetSource(nullptr);
        progress_.EndFrame();
        work.entry = static_cast<int>(i);
        if (progress_.aborted() || Interrupted()) return Aborted(work);
        if (result != 1)
            return Failed(kFilterFailed, work, work.inPath,
                          StageName(i) + " reported failure; " + work.outPath + " not written");
    }
    work.entry = -1;
    return kSuccess;
}

// The output as it is encoded, beside its name, moved over it once whole.
int Runner::WriteFrame(FrameWork& work) {
    WriteOptions options;
    options.threads = plan_.codecThreads;
    options.pngLevel = plan_.pngLevel;
    options.jpegQuality = plan_.jpegQuality;
    options.exrPixelForced = plan_.exrPixel.has_value();
    options.exrPixel = plan_.exrPixel.value_or(ExrPixel::Float);
    options.exrCompression = ExrCompression::Zip;  // of a new file; a kept one keeps its own
    FrameToWrite frame;
    frame.format = plan_.format;
    frame.width = work.width;
    frame.height = work.height;
    frame.pixels = BitmapHost::Pixels(work.bitmap.get());
    frame.input = &work.info;
    frame.kept = work.kept.get();
    frame.colour = plan_.colour == ColourMode::Auto;
    std::vector<std::string> notes;
    frame.notes = &notes;
    if (Interrupted()) return Aborted(work);
    const int status = WriteOutputFile(
        work.outPath, [&](ByteSink& sink, std::string& error) { return ::WriteFrame(sink, frame, options, error); },
        [&] { return Aborted(work); });
    if (status == kFilterFailed) shared_.stop = true;
    if (status == kSuccess)
        for (const std::string& note : notes) work.notes.push_back(work.outPath + ": " + note);
    return status;
}
