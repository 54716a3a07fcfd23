/*
 * Copies text byte by byte, writing each refused byte as four characters: 27 becomes \x1b, while a
 * backslash passes unchanged.
 */
#include "printable_text.h"

namespace tess {

std::string printable(std::string_view text, bool highBytes) {
    constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char byte : text) {
        // Where char is signed, bytes above 127 would otherwise give kHex a negative index.
        const unsigned char c = static_cast<unsigned char>(byte);
        if ((c >= 32 && c < 127) || (c > 127 && !highBytes)) {
            out += byte;
            continue;
        }
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

}  // namespace tess
