// Id arrays of the server requests: the values of base_0, base_1, ... in index order, ended by a 0
// element the host reads as the end (so an array is never empty). The first missing index ends it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "parameter_parser.h"
#include "plugin_interface.h"

namespace control {

std::vector<anyID> readUInt16Array(const ParameterParser& params, const std::string& base);
std::vector<uint64_t> readUInt64Array(const ParameterParser& params, const std::string& base);

}  // namespace control
