#pragma once
// A content-aware policy on Visa card numbers for the notifier's end-to-end
// tests, and a Luhn-valid test card number to copy.

#include <string>
#include <vector>

#include "TestUtil.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"

namespace kvx::test {

// A Luhn-valid Visa number of a random-looking body (python3-stdnum).
inline std::string testCardNumber() {
    const std::string body = "455673758689912";
    const std::string digit = toolOutput({"/usr/bin/python3", "-c",
                                          "import sys; sys.path.insert(0, '/usr/lib/python3/dist-packages'); "
                                          "from stdnum import luhn; print(luhn.calc_check_digit('" +
                                              body + "'), end='')"});
    return digit.size() == 1 ? body + digit : std::string();
}

// The ping reply of policy `name` with `action` on Visa numbers copied to the
// clipboard; with `printScreen` the policy also controls screen captures.
inline reply::Node cardPolicyReply(const std::string& name, const std::string& action, bool printScreen = false) {
    using reply::list;
    using reply::map;
    using reply::text;
    std::vector<std::pair<std::string, reply::Node>> members = {
        {"policy-action", text(action)},
        {"control-clipboard", text("1")},
        {"content", map({{"credit-card", map({{"visa", text(action)}})}})}};
    if (printScreen) members.push_back({"control-print-screen", text("1")});
    reply::Node policy = reply::policy(members);
    return map({{"actions", list(std::vector<reply::Node>{})},
                {"ContentFilteringResponse", map({{name, std::move(policy)}})},
                {"ContentFilteringHashPolicies", text("H" + name)}});
}

// The same for pastes of Visa numbers into the application `app` only
// (`action` "4": a policy incident the user may justify).
inline reply::Node pastePolicyReply(const std::string& name, const std::string& app, const std::string& action = "1") {
    using reply::list;
    using reply::map;
    using reply::text;
    reply::Node policy = reply::policy({{"policy-action", text(action)},
                                        {"control-paste", text("1")},
                                        {"control-paste-applications", text("1")},
                                        {"paste-app-list", list(std::vector<std::string>{app})},
                                        {"content", map({{"credit-card", map({{"visa", text(action)}})}})}});
    return map({{"actions", list(std::vector<reply::Node>{})},
                {"ContentFilteringResponse", map({{name, std::move(policy)}})},
                {"ContentFilteringHashPolicies", text("H" + name)}});
}

}  // namespace kvx::test
