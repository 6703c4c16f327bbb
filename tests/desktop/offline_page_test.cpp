/*
 * Checks the page shown when a load fails, from the engine's error to the finished HTML. An error
 * domain, code and network state are classified into a LoadFailure; that value selects the
 * sentence and decides whether a retry happens without the user. The sentence, product name,
 * address and icons are then filled into a template, and the tests search the resulting text for
 * the expected pieces. Icon encoding and the retry delays are checked on their own.
 */
#include "desktop/offline_page.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "desktop/offline_icons.hpp"
#include "tests/support/row_name.hpp"

namespace zarn::desktop {
namespace {

// One row of the classification table. The domain is held as a function and not as a value because
// GLib assigns quark numbers at run time; the test calls it when the row is checked.
struct ErrorCase {
    const char* name;
    GQuark (*domain)();
    int code;
    NetworkState network;
    LoadFailure expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in a
// failure, where it would otherwise dump the bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* out) {
    *out << c.name;
}

class LoadFailureTable : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(LoadFailureTable, Classifies) {
    const auto& c = GetParam();
    EXPECT_EQ(classify_load_failure(c.domain(), c.code, c.network), c.expected);
}

constexpr auto up = NetworkState::available;
constexpr auto down = NetworkState::unavailable;

// The same code can appear with both network states, because the state changes the result for some
// errors and not for others. A refused connection gives connection_refused while the network is up
// and no_network while it is down, but a cancelled load stays none and a bad certificate stays
// certificate in both. The codes are only unique within their domain, so each row names both.
INSTANTIATE_TEST_SUITE_P(
    Errors, LoadFailureTable,
    ::testing::Values(
        // Not failures: the page stays as it is.
        ErrorCase{"cancelled", webkit_network_error_quark, WEBKIT_NETWORK_ERROR_CANCELLED, up,
                  LoadFailure::none},
        ErrorCase{"cancelled_offline", webkit_network_error_quark, WEBKIT_NETWORK_ERROR_CANCELLED, down,
                  LoadFailure::none},
        ErrorCase{"policy_change", webkit_policy_error_quark,
                  WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, up, LoadFailure::none},
        ErrorCase{"download_error", webkit_download_error_quark, WEBKIT_DOWNLOAD_ERROR_DESTINATION, up,
                  LoadFailure::none},
        ErrorCase{"plugin_takes_over", webkit_plugin_error_quark, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD, up,
                  LoadFailure::none},
        ErrorCase{"gio_cancelled", g_io_error_quark, G_IO_ERROR_CANCELLED, up, LoadFailure::none},
        // Failures by kind.
        ErrorCase{"refused", g_io_error_quark, G_IO_ERROR_CONNECTION_REFUSED, up,
                  LoadFailure::connection_refused},
        ErrorCase{"timed_out", g_io_error_quark, G_IO_ERROR_TIMED_OUT, up, LoadFailure::timed_out},
        ErrorCase{"host_not_found", g_io_error_quark, G_IO_ERROR_HOST_NOT_FOUND, up,
                  LoadFailure::name_not_resolved},
        ErrorCase{"resolver_not_found", g_resolver_error_quark, G_RESOLVER_ERROR_NOT_FOUND, up,
                  LoadFailure::name_not_resolved},
        ErrorCase{"resolver_temporary", g_resolver_error_quark, G_RESOLVER_ERROR_TEMPORARY_FAILURE, up,
                  LoadFailure::name_not_resolved},
        ErrorCase{"network_unreachable", g_io_error_quark, G_IO_ERROR_NETWORK_UNREACHABLE, up,
                  LoadFailure::no_network},
        ErrorCase{"host_unreachable", g_io_error_quark, G_IO_ERROR_HOST_UNREACHABLE, up,
                  LoadFailure::no_network},
        ErrorCase{"tls_bad_certificate", g_tls_error_quark, G_TLS_ERROR_BAD_CERTIFICATE, up,
                  LoadFailure::certificate},
        ErrorCase{"connection_closed", g_io_error_quark, G_IO_ERROR_CONNECTION_CLOSED, up,
                  LoadFailure::other},
        ErrorCase{"transport", webkit_network_error_quark, WEBKIT_NETWORK_ERROR_TRANSPORT, up,
                  LoadFailure::other},
        ErrorCase{"restricted_port", webkit_policy_error_quark,
                  WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, up, LoadFailure::other},
        // Without a network, whatever the connection error says, the network is the reason;
        // a certificate is still a certificate.
        ErrorCase{"refused_offline", g_io_error_quark, G_IO_ERROR_CONNECTION_REFUSED, down,
                  LoadFailure::no_network},
        ErrorCase{"unresolved_offline", g_resolver_error_quark, G_RESOLVER_ERROR_NOT_FOUND, down,
                  LoadFailure::no_network},
        ErrorCase{"timed_out_offline", g_io_error_quark, G_IO_ERROR_TIMED_OUT, down, LoadFailure::no_network},
        ErrorCase{"other_offline", webkit_network_error_quark, WEBKIT_NETWORK_ERROR_FAILED, down,
                  LoadFailure::no_network},
        ErrorCase{"certificate_offline", g_tls_error_quark, G_TLS_ERROR_BAD_CERTIFICATE, down,
                  LoadFailure::certificate}),
    zarn::test::NameField{});

struct SentenceCase {
    LoadFailure failure;
    const char* expected;
};

// Whether an "@NAME@" template token (capitals and underscores) is left in the text. Written
// out rather than with <regex>, whose automaton GCC 12 reports as maybe-uninitialized under ASan.
bool has_unfilled_token(const std::string& text) {
    // The search goes on from the next "@" and not from where the inner loop stopped, so a failed
    // start cannot hide a token. In "@x@NAME@" the first "@" is followed by a lower-case letter
    // and fails, and the second one starts the match.
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
        std::size_t end = at + 1;
        while (end < text.size() && ((text[end] >= 'A' && text[end] <= 'Z') || text[end] == '_')) {
            ++end;
        }
        // At least one character must stand between the signs, so "@@" is not a token. The length
        // check comes before text[end] is read, for text that ends inside a possible token.
        // Something like the CSS word "@media" fails here because lower-case letters stop the
        // scan.
        if (end > at + 1 && end < text.size() && text[end] == '@') {
            return true;
        }
    }
    return false;
}

// The host is passed in and placed inside the sentence. A load that did not fail gives an empty
// text.
TEST(OfflinePage, OneSentencePerFailure) {
    const SentenceCase cases[] = {
        {LoadFailure::none, ""},
        {LoadFailure::no_network,
         "This computer is not connected to a network, so app.zarn.example cannot be reached."},
        {LoadFailure::name_not_resolved, "The server name app.zarn.example could not be found."},
        {LoadFailure::connection_refused, "The server at app.zarn.example refused the connection."},
        {LoadFailure::timed_out, "The server at app.zarn.example took too long to respond."},
        {LoadFailure::certificate,
         "The certificate of app.zarn.example is not trusted, so the connection was stopped."},
        {LoadFailure::other, "The page at app.zarn.example could not be loaded."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_sentence(c.failure, "app.zarn.example"), c.expected);
    }
}

TEST(OfflinePage, HtmlCarriesNameSentenceAndOneButton) {
    const std::string html = offline_page_html("Zarn", "The server at x refused the connection.",
                                               "https://app.zarn.example/dashboard");
    EXPECT_NE(html.find("<title>Zarn</title>"), std::string::npos);
    EXPECT_NE(html.find(">Zarn</h1>"), std::string::npos);
    EXPECT_NE(html.find(">The server at x refused the connection.</p>"), std::string::npos);
    EXPECT_NE(html.find("data-uri=\"https://app.zarn.example/dashboard\""), std::string::npos);
    // Finding the button here also gives the next count its meaning: find and rfind would agree
    // with no button at all, since both would return npos.
    EXPECT_NE(html.find(">Try again</button>"), std::string::npos);
    // One button, no icon without a picture, and no token left unfilled.
    EXPECT_EQ(html.find("<button"), html.rfind("<button"));
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_FALSE(has_unfilled_token(html)) << html;
}

// The icon address contains a double quote on purpose. It must come out as &quot;, or it would end
// the src attribute early. With no srcset text passed, the tag carries no srcset attribute.
TEST(OfflinePage, IconComesBeforeTheHeadingAndTheSentence) {
    const std::string html = offline_page_html("Zarn", "The server at x refused the connection.",
                                               "https://a.example/", "data:image/png;base64,QUJD\"x");
    const auto icon = html.find("<img id=\"icon\" src=\"data:image/png;base64,QUJD&quot;x\" alt=\"\">");
    ASSERT_NE(icon, std::string::npos) << html;
    EXPECT_LT(icon, html.find("<h1"));
    EXPECT_LT(icon, html.find("<p id=\"reason\""));
}

TEST(OfflinePage, IconOffersOneCandidatePerScale) {
    // Three bytes make exactly four Base64 characters without padding. The bits of 1, 2, 3 regroup
    // into the six-bit values 0, 16, 8, 3, which are the letters A, Q, I, D.
    const std::uint8_t one[] = {1, 2, 3};
    const std::uint8_t two[] = {4, 5, 6};
    const ScaledIcon icons[] = {{1, one}, {2, two}, {4, {}}};
    // "AQID" and "BAUG" are the Base64 texts of the two files; a scale without bytes is left out.
    EXPECT_EQ(icon_srcset(icons), "data:image/png;base64,AQID 1x, data:image/png;base64,BAUG 2x");
    // Empty input gives empty text and not a bare "data:" prefix, so a caller can pass the result
    // on as "no icon".
    EXPECT_EQ(icon_srcset({}), "");
    EXPECT_EQ(png_file_data_uri({}), "");
    const std::string html =
        offline_page_html("Zarn", "x", "https://a.example/", png_file_data_uri(one), icon_srcset(icons));
    EXPECT_NE(
        html.find(
            "<img id=\"icon\" src=\"data:image/png;base64,AQID\" srcset=\"data:image/png;base64,AQID 1x, "
            "data:image/png;base64,BAUG 2x\" alt=\"\">"),
        std::string::npos)
        << html;
}

// The expected side is 64 pixels times the scale, so an icon listed under the wrong scale fails
// here even if it is a valid PNG.
TEST(OfflinePage, CompiledInIconsArePngsOfTheirScale) {
    const auto icons = offline_page_icons();
    ASSERT_EQ(icons.size(), 3U);
    for (const ScaledIcon& icon : icons) {
        // The PNG signature, then IHDR's width and height (big-endian) at bytes 16 and 20.
        ASSERT_GT(icon.png.size(), 24U);
        // The size check above keeps every index up to 23 inside the data. Byte 0 of a PNG is not
        // a letter, so the "P" of the signature is at index 1.
        EXPECT_EQ(icon.png[1], 'P');
        // Width fills bytes 16 to 19 and only the low two are read, which is enough up to 65535. A
        // side of 256 is stored as 0, 0, 1, 0 and gives (1 << 8) | 0 = 256.
        const unsigned width = (icon.png[18] << 8U) | icon.png[19];
        const unsigned height = (icon.png[22] << 8U) | icon.png[23];
        EXPECT_EQ(width, 64 * icon.scale);
        EXPECT_EQ(height, 64 * icon.scale);
    }
}

// The pixel data must be side * side * 4 bytes long, four bytes for each pixel. Other lengths give
// an empty text.
TEST(OfflinePage, PngDataUriOfSquarePixelsOnly) {
    const std::vector<std::uint8_t> square(2 * 2 * 4, 255);
    const std::string uri = png_data_uri(square, 2);
    // This must stop the test on failure: the prefix is 22 characters long, and substr(22) below
    // throws if the text is shorter than that.
    ASSERT_TRUE(uri.starts_with("data:image/png;base64,")) << uri;
    // The PNG signature, Base64-encoded.
    EXPECT_TRUE(uri.substr(22).starts_with("iVBORw0KGgo")) << uri;
    // Side 2 needs 2 * 2 * 4 = 16 bytes, and these are 24.
    EXPECT_EQ(png_data_uri(std::vector<std::uint8_t>(2 * 3 * 4, 255), 2), "");
    // Zero bytes do match 0 * 0 * 4, so a length comparison alone would let this through. A side
    // of 0 has to be refused separately.
    EXPECT_EQ(png_data_uri({}, 0), "");
}

// The delay is 2 seconds doubled once per attempt: attempt 4 gives 32, and attempt 5 would give 64
// and is held at 60. Attempts 31, 32 and the largest unsigned value cover a shift that would
// overflow or be as wide as the type, which C++ leaves undefined; the cap must hold there too.
TEST(OfflinePage, RetryScheduleDoublesFromTwoSecondsUpToAMinute) {
    struct Row {
        unsigned attempt;
        long seconds;
    };
    const Row rows[] = {{0, 2},  {1, 4},  {2, 8},   {3, 16},  {4, 32},
                        {5, 60}, {6, 60}, {31, 60}, {32, 60}, {~0U, 60}};
    for (const Row& row : rows) {
        EXPECT_EQ(offline_retry_delay(row.attempt).count(), row.seconds) << row.attempt;
    }
}

// The rows cover both sides of the decision: network trouble can pass without the user doing
// anything, while a refused certificate waits for the user, and none has nothing to retry.
TEST(OfflinePage, RetriesByItselfUnlessTheCertificateWasRefused) {
    const std::pair<LoadFailure, bool> rows[] = {
        {LoadFailure::none, false},
        {LoadFailure::no_network, true},
        {LoadFailure::name_not_resolved, true},
        {LoadFailure::connection_refused, true},
        {LoadFailure::timed_out, true},
        {LoadFailure::certificate, false},
        {LoadFailure::other, true},
    };
    for (const auto& [failure, retried] : rows) {
        EXPECT_EQ(retries_by_itself(failure), retried) << static_cast<int>(failure);
    }
}

// Values are inserted as data in two senses. Characters with a meaning in HTML are escaped, so
// "Z&rn" becomes "Z&amp;rn". Token names inside a value stay as they are: filling the tokens one
// after another over the whole text would replace the "@PRODUCT@" in the message with the product
// name.
TEST(OfflinePage, ValuesAreEscapedAndNotRescanned) {
    const std::string html =
        offline_page_html("<b>Z&rn</b>", "it's \"bad\" @PRODUCT@",
                          "https://h.example/a?x=\"><script>alert(1)</script>&y=@MESSAGE@");
    EXPECT_NE(html.find("<title>&lt;b&gt;Z&amp;rn&lt;/b&gt;</title>"), std::string::npos);
    EXPECT_NE(html.find(">it&#39;s &quot;bad&quot; @PRODUCT@</p>"), std::string::npos);
    EXPECT_NE(html.find("data-uri=\"https://h.example/a?x=&quot;&gt;&lt;script&gt;alert(1)&lt;/"
                        "script&gt;&amp;y=@MESSAGE@\""),
              std::string::npos);
    // The address tries to close its attribute and start a script element. The page may have
    // scripts of its own, so the search is for this exact text.
    EXPECT_EQ(html.find("<script>alert"), std::string::npos);
}

}  // namespace
}  // namespace zarn::desktop
