#include "src/shell_commands/shell_commands.hpp"

#include <boost/json/string.hpp>
#include <memory>
#include <vector>

#include "base/atomic_file.hpp"
#include "bridge/invocation.hpp"
#include "platform/dialogs.hpp"
#include "platform/main_thread.hpp"
#include "platform/print.hpp"
#include "platform/task_pool.hpp"
#include "src/shell_commands/decode_in_place.hpp"

namespace zarn::shell {
namespace {

// The decoded file, kept in the storage of the Base64 text it came from.
struct DecodedFile {
    boost::json::string storage;
    std::size_t size = 0;
    [[nodiscard]] std::span<const std::uint8_t> bytes() const {
        return {reinterpret_cast<const std::uint8_t*>(storage.data()), size};
    }
};

void write_chosen(bridge::Reply reply, std::shared_ptr<const DecodedFile> data, std::string path) {
    // One handle for the write and one for the pool's failure report; whichever runs answers.
    bridge::Reply on_failure = reply;
    platform::TaskPool::shared().post(
        [reply = std::move(reply), data = std::move(data), path = std::move(path)] {
            if (auto written = write_file_atomic(path, data->bytes()); !written) {
                reply.error(written.error().message);
            } else {
                reply.ok(true);
            }
        },
        [on_failure = std::move(on_failure)](const Error& error) { on_failure.error(error.message); });
}

// Main thread: shows the chooser. The reply and the decoded bytes travel with the response
// handler, so no thread waits while the user decides.
void ask_where(bridge::Reply reply, std::shared_ptr<const DecodedFile> data,
               const platform::ChooserRequest& request) {
    platform::show_file_chooser(
        request, [reply = std::move(reply), data = std::move(data)](platform::ChooserResult chosen) mutable {
            if (chosen.empty()) {
                reply.ok(false);
                return;
            }
            write_chosen(std::move(reply), std::move(data), std::move(chosen.front()));
        });
}

void save_on_pool(bridge::Invocation& call) {
    const auto args = call.args();
    auto name = args.required<std::string>("defaultName");
    if (!name) {
        call.reply.error(name.error().message);
        return;
    }
    auto extension = args.required<std::string>("extension");
    if (!extension) {
        call.reply.error(extension.error().message);
        return;
    }
    if (auto encoded = args.required_string_view("dataBase64"); !encoded) {
        call.reply.error(encoded.error().message);
        return;
    }
    // The reader found a string member, so the body is an object that holds it. The text is
    // decoded where it lies: the file never exists twice in memory.
    auto data = std::make_shared<DecodedFile>();
    data->storage =
        std::move(std::get<boost::json::value>(call.request.body).as_object()["dataBase64"].as_string());
    call.request.body = bridge::Bytes{};
    auto decoded = decode_base64_in_place(std::span<char>(data->storage.data(), data->storage.size()));
    if (!decoded) {
        call.reply.error(decoded.error().message);
        return;
    }
    data->size = *decoded;
    platform::post_to_main([reply = call.reply, data = std::shared_ptr<const DecodedFile>(std::move(data)),
                            request = platform::save_file_chooser(*name, *extension)]() mutable {
        ask_where(std::move(reply), std::move(data), request);
    });
}

}  // namespace

void print_page(bridge::Invocation& invocation) {
    if (auto printed = platform::print_page_with_dialog(invocation.caller.web_view); !printed) {
        invocation.reply.error(printed.error().message);
        return;
    }
    invocation.reply.ok(nullptr);
}

void save_file(bridge::Invocation& invocation) {
    bridge::run_on_pool(std::move(invocation), save_on_pool);
}

std::vector<bridge::Operation> shell_commands() {
    using config::Callers;
    return {
        bridge::on_main("print_page", Callers::both, print_page),
        bridge::on_pool("save_file", Callers::both,
                        [](bridge::Invocation&) -> bridge::PoolWork { return save_on_pool; }),
    };
}

}  // namespace zarn::shell
