#include "base/error.hpp"

#include <cstring>

namespace zarn {

std::string errno_text(int error_number) {
    // strerrordesc_np is English and needs no buffer; strerror is neither thread-safe
    // nor English once GTK has called setlocale.
    const char* description = strerrordesc_np(error_number);
    std::string text = description != nullptr ? description : "Unknown error";
    text += " (os error ";
    text += std::to_string(error_number);
    text += ")";
    return text;
}

}  // namespace zarn
