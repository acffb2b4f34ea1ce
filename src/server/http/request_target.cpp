#include "request_target.hpp"

#include "kw/server/http/http_message.hpp"

namespace kw::server {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSchemeByte(char c) { return isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// Length of a URI scheme followed by "://" at the start of the target, 0 if none.
std::size_t schemeLength(std::string_view target) {
    if (target.empty() || !isAlpha(target.front())) return 0;
    std::size_t n = 1;
    while (n < target.size() && isSchemeByte(target[n])) ++n;
    return target.substr(n).starts_with("://") ? n : 0;
}

}  // namespace

RequestTarget classifyTarget(std::string_view target) {
    RequestTarget r;
    if (target.starts_with('/')) return r;
    if (target == "*") {
        r.form = RequestTarget::Form::asterisk;
        return r;
    }
    const std::size_t scheme = schemeLength(target);
    if (scheme == 0) return r;  // neither form: the providers judge it
    std::string_view name = target.substr(0, scheme);
    std::string_view rest = target.substr(scheme + 3);
    std::size_t authorityEnd = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authorityEnd);
    if ((!equalsIgnoreCase(name, "http") && !equalsIgnoreCase(name, "https")) || authority.empty() ||
        authority.find('@') != std::string_view::npos) {
        r.form = RequestTarget::Form::invalid;
        return r;
    }
    r.form = RequestTarget::Form::absolute;
    r.authority.assign(authority);
    std::string_view pathAndQuery =
        authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    if (!pathAndQuery.starts_with('/')) r.originForm.push_back('/');
    r.originForm.append(pathAndQuery);
    return r;
}

}  // namespace kw::server
