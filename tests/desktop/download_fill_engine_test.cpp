// A download while it fills, in the real engine: the server sends part of the body and holds
// the rest back, so the test can look at the private directory the engine writes into. The
// save chooser is the real GTK one, answered in-process (without a portal GtkFileChooserNative
// shows a GtkFileChooserDialog, a toplevel of this process).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "desktop/downloads.hpp"
#include "platform/application.hpp"
#include "platform/web_view.hpp"
#include "platform/window.hpp"
#include "tests/support/engine_loop.hpp"
#include "tests/support/file_chooser.hpp"

namespace fs = std::filesystem;

namespace {

using zarn::test::pump_until;

constexpr std::size_t k_first_part = 64 * 1024;
constexpr std::size_t k_total = 256 * 1024;

// One HTTP answer on a loopback socket: the headers and the first part of the body at once,
// the rest once `release` is set.
class HeldBackServer {
public:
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
    ~HeldBackServer() {
        release = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    HeldBackServer(const HeldBackServer&) = delete;
    HeldBackServer& operator=(const HeldBackServer&) = delete;

    std::uint16_t port = 0;
    std::atomic<bool> release{false};

private:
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

    void serve() {
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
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

// The private directory the engine fills: ".fill.bin.XXXXXX.part" beside the target, or
// "zarn-download-XXXXXX.part" in the temporary directory.
std::optional<fs::path> partial_directory(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().ends_with(".part")) {
            return entry.path();
        }
    }
    return std::nullopt;
}

struct Shell {
    fs::path home;
    std::unique_ptr<zarn::platform::Application> app;
    zarn::platform::Window* window = nullptr;
};

Shell* g_shell = nullptr;

class DownloadEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char home[] = "/tmp/zarn-download-fill-XXXXXX";
        ASSERT_NE(::mkdtemp(home), nullptr);
        auto* shell = new Shell;
        shell->home = home;
        fs::create_directory(shell->home / "tmp");
        setenv("XDG_DATA_HOME", home, 1);
        // Read once, at its first use: where the fallback puts the private directory.
        setenv("TMPDIR", (shell->home / "tmp").c_str(), 1);
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
        // A permissive umask: the directory's mode must come from the code, not from the umask.
        ::umask(0);
        auto app =
            zarn::platform::Application::create({"download-fill-test", "0.2.6", "example.zarn.filltest"});
        ASSERT_TRUE(app.has_value()) << app.error().message;
        shell->app = std::move(*app);
        zarn::desktop::attach_downloads(*shell->app, [](std::string_view) { return true; });
        zarn::platform::WindowOptions options;
        options.label = "main";
        options.title = "download test";
        options.url = "about:blank";
        auto window = shell->app->create_window(std::move(options));
        ASSERT_TRUE(window.has_value()) << window.error().message;
        shell->window = *window;
        g_shell = shell;
    }
    void TearDown() override {
        if (g_shell != nullptr) {
            std::error_code ignored;
            fs::remove_all(g_shell->home, ignored);
        }
    }
};

const auto* const k_env = ::testing::AddGlobalTestEnvironment(new DownloadEnvironment);

// Downloads into `folder` and checks the private directory, looked for in `partials`, while
// the download fills; then lets it end, saved when `saved`.
void download_into(const fs::path& folder, const fs::path& partials, bool saved) {
    ASSERT_NE(g_shell, nullptr);
    HeldBackServer server;
    g_shell->window->web_view().load_uri("http://127.0.0.1:" + std::to_string(server.port) + "/fill.bin");

    ASSERT_TRUE(pump_until([] { return visible_file_chooser() != nullptr; })) << "no save chooser";
    GtkWidget* chooser = visible_file_chooser();
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "fill.bin");
    const std::string wanted = (folder / "fill.bin").string();
    ASSERT_TRUE(zarn::test::wait_for_filename(chooser, wanted));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);

    std::optional<fs::path> partial;
    ASSERT_TRUE(pump_until([&] {
        partial = partial_directory(partials);
        return partial && !fs::is_empty(*partial);
    })) << "no partial file in "
        << partials;
    struct stat st {};
    ASSERT_EQ(::stat(partial->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "the partial download's directory " << *partial;
    EXPECT_FALSE(fs::exists(wanted)) << "the target appeared before the download ended";

    server.release = true;
    if (saved) {
        ASSERT_TRUE(pump_until([&] { return fs::exists(wanted) && fs::file_size(wanted) == k_total; }));
    }
    EXPECT_TRUE(pump_until([&] { return !partial_directory(partials).has_value(); }));
    EXPECT_EQ(fs::exists(wanted), saved);
}

TEST(DownloadFill, PartialFileBesideTheTargetIsInADirectoryOnlyTheUserCanEnter) {
    const fs::path folder = g_shell->home / "saved";
    fs::create_directory(folder);
    download_into(folder, folder, true);
}

// Where the target's folder refuses the private directory (a read-only file system), it is
// made in the temporary directory instead, just as private.
TEST(DownloadFill, PartialFileInTheTemporaryDirectoryIsAsPrivate) {
    const fs::path folder = g_shell->home / "read-only";
    fs::create_directory(folder);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a read-only file system here (needs root)";
    }
    download_into(folder, g_shell->home / "tmp", false);
    ::umount2(folder.c_str(), MNT_DETACH);
}

}  // namespace
