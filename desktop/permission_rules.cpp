/*
 * Holds the rules for page permission requests and the text form in which answers are remembered.
 * A request's URI is judged by is_service_page, and decide combines that verdict with a remembered
 * answer, if there is one. format_answers and parse_answers are a matched pair: the parser accepts
 * only the spelling the writer produces, and one bad line fails the whole text. The functions keep
 * no state, so storing the text is left to the caller.
 */
#include "desktop/permission_rules.hpp"

#include <array>

#include "base/url.hpp"

namespace zarn::desktop {
namespace {

// Read in both directions, by power_name when writing and power_from_name when parsing. Changing a
// string here makes parse_answers reject any text saved with the old one.
constexpr std::array<std::pair<Power, std::string_view>, 4> power_names{{
    {Power::geolocation, "geolocation"},
    {Power::camera, "camera"},
    {Power::microphone, "microphone"},
    {Power::clipboard_read, "clipboard-read"},
}};

std::optional<Power> power_from_name(std::string_view name) {
    for (const auto& [power, text] : power_names) {
        if (text == name) {
            return power;
        }
    }
    return std::nullopt;
}

bool is_subdomain_of(std::string_view host, std::string_view parent) {
    return host.size() > parent.size() + 1 && host.ends_with(parent) &&
           host[host.size() - parent.size() - 1] == '.';
}

}  // namespace

std::string_view power_name(Power power) noexcept {
    for (const auto& [known, text] : power_names) {
        if (known == power) {
            return text;
        }
    }
    return "unknown";
}

std::string_view power_phrase(Power power) noexcept {
    switch (power) {
        case Power::geolocation:
            return "use your location";
        case Power::camera:
            return "use your camera";
        case Power::microphone:
            return "use your microphone";
        case Power::clipboard_read:
            return "read your clipboard";
    }
    return "do this";
}

std::optional<std::string> page_origin(std::string_view uri) {
    auto parsed = parse_absolute_url(uri);
    if (!parsed || parsed->host.empty() || parsed->scheme.empty()) {
        return std::nullopt;
    }
    std::string origin = parsed->scheme + "://" + parsed->host;
    if (parsed->port >= 0 && parsed->port != default_port(parsed->scheme)) {
        origin += ":" + std::to_string(parsed->port);
    }
    return origin;
}

// service_host must be the host exactly as spelled in service_origin, since its length is used to
// find where the port part begins.
bool is_service_page(std::string_view uri, std::string_view service_origin, std::string_view service_host) {
    const auto origin = page_origin(uri);
    if (!origin) {
        return false;
    }
    if (*origin == service_origin || *origin == "shell://localhost") {
        return true;
    }
    // A subdomain counts on the service's own scheme and port: the origin with the service
    // host replaced by the subdomain.
    auto parsed = parse_absolute_url(uri);
    const std::string_view origin_text = *origin;
    const auto host_at = service_origin.find("://");
    if (!parsed || host_at == std::string_view::npos || !is_subdomain_of(parsed->host, service_host)) {
        return false;
    }
    const std::string_view service_scheme = service_origin.substr(0, host_at);
    const std::string_view service_rest = service_origin.substr(host_at + 3 + service_host.size());
    return origin_text == std::string(service_scheme) + "://" + parsed->host + std::string(service_rest);
}

// The page is checked first, so a remembered allow never grants anything to a page outside the
// service.
Decision decide(bool service_page, std::optional<Answer> remembered) noexcept {
    if (!service_page) {
        return Decision::deny;
    }
    if (!remembered) {
        return Decision::ask;
    }
    return *remembered == Answer::allow ? Decision::grant : Decision::deny;
}

std::string format_answers(const RememberedAnswers& answers) {
    std::string text;
    for (const auto& [key, answer] : answers) {
        text += key.first;
        text += ' ';
        text += power_name(key.second);
        text += answer == Answer::allow ? " allow\n" : " block\n";
    }
    return text;
}

Result<RememberedAnswers> parse_answers(std::string_view text) {
    RememberedAnswers answers;
    std::size_t line_number = 0;
    while (!text.empty()) {
        ++line_number;
        const auto end = text.find('\n');
        // The last line needs its newline too, so text cut off in the middle of a line is refused
        // instead of half read.
        if (end == std::string_view::npos) {
            return std::unexpected(Error{"line " + std::to_string(line_number) + " has no end"});
        }
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const auto first = line.find(' ');
        const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
            return std::unexpected(Error{"line " + std::to_string(line_number) + " is not three fields"});
        }
        const std::string_view origin = line.substr(0, first);
        const auto power = power_from_name(line.substr(first + 1, second - first - 1));
        const std::string_view answer = line.substr(second + 1);
        // The origin must come back unchanged from page_origin, so one with a path or a
        // spelled-out default port fails, as does one that doesn't parse.
        if (page_origin(origin) != origin || !power || (answer != "allow" && answer != "block")) {
            return std::unexpected(Error{"line " + std::to_string(line_number) + " is not an answer"});
        }
        // emplace leaves an existing key alone and reports it, so contradicting lines for one
        // origin and power fail instead of one silently winning.
        if (!answers
                 .emplace(std::pair{std::string(origin), *power},
                          answer == "allow" ? Answer::allow : Answer::block)
                 .second) {
            return std::unexpected(Error{"line " + std::to_string(line_number) + " repeats an answer"});
        }
    }
    return answers;
}

}  // namespace zarn::desktop
