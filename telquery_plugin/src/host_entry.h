// A client entry that a handler must call. The client hands over a full table; should an entry be
// missing all the same, the handler throws and the command processor refuses the request (1538)
// instead of calling through a null pointer.
#pragma once

#include <stdexcept>

namespace telquery {

template <typename Fn>
Fn hostEntry(Fn entry) {
    if (!entry)
        throw std::logic_error("the client left out a needed entry");
    return entry;
}

}  // namespace telquery
