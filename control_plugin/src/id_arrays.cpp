#include "id_arrays.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "number_conversion.h"

namespace control {

namespace {

// Where each index's key stands on the line: the parameter positions of base_<n>, ascending, for
// every n that can belong to an array (n below the parameter count, since indexes run without gaps).
// Built in one pass, so a long line costs about as much as reading it, whatever its order.
class IndexedKeys {
public:
    IndexedKeys(const ParameterParser& params, const std::string& base) {
        const uint32_t count = params.paramCount();
        const std::string prefix = base + "_";
        std::vector<std::pair<uint32_t, uint32_t>> hits;  // (index, position)
        for (uint32_t position = 0; position < count; ++position) {
            const StringRef key = params.getKeyAt(position);
            uint32_t index = 0;
            if (indexOf(key, prefix, count, index)) hits.emplace_back(index, position);
        }
        // Counting sort by index; positions stay ascending within one index.
        m_start.assign(count + 1, 0);
        for (const auto& hit : hits) ++m_start[hit.first + 1];
        for (uint32_t i = 0; i < count; ++i) m_start[i + 1] += m_start[i];
        m_positions.resize(hits.size());
        std::vector<uint32_t> next(m_start.begin(), m_start.end() - 1);
        for (const auto& hit : hits) m_positions[next[hit.first]++] = hit.second;
    }

    // The position the cursor rule finds for this index: the first at or after the cursor, else
    // the first from the line's start. -1 when the key is not on the line.
    int64_t find(uint32_t index, uint32_t cursor) const {
        if (index + 1 >= m_start.size()) return -1;
        const auto first = m_positions.begin() + m_start[index];
        const auto last = m_positions.begin() + m_start[index + 1];
        if (first == last) return -1;
        const auto hit = std::lower_bound(first, last, cursor);
        return hit != last ? *hit : *first;
    }

private:
    // The index n of a key written base_<n> exactly as "%llu" writes n: digits without a leading
    // zero (so "_01" names no index). Indexes from `limit` on cannot be reached.
    static bool indexOf(StringRef key, const std::string& prefix, uint32_t limit, uint32_t& index) {
        if (key.length <= prefix.size() || std::memcmp(key.data, prefix.data(), prefix.size()) != 0) return false;
        const char* digits = key.data + prefix.size();
        const uint32_t length = key.length - static_cast<uint32_t>(prefix.size());
        if (length > 1 && digits[0] == '0') return false;
        uint64_t value = 0;
        for (uint32_t i = 0; i < length; ++i) {
            if (digits[i] < '0' || digits[i] > '9') return false;
            value = value * 10 + static_cast<uint64_t>(digits[i] - '0');
            if (value >= limit) return false;
        }
        index = static_cast<uint32_t>(value);
        return true;
    }

    std::vector<uint32_t> m_start;      // m_positions[m_start[n] .. m_start[n + 1]) belong to index n
    std::vector<uint32_t> m_positions;
};

template <typename T>
T valueAt(const ParameterParser& params, uint32_t position,
          T (*parse)(const char*, uint32_t, std::error_code&) noexcept) {
    const StringRef raw = params.getRawValueAt(position);
    if (raw.length == 0) return 0;  // bare key or empty value
    std::error_code error;
    const T value = parse(raw.data, raw.length, error);
    return error ? 0 : value;
}

// One cursor for the whole array, continuing from each hit and wrapping at the line's end.
template <typename T>
std::vector<T> readArray(const ParameterParser& params, const std::string& base,
                         T (*parse)(const char*, uint32_t, std::error_code&) noexcept) {
    std::vector<T> values;
    const IndexedKeys keys(params, base);
    uint32_t cursor = 0;
    for (uint32_t index = 0;; ++index) {
        const int64_t position = keys.find(index, cursor);
        if (position < 0) break;
        values.push_back(valueAt<T>(params, static_cast<uint32_t>(position), parse));
        cursor = static_cast<uint32_t>(position) + 1;
    }
    values.push_back(0);
    return values;
}

}  // namespace

std::vector<anyID> readUInt16Array(const ParameterParser& params, const std::string& base) {
    return readArray<anyID>(params, base, &com::voxmere::strings::parseUInt16);
}

std::vector<uint64_t> readUInt64Array(const ParameterParser& params, const std::string& base) {
    return readArray<uint64_t>(params, base, &com::voxmere::strings::parseUInt64);
}

}  // namespace control
