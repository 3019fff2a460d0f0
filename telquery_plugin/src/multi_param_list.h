// The item groups of one request as a list of parser views, one per "|" group, handed out in
// order. The views share the request's text and parameters; the first holds the command word.
#pragma once

#include <cstddef>
#include <vector>

#include "parameter_parser.h"

class MultiParamList {
public:
    // Drops the views held and makes one per group of the request; the cursor goes to the first.
    void fill(const ParameterParser& request) {
        m_views.clear();
        const uint32_t groups = request.groupCount();
        m_views.reserve(groups);
        for (uint32_t group = 0; group < groups; ++group)
            m_views.push_back(request.groupView(group));
        m_cursor = 0;
    }

    // The view at the cursor, advancing it; null when all are handed out.
    ParameterParser* next() { return m_cursor < m_views.size() ? &m_views[m_cursor++] : nullptr; }

    size_t size() const { return m_views.size(); }

private:
    std::vector<ParameterParser> m_views;
    size_t m_cursor = 0;
};
