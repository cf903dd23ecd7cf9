// What a JPEG holds beyond the frame, kept for the writer: its markers and how it was coded.
#pragma once

#include "image_format.h"

#include <cstdint>
#include <vector>

struct JpegMarker {
    int code;  // JPEG_APP0 + 1 (EXIF, XMP), JPEG_APP0 + 2 (ICC, possibly several), JPEG_COM
    std::vector<uint8_t> data;
};

class KeptJpeg final : public KeptFile {
public:
    ImageFormat format() const override { return ImageFormat::Jpeg; }

    bool grey = false;
    bool progressive = false;
    int sampling[3][2] = {{2, 2}, {1, 1}, {1, 1}};  // horizontal, vertical per component
    int densityUnit = 0;
    uint16_t densityX = 1, densityY = 1;
    std::vector<JpegMarker> markers;  // in file order
};

bool IsJpeg(const uint8_t* start, size_t size);
bool JpegRead(const ByteSource& source, const ReadRequest& request, FrameTarget& target, ImageInfo& info,
              std::unique_ptr<KeptFile>& kept, std::string& error);
bool JpegWrite(ByteSink& sink, const WriteJob& job, const WriteOptions& options, std::string& error);
