// libjpeg behind a guard: its fatal errors (a longjmp out of the library) come back as false with the
// message kept; warnings about the data are counted, to be judged by the caller.
#pragma once

#include <cstddef>
#include <cstdio>
#include <csetjmp>

#include <jpeglib.h>
#include <jerror.h>

struct JpegErrors {
    jpeg_error_mgr manager;  // first: libjpeg hands back a pointer to it
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    char warning[JMSG_LENGTH_MAX] = {};  // the first warning that counts as damage
    int damage = 0;
};

// Installs the handlers; cinfo.err points at errors afterwards.
jpeg_error_mgr* JpegErrorHandlers(JpegErrors& errors);

// A libjpeg message in our words: "not enough memory" for its allocations, else the text as one line.
bool JpegOutOfMemory(const JpegErrors& errors);
