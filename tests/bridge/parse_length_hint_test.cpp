// A Content-Length header sizes the byte buffer of a scheme request up front; the body that
// arrives, not the header, decides what the request holds, and an announced length far beyond
// the body reserves no more than a bounded amount.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "bridge/parse.hpp"
#include "tests/support/body_reader.hpp"
#include "tests/support/row_name.hpp"

namespace {

using zarn::bridge::Headers;

constexpr std::size_t k_reserve_bound = std::size_t{64} << 20;

struct HintCase {
    const char* name;
    const char* length;  // the Content-Length value
    std::string body;
};

class LengthHint : public testing::TestWithParam<HintCase> {};

TEST_P(LengthHint, BodyIsWhatArrivedAndTheReservationIsBounded) {
    const HintCase& c = GetParam();
    Headers headers = {
        {"Content-Type", "application/octet-stream"},
        {"Content-Length", c.length},
        {"Bridge-Invoke-Key", "key"},
        {"Origin", "shell://localhost"},
        {"Bridge-Callback", "1"},
        {"Bridge-Error", "2"},
    };
    auto request =
        zarn::bridge::parse_scheme_request({"/x", std::move(headers), zarn::test::body_from(c.body)});
    ASSERT_TRUE(request.has_value()) << request.error().message;
    const auto* bytes = std::get_if<zarn::bridge::Bytes>(&request->body);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.body);
    EXPECT_LE(bytes->capacity(), std::max(c.body.size(), k_reserve_bound));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LengthHint,
    testing::Values(HintCase{"largest_u32_small_body", "4294967295", "abc"},
                    HintCase{"just_above_bound", "67108865", ""}, HintCase{"matches_body", "3", "abc"},
                    HintCase{"shorter_than_body", "1", "abcdef"}, HintCase{"zero", "0", "abc"},
                    HintCase{"not_a_number", "lots", "abc"}, HintCase{"beyond_u32", "4294967296", "abc"}),
    zarn::test::NameField{});

}  // namespace
