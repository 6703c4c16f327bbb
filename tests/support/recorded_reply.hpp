#pragma once

// A reply handle that records the answer, for tests that run a command's handler directly.

#include <string>

#include "bridge/reply.hpp"
#include "bridge/response.hpp"

namespace zarn::test {

struct RecordedAnswer {
    bool done = false;
    bool ok = false;
    std::string text;  ///< the JSON text of the value, or of the error
};

/// A reply for `command` that fills `answer` when it is sent; `answer` must outlive it.
inline bridge::Reply recording_reply(const std::string& command, RecordedAnswer& answer) {
    return bridge::Reply(command, 1, 2, [&answer](bridge::Response response) {
        answer.ok = response.kind != bridge::Response::Kind::error;
        answer.text = response.text;
        answer.done = true;
    });
}

}  // namespace zarn::test
