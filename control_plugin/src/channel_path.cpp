#include "channel_path.h"

#include "parser.h"

namespace control {

// One pass over the path. A "/" is either the path's last char (refused), the first of a "//"
// pair (one "/" of the name; a pair that ends the path ends the last name) or a separator.
HostErrorCode splitChannelPath(const std::string& path, ChannelPath& out) {
    out.names.clear();
    out.array.clear();
    if (path.empty()) return ERR_PARAM_INVALID;
    const std::size_t size = path.size();
    std::string name;
    std::size_t i = 0;
    while (i < size) {
        const char c = path[i];
        if (c != '/') {
            name.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 == size) return ERR_PARAM_INVALID;
        if (path[i + 1] == '/') {
            name.push_back('/');
            if (i + 2 == size) break;
            i += 2;
            continue;
        }
        out.names.push_back(std::move(name));
        name.clear();
        ++i;
    }
    out.names.push_back(std::move(name));
    // Pointers only now: the name list no longer grows.
    static const char kEndMark[] = "";
    out.array.reserve(out.names.size() + 1);
    for (const std::string& n : out.names) out.array.push_back(n.c_str());
    out.array.push_back(kEndMark);
    return ERR_OK;
}

}  // namespace control
