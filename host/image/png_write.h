// The PNG writer's parts: the stored form's rows in parallel strips, the header and kept chunks by libpng.
#pragma once

#include "png_pack.h"

#include <png.h>

// The kept chunks (and the form's palette and tRNS) set on libpng's info for png_write_info.
void SetPngChunks(png_structp png, png_infop info, const PngForm& form, const KeptPng* kept);

bool WritePngForm(ByteSink& sink, uint32_t width, uint32_t height, const BMM_Color_64* pixels, const PngPacker& packer,
                  const KeptPng* kept, const WriteOptions& options, std::string& error);
