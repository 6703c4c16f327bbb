#include "platform/script_reply.hpp"

#include <webkit2/webkit2.h>

#include <utility>

#include "platform/glib_util.hpp"

namespace zarn::platform {

ScriptReply::ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : m_reply(webkit_script_message_reply_ref(reply)), m_context(GObjectPtr<JSCContext>::ref(context)) {}

ScriptReply::ScriptReply(ScriptReply&& other) noexcept
    : m_reply(std::exchange(other.m_reply, nullptr)), m_context(std::move(other.m_context)) {}

ScriptReply& ScriptReply::operator=(ScriptReply&& other) noexcept {
    if (this != &other) {
        if (m_reply != nullptr) {
            webkit_script_message_reply_unref(m_reply);
        }
        m_reply = std::exchange(other.m_reply, nullptr);
        m_context = std::move(other.m_context);
    }
    return *this;
}

ScriptReply::~ScriptReply() {
    if (m_reply != nullptr) {
        webkit_script_message_reply_unref(m_reply);
    }
}

void ScriptReply::text(std::string_view text) {
    if (m_reply == nullptr) {
        return;
    }
    // From bytes rather than a C string: the text is not copied to add a terminator, and a NUL
    // inside it stays.
    GBytesPtr bytes(g_bytes_new_static(text.data(), text.size()));
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string_from_bytes(m_context.get(), bytes.get()));
    webkit_script_message_reply_return_value(m_reply, value.get());
    webkit_script_message_reply_unref(std::exchange(m_reply, nullptr));
}

}  // namespace zarn::platform
