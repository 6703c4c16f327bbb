#include "window_state/save_restore.hpp"

#include <boost/json/string.hpp>

namespace zarn::window_state {

Result<boost::json::value> save_window_state(CommandContext& context, std::int64_t flags) {
    const auto aspects = flags_from_number(flags);
    if (!aspects) {
        return std::unexpected(aspects.error());
    }
    const std::vector<TrackedWindow*> windows = context.all_windows();
    context.store.capture_all(windows, *aspects);
    if (auto saved = context.save(); !saved) {
        return std::unexpected(saved.error());
    }
    return boost::json::value(nullptr);
}

Result<boost::json::value> restore_state(CommandContext& context, std::string_view label,
                                         std::int64_t flags) {
    const auto aspects = flags_from_number(flags);
    if (!aspects) {
        return std::unexpected(aspects.error());
    }
    TrackedWindow* window = context.find_window(label);
    if (window == nullptr) {
        return fail("Couldn't find window with label: " + std::string(label));
    }
    context.store.restore(*window, *aspects);
    return boost::json::value(nullptr);
}

Result<boost::json::value> filename(const CommandContext& context) {
    return boost::json::value(boost::json::string(context.file_name));
}

}  // namespace zarn::window_state
