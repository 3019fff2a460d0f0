// A channel's path of names as controllers write it: "/" between the names from the top level
// down, "//" for a "/" inside a name.
#pragma once

#include <string>
#include <vector>

#include "plugin_interface.h"

namespace control {

struct ChannelPath {
    // The names one after another, each ended by a NUL: one block however many names there are.
    std::string text;
    // One pointer per name into `text`, then one to an empty text (the host's end mark, not a null
    // pointer). Valid while `text` is unchanged.
    std::vector<const char*> array;

    std::size_t size() const { return array.empty() ? 0 : array.size() - 1; }
    std::vector<std::string> names() const;
};

// 0 with the names, or 1538 for an empty path and for one that ends in a single "/".
HostErrorCode splitChannelPath(const std::string& path, ChannelPath& out);

}  // namespace control
