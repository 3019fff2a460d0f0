#include "channel_path.h"

#include <cstring>

namespace control {

std::vector<std::string> ChannelPath::names() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < size(); ++i) out.emplace_back(array[i]);
    return out;
}

// One pass over the path. A "/" is either the path's last char (refused), the first of a "//"
// pair (one "/" of the name; a pair that ends the path ends the last name) or a separator.
HostErrorCode splitChannelPath(const std::string& path, ChannelPath& out) {
    out.text.clear();
    out.array.clear();
    if (path.empty()) return ERR_PARAM_INVALID;
    const std::size_t size = path.size();
    out.text.reserve(size + 1);
    std::size_t count = 1;
    std::size_t i = 0;
    while (i < size) {
        const char c = path[i];
        if (c != '/') {
            out.text.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 == size) {
            out.text.clear();
            return ERR_PARAM_INVALID;
        }
        if (path[i + 1] == '/') {
            out.text.push_back('/');
            if (i + 2 == size) break;
            i += 2;
            continue;
        }
        out.text.push_back('\0');
        ++count;
        ++i;
    }
    out.text.push_back('\0');
    // Pointers only now: the text no longer grows. A request line holds no NUL (the tokenizer
    // refuses it, and no escape gives one), so the NULs are exactly the name ends.
    static const char kEndMark[] = "";
    out.array.reserve(count + 1);
    const char* name = out.text.data();
    for (std::size_t n = 0; n < count; ++n) {
        out.array.push_back(name);
        name += std::strlen(name) + 1;
    }
    out.array.push_back(kEndMark);
    return ERR_OK;
}

}  // namespace control
