/*
 * Checks how the dynamic loader's complaints become one paragraph for the user. Three functions
 * are covered: one recognises a loader line by its form, one reads the glibc version out of the
 * library's bytes, and one combines the collected lines with that version into the message. The
 * tests call each separately with fixed text, so results do not depend on the libraries of the
 * machine running them. Expected paragraphs are compared in full, including spaces and the final
 * newline.
 */
#include "runtime/loader_message.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Gives the C interface a buffer and returns its text as a string, read up to the terminating
// zero. `glibc` may be null, which stands for a version that could not be read.
std::string paragraph(const std::string& lines, const char* glibc) {
    char out[2048];
    zarn_unsupported_paragraph(lines.c_str(), glibc, out, sizeof out);
    return out;
}

// Begins with a space because it is appended directly after the sentence that gives the reason;
// the same holds for the installation hint below.
const std::string k_supported =
    " Zarn runs on Debian 12 or newer, Ubuntu 22.04 or newer, Fedora, Arch Linux and openSUSE Leap 15.6 or "
    "Tumbleweed.";
const std::string k_install_webkit =
    " Install WebKitGTK 4.1: libwebkit2gtk-4.1-0 (Debian, Ubuntu), webkit2gtk4.1 (Fedora), webkit2gtk-4.1 "
    "(Arch "
    "Linux) or libwebkit2gtk-4_1-0 (openSUSE).";

TEST(LoaderMessage, LoaderLinesAreKnownByTheirForm) {
    struct Row {
        std::string line;
        bool loader;
    };
    // The fourth line has the version wording but no program and library in front of it, so the
    // phrase alone must not count. The warning shows that ordinary output of the desktop program
    // is not taken for the loader's.
    const Row rows[] = {
        {"/x/zarn_desktop: error while loading shared libraries: libgtk-3.so.0: cannot open shared object "
         "file: "
         "No such file or directory\n",
         true},
        {"/x/zarn_desktop: /lib/x86_64-linux-gnu/libc.so.6: version `GLIBC_2.34' not found (required by "
         "/x/zarn_desktop)\n",
         true},
        {"(zarn_desktop:12): Gtk-WARNING **: cannot open display\n", false},
        {"version `GLIBC_2.34' is what we print\n", false},
        {"", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(zarn_is_loader_line(row.line.data(), row.line.size()) != 0, row.loader) << row.line;
    }
}

TEST(LoaderMessage, OneParagraphSaysWhatIsMissing) {
    // The paragraph quotes the part after "shared libraries: ", without the newline that ends the
    // line.
    const std::string no_webkit =
        "/m/usr/bin/zarn_desktop: error while loading shared libraries: libwebkit2gtk-4.1.so.0: cannot open "
        "shared "
        "object file: No such file or directory\n";
    // Two complaints with different versions, 2.36 and 2.34. The expected text repeats neither: it
    // gives the system's own version and the 2.35 that Zarn needs, once.
    const std::string glibc =
        "/m/usr/bin/zarn_desktop: /lib/x86_64-linux-gnu/libc.so.6: version `GLIBC_2.36' not found (required "
        "by "
        "/m/usr/bin/zarn_desktop)\n/m/usr/bin/zarn_desktop: /lib/x86_64-linux-gnu/libc.so.6: version "
        "`GLIBC_2.34' "
        "not found (required by /m/usr/lib/libfmt.so.9)\n";
    struct Row {
        const char* name;
        std::string lines;
        const char* glibc;
        std::string expected;
    };
    // The glibc version decides first. With 2.36 a missing WebKitGTK gets the installation hint;
    // with 2.31 the same line yields both reasons, glibc leading, and the list of supported
    // systems, since installing a package would not be enough. The C++ runtime row passes 2.35 and
    // expects no word about glibc, so that version itself is new enough.
    const Row rows[] = {
        {"WebKitGTK missing", no_webkit, "2.36",
         "Zarn cannot start on this system: WebKitGTK 4.1 is missing or cannot be loaded "
         "(libwebkit2gtk-4.1.so.0: "
         "cannot open shared object file: No such file or directory)." +
             k_install_webkit + "\n"},
        // Debian 11: the loader stops at the missing WebKitGTK; the old glibc is read from the system.
        {"WebKitGTK missing on an old glibc", no_webkit, "2.31",
         "Zarn cannot start on this system: its C library is glibc 2.31, and Zarn needs glibc 2.35 or newer; "
         "WebKitGTK 4.1 is missing or cannot be loaded (libwebkit2gtk-4.1.so.0: cannot open shared object "
         "file: "
         "No such file or directory)." +
             k_supported + "\n"},
        {"glibc too old", glibc, "2.33",
         "Zarn cannot start on this system: its C library is glibc 2.33, and Zarn needs glibc 2.35 or "
         "newer." +
             k_supported + "\n"},
        {"glibc too old, version unread", glibc, nullptr,
         "Zarn cannot start on this system: its C library is older than glibc 2.35, which Zarn needs." +
             k_supported + "\n"},
        {"GTK unusable",
         "/m/zarn_desktop: error while loading shared libraries: /usr/lib/libgtk-3.so.0: file too short\n",
         "2.40",
         "Zarn cannot start on this system: GTK 3 is missing or cannot be loaded (/usr/lib/libgtk-3.so.0: "
         "file too "
         "short). Install GTK 3: libgtk-3-0 (Debian, Ubuntu, openSUSE) or gtk3 (Fedora, Arch Linux).\n"},
        {"C++ runtime too old",
         "/m/zarn_desktop: /usr/lib/libstdc++.so.6: version `GLIBCXX_3.4.30' not found (required by "
         "/m/zarn_desktop)\n",
         "2.35",
         "Zarn cannot start on this system: its C++ runtime (libstdc++) is older than GCC 12's, which Zarn "
         "needs." +
             k_supported + "\n"},
        {"another library",
         "/m/zarn_desktop: error while loading shared libraries: libsoup-3.0.so.0: cannot open shared object "
         "file: "
         "No such file or directory\n",
         "2.36",
         "Zarn cannot start on this system: a library it needs is missing or cannot be loaded "
         "(libsoup-3.0.so.0: "
         "cannot open shared object file: No such file or directory). Zarn runs on Debian 12 or newer, "
         "Ubuntu 22.04 "
         "or newer, Fedora, Arch Linux and openSUSE Leap 15.6 or Tumbleweed with GTK 3 and WebKitGTK 4.1.\n"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(paragraph(row.lines, row.glibc), row.expected) << row.name;
    }
}

TEST(LoaderMessage, GlibcVersionIsReadFromTheLibrary) {
    struct Row {
        std::string bytes;
        std::string version;  // empty: none found
    };
    // Starts with a zero byte, as a binary file may, so a search that treats the data as a C
    // string would stop at once. The array's size is therefore used below, less one for the
    // literal's own terminator.
    static constexpr char k_with_zero[] =
        "\0\x7f junk GNU C Library (Debian GLIBC 2.31-13+deb11u5) stable release version 2.31.\n";
    // In the second row the first "release " begins a match that fails at the next word, and the
    // search must still find the marker starting there. The full stop ending the sentence is not
    // part of the version, while inner dots are: "2.40.9000." gives 2.40.9000. A marker without
    // digits counts as not found.
    const Row rows[] = {
        {std::string(k_with_zero, sizeof k_with_zero - 1), "2.31"},
        {"GNU C Library (GNU libc) release release version 2.40.9000.", "2.40.9000"},
        {"release version .", ""},
        {"no marker here", ""},
    };
    for (const auto& row : rows) {
        char out[32] = "unchanged";
        const int found = zarn_glibc_version_in(row.bytes.data(), row.bytes.size(), out, sizeof out);
        EXPECT_EQ(found != 0, !row.version.empty()) << row.bytes;
        // The buffer is compared only after a hit; what a miss leaves in it is not checked.
        if (found) {
            EXPECT_EQ(std::string(out), row.version);
        }
    }
}

}  // namespace
