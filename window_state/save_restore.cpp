/*
 * Carries out the page commands against whatever windows and store the context supplies, turning
 * the flag number into aspects first and answering with JSON.
 */
#include "window_state/save_restore.hpp"

#include <boost/json/string.hpp>

namespace zarn::window_state {

Result<boost::json::value> save_window_state(CommandContext& context, std::int64_t flags) {
    // Bad flags end the command before any window is looked up or captured.
    const auto aspects = ZARN_TRY(flags_from_number(flags));
    const std::vector<TrackedWindow*> windows = context.all_windows();
    context.store.capture_all(windows, aspects);
    // The store already holds the new capture here, so a failed save does not undo it.
    ZARN_TRY(context.save());
    return boost::json::value(nullptr);
}

Result<boost::json::value> restore_state(CommandContext& context, std::string_view label,
                                         std::int64_t flags) {
    const auto aspects = ZARN_TRY(flags_from_number(flags));
    TrackedWindow* window = context.find_window(label);
    if (window == nullptr) {
        return fail("Couldn't find window with label: " + std::string(label));
    }
    context.store.restore(*window, aspects);
    return boost::json::value(nullptr);
}

Result<boost::json::value> filename(const CommandContext& context) {
    return boost::json::value(boost::json::string(context.file_name));
}

}  // namespace zarn::window_state
