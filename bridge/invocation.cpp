#include "bridge/invocation.hpp"

#include <memory>

#include "platform/task_pool.hpp"

namespace zarn::bridge {

Result<Channel> Invocation::channel(std::string_view key) const {
    auto id = ZARN_TRY(args().required_channel_id(key));
    return Channel(id, caller.scripts);
}

void Invocation::finish(Result<boost::json::value> outcome) const {
    if (outcome) {
        reply.ok(*outcome);
    } else {
        reply.error(outcome.error().message);
    }
}

void run_on_pool(Invocation&& invocation, std::move_only_function<void(Invocation&)> work) {
    // The web view pointer is only good on the main thread; the pool never sees it.
    invocation.caller.web_view = nullptr;
    // A handler that throws still answers the page, with the error; one that answered before
    // it threw keeps its answer (a reply answers once).
    Reply reply = invocation.reply;
    platform::TaskPool::shared().post(
        [invocation = std::move(invocation), work = std::move(work)]() mutable { work(invocation); },
        [reply = std::move(reply)](const Error& error) { reply.error(error.message); });
}

}  // namespace zarn::bridge
