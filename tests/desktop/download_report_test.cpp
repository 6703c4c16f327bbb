/*
 * Checks the texts and choices behind the download bar and its dialogs, using plain values only,
 * so no download runs. Sizes are formatted first, since the same wording returns in the bar's
 * progress text and in the message about a short transfer. Further tables cover the bar in each
 * phase and which of several downloads it shows. The last tests fix the wording and buttons of the
 * failure and quit dialogs.
 */
#include "desktop/download_report.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace zarn::desktop {
namespace {

TEST(DownloadReport, ByteSizes) {
    // Units go up in steps of 1000 with one decimal; below 1000 the count is exact, with a
    // singular for 1. 1050 is 1.05 kB and rounds up to 1.1, while 1049 stays at 1.0. The unit has
    // to be settled after rounding, as 999'950 shows. The largest 64-bit value guards against
    // overflow on the way.
    const struct {
        std::uint64_t bytes;
        const char* expected;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1.0 kB"},
        {1049, "1.0 kB"},
        {1050, "1.1 kB"},  // half up
        {100'000, "100.0 kB"},
        {999'949, "999.9 kB"},
        {999'950, "1.0 MB"},  // would read 1000.0 kB
        {1'000'000, "1.0 MB"},
        {4'294'967'296, "4.3 GB"},
        {std::numeric_limits<std::uint64_t>::max(), "18.4 EB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_byte_size(c.bytes), c.expected) << c.bytes;
    }
}

TEST(DownloadReport, AnnouncedLengthAndShortTransfers) {
    // A mismatch counts in both directions: 11 bytes where 10 were announced is reported like a
    // transfer that stopped early. A file of 0 bytes is reported too, whereas a content length of
    // 0 means that none was given.
    const struct {
        std::uint64_t content_length;
        const char* encoding;
        std::uint64_t saved;
        std::optional<std::string> expected;
    } cases[] = {
        {1'000'000, "", 1'000'000, std::nullopt},
        {1'000'000, "", 100'000, "the connection closed after 100.0 kB of 1.0 MB"},
        {1'000'000, "identity", 0, "the connection closed after 0 bytes of 1.0 MB"},
        {10, "", 11, "the server sent 11 bytes where it announced 10 bytes"},
        // No length given: nothing to hold the file against.
        {0, "", 123, std::nullopt},
        // The header counts encoded bytes; the engine saves decoded ones.
        {1'000, "gzip", 5'000, std::nullopt},
        {1'000, "br", 10, std::nullopt},
    };
    for (const auto& c : cases) {
        // announced_length decides whether there is a length to compare with at all; without one,
        // short_transfer has nothing to report.
        EXPECT_EQ(short_transfer(announced_length(c.content_length, c.encoding), c.saved), c.expected)
            << c.content_length << " " << c.encoding << " " << c.saved;
    }
}

TEST(DownloadReport, BarForEachPhase) {
    using P = DownloadPhase;
    // The running rows give bytes received and then the total: 100'000 of 1'000'000 must give the
    // fraction 0.1. Where no fraction is shown, 0.0 is expected in its place. Only the saved row
    // expects a value in the last field.
    const struct {
        DownloadState state;
        DownloadBarView expected;
    } cases[] = {
        {{P::running, "big.bin", "", 100'000, 1'000'000, ""},
         {"Downloading big.bin: 100.0 kB of 1.0 MB", BarTone::info, BarProgress::fraction, 0.1, true, false,
          false, std::nullopt}},
        {{P::running, "big.bin", "", 0, 1'000'000, ""},
         {"Downloading big.bin: 0 bytes of 1.0 MB", BarTone::info, BarProgress::fraction, 0.0, true, false,
          false, std::nullopt}},
        // Unknown length: a moving bar instead of a fraction.
        {{P::running, "a b.txt", "", 2'500, std::nullopt, ""},
         {"Downloading a b.txt: 2.5 kB", BarTone::info, BarProgress::pulse, 0.0, true, false, false,
          std::nullopt}},
        {{P::saved, "big.bin", "/home/u/Downloads/big.bin", 0, std::nullopt, ""},
         {"Saved as /home/u/Downloads/big.bin.", BarTone::info, BarProgress::hidden, 0.0, false, true, true,
          6U}},
        // A failure stays until closed.
        {{P::failed, "big.bin", "", 0, std::nullopt, "Connection terminated unexpectedly"},
         {"big.bin was not saved: Connection terminated unexpectedly.", BarTone::error, BarProgress::hidden,
          0.0, false, false, true, std::nullopt}},
    };
    for (const auto& c : cases) {
        const auto view = download_bar_view(c.state);
        // The text is compared by itself first, so that a wording error is readable before the
        // whole view is compared.
        EXPECT_EQ(view.text, c.expected.text);
        EXPECT_EQ(view, c.expected) << view.text;
    }
}

TEST(DownloadReport, FractionNeverPassesOne) {
    // 20 bytes of an announced 10 would be a fraction of 2.0; it is capped at 1.0.
    DownloadState state{DownloadPhase::running, "x", "", 20, 10, ""};
    EXPECT_EQ(download_bar_view(state).fraction, 1.0);
}

TEST(DownloadReport, WhichDownloadTheBarShows) {
    using P = DownloadPhase;
    // Phases are listed from oldest to newest and the answer is an index. In the last row the
    // running download at 2 wins over the newer saved one at 3.
    const struct {
        std::vector<P> phases;
        std::optional<std::size_t> expected;
    } cases[] = {
        {{}, std::nullopt},
        {{P::saved}, 0},
        {{P::running, P::saved}, 0},    // a running one goes before one that ended
        {{P::running, P::running}, 1},  // the newest running
        {{P::failed, P::saved}, 1},     // the newest ended
        {{P::running, P::failed, P::running, P::saved}, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown_download(c.phases), c.expected) << c.phases.size();
    }
}

TEST(DownloadReport, FailureTextIsOneSentence) {
    EXPECT_EQ(download_failure_text("r.csv", "No space left on device (os error 28)"),
              "r.csv was not saved: No space left on device (os error 28).");
    // A reason that already ends in a full stop does not get a second one.
    EXPECT_EQ(download_failure_text("r.csv", "Stopped."), "r.csv was not saved: Stopped.");
    // The dialog carries the same sentence as the bar, here with the full stop added.
    const auto dialog = download_failure_dialog("r.csv", "Stopped");
    EXPECT_EQ(dialog.title, "Download failed");
    EXPECT_EQ(dialog.message, "r.csv was not saved: Stopped.");
    EXPECT_EQ(dialog.kind, platform::MessageKind::error);
    EXPECT_EQ(dialog.buttons.form, platform::ButtonForm::ok);
}

TEST(DownloadReport, QuitQuestion) {
    const std::vector<std::string> one{"big.bin"};
    const std::vector<std::string> two{"a", "b"};
    // A single download is named in the question; with two, only their number is given.
    const auto single = quit_during_download_question(one);
    EXPECT_EQ(single.title, "Cancel the download and quit?");
    EXPECT_EQ(single.message, "big.bin is still downloading.");
    EXPECT_EQ(single.buttons.form, platform::ButtonForm::ok_cancel_custom);
    EXPECT_EQ(single.buttons.labels, (std::vector<std::string>{"Quit", "Keep Downloading"}));
    // Only the first button quits; closing the dialog keeps the downloads.
    EXPECT_EQ(message_answer(single.buttons, std::nullopt), "Keep Downloading");
    // Enter keeps them too: the default is the second button.
    EXPECT_EQ(single.default_button, 1U);
    EXPECT_EQ(quit_during_download_question(two).message, "2 downloads are still running.");
}

}  // namespace
}  // namespace zarn::desktop
