#include "jpeg_session.h"

#include <cstring>

namespace {

void OnError(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

// Level -1: a warning about the data. Extraneous bytes before a marker lose no pixel; every other one
// (a premature end, a bad Huffman code, a marker inside the data) means pixels made up.
void OnMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    if (cinfo->err->msg_code == JWRN_EXTRANEOUS_DATA) return;
    if (errors->damage++ == 0) (*cinfo->err->format_message)(cinfo, errors->warning);
}

}  // namespace

jpeg_error_mgr* JpegErrorHandlers(JpegErrors& errors) {
    jpeg_error_mgr* manager = jpeg_std_error(&errors.manager);
    manager->error_exit = OnError;
    manager->emit_message = OnMessage;
    return manager;
}

bool JpegOutOfMemory(const JpegErrors& errors) { return std::strstr(errors.message, "Insufficient memory") != nullptr; }
