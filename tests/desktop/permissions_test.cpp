/*
 * Checks the text format for remembered permission answers and the wording of the question put to
 * the user. Formatting and parsing are tested as a pair on the same set of answers, then the
 * parser alone on faulty text. The parser returns either the complete set or nullopt, so an empty
 * set and an unreadable file stay distinct.
 */
#include "desktop/permissions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zarn::desktop {
namespace {

// The answer comes first on each line, then the origin and the power. Empty text parses to an
// empty set and not to nullopt. Blank lines are skipped, and the last line may lack its newline.
TEST(PermissionFile, ReadsWhatItWritesAndNothingElse) {
    const RememberedAnswers answers{
        {{"https://app.zarn.example", Power::camera}, PermissionAnswer::allow},
        {{"https://app.zarn.example", Power::microphone}, PermissionAnswer::deny},
        {{"https://eu.app.zarn.example", Power::geolocation}, PermissionAnswer::allow},
        {{"shell://localhost", Power::clipboard_read}, PermissionAnswer::deny},
    };
    const std::string text = format_permission_file(answers);
    EXPECT_EQ(text,
              "allow https://app.zarn.example camera\n"
              "deny https://app.zarn.example microphone\n"
              "allow https://eu.app.zarn.example geolocation\n"
              "deny shell://localhost clipboard-read\n");
    EXPECT_EQ(parse_permission_file(text), answers);
    EXPECT_EQ(parse_permission_file(""), RememberedAnswers{});
    EXPECT_EQ(parse_permission_file("\n\nallow http://localhost:47300 camera"),
              (RememberedAnswers{{{"http://localhost:47300", Power::camera}, PermissionAnswer::allow}}));
}

// A good line does not rescue a bad one, as the first row shows. The final check passes the length
// 32 explicitly: 30 visible characters, the NUL and the newline. Without it the view would end at
// the NUL and the fault would not reach the parser.
TEST(PermissionFile, AnyFaultyLineMakesTheWholeFileUnreadable) {
    const char* faulty[] = {
        "allow https://a.example camera\nnonsense\n",
        "maybe https://a.example camera\n",
        "allow https://a.example webcam\n",
        "allow https://a.example  camera\n",
        "allow https://a.example camera extra\n",
        "allow https://A.example camera\n",       // not as the engine writes origins
        "allow https://a.example:443 camera\n",   // nor with the default port
        "allow https://a.example/path camera\n",  // an origin has no path
        "allow no-origin camera\n",
        "allow https://a.example camera\r\n",
    };
    for (const char* text : faulty) {
        EXPECT_EQ(parse_permission_file(text), std::nullopt) << text;
    }
    // A NUL in a line (a file half overwritten with zeros).
    EXPECT_EQ(parse_permission_file(std::string_view("allow https://a.example camera\0\n", 32)),
              std::nullopt);
}

// The title shows only the host, without scheme or port, while the message shows the full origin
// that the answer is stored for. Several powers are joined with "and".
TEST(PermissionQuestion, NamesTheServiceAndThePowersAndRefusesByDefault) {
    const Power camera_and_microphone[] = {Power::camera, Power::microphone};
    const auto both = permission_question("https://app.zarn.example", camera_and_microphone);
    EXPECT_EQ(both.title, "Allow app.zarn.example to use your camera and use your microphone?");
    EXPECT_EQ(both.message, "The answer is remembered for https://app.zarn.example.");
    EXPECT_EQ(both.buttons.labels, (std::vector<std::string>{"Allow", "Deny"}));
    // The index counts from 0 into the labels, so 1 is "Deny". Reordering the labels without
    // changing this would make "Allow" the default.
    EXPECT_EQ(both.default_button, 1U);
    const Power location[] = {Power::geolocation};
    EXPECT_EQ(permission_question("http://localhost:47300", location).title,
              "Allow localhost to know your location?");
}

}  // namespace
}  // namespace zarn::desktop
