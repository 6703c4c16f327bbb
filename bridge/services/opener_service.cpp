/*
 * Provides the page operation that opens a URL, in the desktop's handler or in a named program. A
 * call starts by fetching the parsed scope, then continues as pool work that reads the arguments,
 * checks them and launches. The operation rows are shared by the live service and its static
 * table, so both describe the same operations.
 */
#include <array>
#include <cstdint>
#include <span>

#include "bridge/access.hpp"
#include "bridge/invocation.hpp"
#include "bridge/services/opener_scope.hpp"
#include "bridge/services/page_services.hpp"
#include "embedded/opener_click_js.hpp"
#include "platform/desktop_opener.hpp"
#include "platform/process.hpp"

namespace zarn::bridge::services {
namespace {

class OpenerService final : public Service {
public:
    explicit OpenerService(DesktopOpener opener) : m_opener(std::move(opener)) {}

    static constexpr std::string_view k_name = "opener";

    [[nodiscard]] std::string_view name() const override { return k_name; }

    [[nodiscard]] std::string page_script() const override {
        return std::string(embedded::opener_click_js::text());
    }

    [[nodiscard]] std::optional<config::Scope> global_scope() const override { return shell_opener_scope(); }

    [[nodiscard]] std::vector<Operation> operations() override { return bind_operations(*this, rows()); }

    [[nodiscard]] static std::span<const OperationRow<OpenerService>> rows() {
        static constexpr std::array rows{
            pool_row("open_url", config::Callers::both, &OpenerService::start_open_url),
        };
        return rows;
    }

private:
    // Splits the call in two: this part fetches what needs the authority, and the returned work
    // does the rest with the invocation it is handed.
    PoolWork start_open_url(Invocation& invocation) {
        // The scope is parsed once per run, under the authority's lock, on the main thread.
        std::shared_ptr<const OpenerScope> scope;
        if (invocation.authority != nullptr) {
            scope = invocation.authority->parsed_scope<OpenerScope>(
                "opener", std::function<OpenerScope(const config::Scope&)>(read_opener_scope));
        } else {
            // Without an authority the scope stays empty; no allow entry can match, so every URL
            // is refused.
            scope = std::make_shared<const OpenerScope>();
        }
        // Captures the shared scope and a copy of the opener, not `this`, so the work does not
        // rely on the service still existing.
        return [scope, opener = m_opener](Invocation& call) { call.finish(open_url(call, *scope, opener)); };
    }

    static Result<boost::json::value> open_url(const Invocation& call, const OpenerScope& scope,
                                               const DesktopOpener& opener) {
        const auto args = call.args();
        const auto url = ZARN_TRY(args.required<std::string>("url"));
        const auto with = ZARN_TRY(args.optional<std::string>("with"));
        // Must stay ahead of both launch paths, since neither checks the URL or the program again.
        ZARN_TRY(check_open_url(scope, url, with));
        // A program named by `with` gets the URL itself; the shell's own scope admits none.
        if (with) {
            // The URL is passed as a single element of the argument list.
            ZARN_TRY(platform::spawn_detached(*with, {url}, platform::StdStreams::null,
                                              platform::ChildEnvironment::user));
            return nullptr;
        }
        ZARN_TRY(opener(url));
        return nullptr;
    }

    DesktopOpener m_opener;
};

}  // namespace

std::unique_ptr<Service> make_opener_service(DesktopOpener opener) {
    return std::make_unique<OpenerService>(std::move(opener));
}

std::unique_ptr<Service> make_opener_service() {
    return make_opener_service(platform::open_with_desktop);
}

// Uses only static members and the scope function, so no opener has to be supplied.
ServiceTable opener_table() {
    return {OpenerService::k_name, row_grants(OpenerService::k_name, OpenerService::rows()),
            shell_opener_scope()};
}

}  // namespace zarn::bridge::services
