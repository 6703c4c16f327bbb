#pragma once

#include <string_view>

#include "platform/gobject_ptr.hpp"

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;

namespace zarn::platform {

/// The answer to one message posted to a reply-capable handler: the posting script's promise
/// resolves with the value given here. Move-only; answers at most once, on the main thread.
/// One that is destroyed unanswered makes the engine resolve the promise with undefined, so a
/// caller that must leave a promise pending keeps the object alive.
class ScriptReply {
public:
    ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context);
    ScriptReply(ScriptReply&& other) noexcept;
    ScriptReply& operator=(ScriptReply&& other) noexcept;
    ScriptReply(const ScriptReply&) = delete;
    ScriptReply& operator=(const ScriptReply&) = delete;
    ~ScriptReply();

    /// Resolves the promise with a string made from the UTF-8 `text` (which may hold NULs).
    void text(std::string_view text);

private:
    WebKitScriptMessageReply* m_reply = nullptr;
    GObjectPtr<JSCContext> m_context;
};

}  // namespace zarn::platform
