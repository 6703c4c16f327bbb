#pragma once

// Names for the rows of parameterised tables, so that CTest and GoogleTest list a row by what
// it checks instead of by its index.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zarn::test {

/// A row name GoogleTest accepts, made from `text`: ASCII letters and digits are kept, each
/// run of other bytes inside the text becomes one underscore, and runs at either end go;
/// "empty" when nothing is left.
inline std::string row_name(std::string_view text) {
    std::string name;
    bool gap = false;
    for (const char c : text) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!keep) {
            gap = !name.empty();
            continue;
        }
        if (gap) {
            name.push_back('_');
            gap = false;
        }
        name.push_back(c);
    }
    return name.empty() ? "empty" : name;
}

/// Name generator for tables whose rows carry a `name` member, in words or as an identifier.
struct NameField {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        return row_name(info.param.name);
    }
};

}  // namespace zarn::test
