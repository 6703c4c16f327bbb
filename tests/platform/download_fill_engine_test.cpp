// A download while it fills, in the real engine: the server sends part of the body and holds
// the rest back, so the test can look at the private directory the engine writes into. The
// save chooser is the real GTK one, answered in-process (without a portal GtkFileChooserNative
// shows a GtkFileChooserDialog, a toplevel of this process).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/application.hpp"
#include "platform/downloads.hpp"
#include "platform/web_view.hpp"
#include "platform/window.hpp"
#include "tests/support/engine_loop.hpp"
#include "tests/support/file_chooser.hpp"

namespace fs = std::filesystem;

namespace {

using zarn::test::pump_until;

// The server announces k_total but stops after this much, leaving 196608 bytes outstanding, so the
// engine cannot take the download for finished.
constexpr std::size_t k_first_part = 64 * 1024;
constexpr std::size_t k_total = 256 * 1024;

// One HTTP answer on a loopback socket: the headers and the first part of the body at once,
// the rest once `release` is set.
class HeldBackServer {
public:
    // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. The
    // socket already listens when the constructor returns, so a client can connect before the
    // thread reaches accept.
    HeldBackServer() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_listener, 4), 0);
        socklen_t length = sizeof address;
        EXPECT_EQ(::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // The order matters: release ends the wait between the two parts, and the shutdown wakes an
    // accept that no client ever answered; without them the join could hang. The listener is
    // closed only after the join, so the thread never uses a descriptor number that has been
    // reused.
    ~HeldBackServer() {
        release = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    // The thread holds a pointer to this object, so it must not be copied.
    HeldBackServer(const HeldBackServer&) = delete;
    HeldBackServer& operator=(const HeldBackServer&) = delete;

    std::uint16_t port = 0;
    // Set by the test's thread and polled by the server's, hence atomic.
    std::atomic<bool> release{false};

private:
    // One send may take only part of the text, so it loops. MSG_NOSIGNAL turns a connection closed
    // by the engine into an error return, where SIGPIPE would end the whole test process.
    static void send_all(int fd, const std::string& text) {
        std::size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    }

    // Answers a single connection and then ends.
    void serve() {
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        std::string request;
        char buffer[4096];
        // The request may arrive in pieces; the blank line marks the end of its headers.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
        // The attachment disposition makes this a download with a suggested name, not a page to
        // show.
        send_all(fd,
                 "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                 "Content-Disposition: attachment; filename=\"fill.bin\"\r\nConnection: close\r\n"
                 "Content-Length: " +
                     std::to_string(k_total) + "\r\n\r\n" + std::string(k_first_part, 'a'));
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        send_all(fd, std::string(k_total - k_first_part, 'b'));
        ::close(fd);
    }

    int m_listener = -1;
    std::thread m_thread;
};

GtkWidget* visible_file_chooser() {
    const auto choosers = zarn::test::visible_file_choosers();
    return choosers.empty() ? nullptr : choosers.back();
}

// The private directory the engine fills, beside the target: ".fill.bin.XXXXXX.part".
std::optional<fs::path> partial_directory(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".fill.bin.") && name.ends_with(".part")) {
            return entry.path();
        }
    }
    return std::nullopt;
}

TEST(DownloadFill, PartialFileSitsInADirectoryOnlyTheUserCanEnter) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char home[] = "/tmp/zarn-download-fill-XXXXXX";
    ASSERT_NE(::mkdtemp(home), nullptr);
    const fs::path folder = fs::path(home) / "saved";
    fs::create_directory(folder);
    // Set before the application is created, so that its data goes below the temporary directory.
    setenv("XDG_DATA_HOME", home, 1);
    // The final 0 keeps a value the caller has already set.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    // A permissive umask: the directory's mode must come from the code, not from the umask.
    ::umask(0);

    auto app = zarn::platform::Application::create({"download-fill-test", "0.2.6", "example.zarn.filltest"});
    ASSERT_TRUE(app.has_value()) << app.error().message;
    zarn::platform::attach_downloads(**app, [](std::string_view) { return true; });
    zarn::platform::WindowOptions options;
    options.label = "main";
    options.title = "download test";
    options.url = "about:blank";
    auto window = (*app)->create_window(std::move(options));
    ASSERT_TRUE(window.has_value()) << window.error().message;

    // Declared after the application and the window, so it is destroyed first, and an assertion
    // that returns early still ends its thread.
    HeldBackServer server;
    (*window)->web_view().load_uri("http://127.0.0.1:" + std::to_string(server.port) + "/fill.bin");

    ASSERT_TRUE(pump_until([] { return visible_file_chooser() != nullptr; })) << "no save chooser";
    GtkWidget* chooser = visible_file_chooser();
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "fill.bin");
    const std::string wanted = (folder / "fill.bin").string();
    // GTK loads the folder asynchronously, so the dialog is accepted only once it reports the
    // wanted path.
    ASSERT_TRUE(zarn::test::wait_for_filename(chooser, wanted));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);

    std::optional<fs::path> partial;
    // The directory may be there before the file inside it, so both are waited for. The path found
    // stays in partial for the checks below.
    ASSERT_TRUE(pump_until([&] {
        partial = partial_directory(folder);
        return partial && !fs::is_empty(*partial);
    })) << "no partial file beside the target";
    struct stat st {};
    ASSERT_EQ(::stat(partial->c_str(), &st), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the mode must
    // be exactly 0700. With the umask at 0, a directory made with 0777 would show up as that.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "the partial download's directory";
    // No race here: the server is still holding back the rest of the body.
    EXPECT_FALSE(fs::exists(wanted)) << "the target appeared before the download ended";

    server.release = true;
    // The size is checked as well, so a target holding only the first part does not pass.
    ASSERT_TRUE(pump_until([&] { return fs::exists(wanted) && fs::file_size(wanted) == k_total; }));
    // Waited for separately, as the directory may outlive the moment the target appears.
    EXPECT_TRUE(pump_until([&] { return !partial_directory(folder).has_value(); }));
    std::error_code ignored;
    // The error_code overload does not throw on a file system error, so a failed cleanup does not
    // fail the test.
    fs::remove_all(home, ignored);
}

}  // namespace
