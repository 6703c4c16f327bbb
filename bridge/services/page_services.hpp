#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "bridge/service.hpp"
#include "platform/desktop_opener.hpp"

namespace zarn::bridge::services {

using platform::DesktopOpener;

/// "opener": `open_url` checks the URL against the opener scope and hands it to the desktop
/// opener on the task pool, answering null once a launcher has started. Its page script is
/// the click interceptor for new-tab and modified link clicks.
[[nodiscard]] std::unique_ptr<Service> make_opener_service(DesktopOpener opener);
/// The opener service with the desktop's own opener.
[[nodiscard]] std::unique_ptr<Service> make_opener_service();
/// The opener service's table, with its scope, read without making the service.
[[nodiscard]] ServiceTable opener_table();

/// "dialog": `message`, `open` and `save`, each on the task pool with the dialog shown from
/// the main thread. The title shown when the page gives none is the product name of the
/// running configuration, or `default_title` before the service is initialised.
/// Its page script replaces the page's `alert` and `confirm`.
[[nodiscard]] std::unique_ptr<Service> make_dialog_service(std::string default_title);
/// The dialog service's table, read without making the service.
[[nodiscard]] ServiceTable dialog_table();

/// "process": `exit` with a signed 32-bit `code` and `restart`, both on the main thread; the
/// null answer is sent before the application starts to close.
[[nodiscard]] std::unique_ptr<Service> make_process_service();
/// The process service's table, read without making the service.
[[nodiscard]] ServiceTable process_table();

}  // namespace zarn::bridge::services
