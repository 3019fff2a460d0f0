// A channel's path of names as controllers write it: "/" between the names from the top level
// down, "//" for a "/" inside a name.
#pragma once

#include <string>
#include <vector>

#include "plugin_interface.h"

namespace control {

struct ChannelPath {
    std::vector<std::string> names;
    // One pointer per name, then one to an empty text (the host's end mark, not a null pointer).
    // Valid while `names` is unchanged.
    std::vector<const char*> array;
};

// 0 with the names, or 1538 for an empty path and for one that ends in a single "/".
HostErrorCode splitChannelPath(const std::string& path, ChannelPath& out);

}  // namespace control
