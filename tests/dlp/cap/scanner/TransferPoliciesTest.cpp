/*
 * Checks which policies apply to a transfer before any content is looked at, and two helpers next
 * to it: the notification texts and the recipient whitelist. Each test loads small policies
 * through the fixture and then asks about them directly, so no scan context or callback is
 * involved. The requests describe a transfer by channels, application, user, URL categories and
 * device, and a policy's extra keys narrow what it matches. Results come back in the order of the
 * policies, which the comparisons rely on.
 */
#include "dlp/cap/scanner/TransferPolicies.h"

#include <gtest/gtest.h>

#include "ScannerTestSupport.h"
#include "dlp/cap/scanner/RecipientWhitelist.h"

namespace {

using reply::list;
using reply::map;
using reply::text;

// The fixed action goes in front of the caller's keys; the tests are about the other keys, so it
// is the same for each policy.
reply::Node policyWith(std::vector<std::pair<std::string, reply::Node>> keys) {
    keys.insert(keys.begin(), {"policy-action", text("1")});
    return reply::policy(std::move(keys));
}

std::vector<std::string> strings(std::initializer_list<const char*> items) {
    return std::vector<std::string>(items.begin(), items.end());
}

TEST(TransferPoliciesTest, RequestsTable) {
    scantest::Fixture f;
    // Each policy has its own trigger, a channel or an application, and some add a condition on
    // user, device or category, so a row can show which key let a policy in or kept it out.
    ASSERT_TRUE(f.load(map({
        {"Clip", policyWith({{"control-clipboard", text("1")}})},
        {"Users", policyWith({{"control-paste", text("2")}, {"users", list(strings({"Alice", "bob"}))}})},
        {"Usb", policyWith({{"policy-id", text("12")}, {"removable-storage", text("1")}})},
        {"Apps", policyWith({{"app-list", list(strings({"gedit"}))}})},
        {"News", policyWith({{"control-clipboard", text("1")}, {"url-category-name", list(strings({"News"}))}})},
    })));
    struct Case {
        const char* name;
        TransferRequest request;
        std::vector<std::string> matched;
    };
    // The defaults leave everything but the channels open: null application, empty user, no
    // categories and device 0.
    auto request = [](uint8_t channels, const char* app = nullptr, std::string user = "",
                      std::vector<std::string> categories = {}, uint32_t device = 0) {
        TransferRequest r;
        r.channels = channels;
        r.application = app;
        r.userName = std::move(user);
        r.urlCategories = std::move(categories);
        r.customDevicePolicyId = device;
        return r;
    };
    // An empty field of the request does not always act alike. Without a user, the policy with a
    // user list still matches, and without categories "News" does too; but without a device "Usb"
    // is left out. User names ignore case and are compared whole: "ALICE" matches "Alice",
    // "alice2" does not.
    const std::vector<Case> cases = {
        {"clipboard", request(kTransferClipboard), {"Clip", "News"}},
        {"paste, user in another case", request(kTransferPaste, nullptr, "ALICE"), {"Users"}},
        {"paste, user not listed", request(kTransferPaste, nullptr, "alice2"), {}},
        {"paste, no user given", request(kTransferPaste), {"Users"}},
        {"removable storage of the policy's device", request(kTransferRemovableStorage, nullptr, "", {}, 12), {"Usb"}},
        {"removable storage without the device", request(kTransferRemovableStorage), {}},
        {"listed application", request(0, "gedit"), {"Apps"}},
        {"unlisted application", request(0, "vim"), {}},
        {"no application, no channel", request(0), {}},
        {"clipboard towards a listed category", request(kTransferClipboard, nullptr, "", {"News"}), {"Clip", "News"}},
        {"clipboard towards another category", request(kTransferClipboard, nullptr, "", {"Mail"}), {"Clip"}},
    };
    for (const Case& c : cases) {
        PolicyList out;
        // The list starts with a leftover entry; it must be gone afterwards, so the check replaces
        // the contents and does not append.
        out.push_back(std::make_shared<cf::ScannerPolicy>("stale"));
        checkTransferPolicies(f.config, c.request, out);
        std::vector<std::string> names;
        for (const auto& p : out) names.push_back(p->getName());
        EXPECT_EQ(c.matched, names) << c.name;
    }
}

TEST(TransferPoliciesTest, FiveMatchingPoliciesComeInOrderAndMasksAreOred) {
    scantest::Fixture f;
    std::vector<std::pair<std::string, reply::Node>> items;
    for (const char* name : {"A", "B", "C", "D", "E"})
        items.push_back({name, policyWith({{"control-clipboard", text("1")}, {"app-list", list(strings({"gedit"}))}})});
    ASSERT_TRUE(f.load(map(items)));
    TransferRequest r;
    r.channels = kTransferClipboard;
    PolicyList out;
    checkTransferPolicies(f.config, r, out);
    ASSERT_EQ(5u, out.size());
    EXPECT_STREQ("E", out[4]->getName());
    // The second check has no channel, so the policies match through their application list alone.
    r.channels = 0;
    r.application = "gedit";
    uint32_t mask = 0;
    checkTransferPolicies(f.config, r, out, &mask);
    // The list still held five entries from the check before; five and not ten shows again that it
    // was replaced.
    EXPECT_EQ(5u, out.size());
    // The mask is optional and starts at 0 here, so bit 0 was set by the check.
    EXPECT_EQ(1u, mask & 1);
}

// Policies are reloaded while transfers are checked: a policy taken from the
// list just before a load still matches through that load's application list.
TEST(TransferPoliciesTest, APolicyTakenBeforeAReloadMatchesTheNewApplicationList) {
    scantest::Fixture f;
    const reply::Node policies = map({
        {"Edit", policyWith({{"app-list", list(strings({"gedit"}))}})},
        {"Vim", policyWith({{"app-list", list(strings({"vim"}))}})},
    });
    ASSERT_TRUE(f.load(policies));
    // A copy, so the policies of the first load stay alive when the next load replaces the list.
    const PolicyList before = f.config.getPolicies();
    ASSERT_EQ(before.size(), 2u);
    ASSERT_TRUE(f.load(policies));
    TransferRequest r;
    r.application = "gedit";
    // The older policy object has to find its counterpart in the new application lists. The line
    // below shows that it finds the right one: "Vim" must not match through the list of "Edit".
    EXPECT_TRUE(match(r, before[0], f.config, nullptr));
    EXPECT_FALSE(match(r, before[1], f.config, nullptr));
}

TEST(TransferPoliciesTest, NotificationLinesOfPoliciesWithBothTexts) {
    scantest::Fixture f;
    ASSERT_TRUE(f.load(map({
        {"Finance", policyWith({{"policy-notification-template", map({{"title", text("T")}, {"body", text("B")}})}})},
        {"NoBody", policyWith({{"policy-notification-template", map({{"title", text("T2")}})}})},
        {"Hr", policyWith({{"users", list(strings({"ann"}))},
                           {"policy-notification-template", map({{"title", text("X")}, {"body", text("Y")}})}})},
    })));
    // The text already in out has to survive, since the lines are appended.
    std::string out = "kept\n";
    // With no user given the user list does not filter, so Hr is included. NoBody has only a title
    // and gives no line at all, not even for the title.
    buildPolicyNotification(f.config, "", out);
    EXPECT_EQ(
        "kept\nnotif.title.policy_Finance\tT\nnotif.msg.policy_Finance\tB\n"
        "notif.title.policy_Hr\tX\nnotif.msg.policy_Hr\tY\n",
        out);
    out.clear();
    // For "bob" the policy limited to ann drops out, while Finance, which lists no users, stays.
    buildPolicyNotification(f.config, "bob", out);
    EXPECT_EQ("notif.title.policy_Finance\tT\nnotif.msg.policy_Finance\tB\n", out);
}

TEST(RecipientWhitelistTest, RecipientsTable) {
    scantest::Fixture f;
    ASSERT_TRUE(
        f.load(map({{"Mail", policyWith({{"recipient-whitelist", list(strings({"corp.com", "Ann@Example.com"}))}})},
                    {"Empty", policyWith({})}})));
    // The reference points into a policy held by the configuration, so it is good only as long as
    // no further load takes place.
    const cf::ScannerPolicy& policy = *f.config.getPolicies()[0];
    const struct {
        const char* recipients;
        bool whitelisted;
    } cases[] = {
        {"eve@outside.org;a@corp.com;Bob <b@eu.corp.com>", true},  // the sender is not tested
        {"eve@outside.org;a@bigcorp.com", false},                  // only ends with the same letters
        {"eve@outside.org;a@corp.com.evil.org", false},            // further labels after the domain
        {"eve@outside.org;ANN@example.COM", true},                 // a whole address, other case
        {"eve@outside.org;ann2@example.com", false},
        {"eve@outside.org", false},              // no recipients
        {"eve@outside.org;a@corp.com;", false},  // ends with ';'
        {"eve@outside.org;a@corp.com;x@other.net;c@corp.com", false},
        {"eve@outside.org;;a@corp.com", false},  // an empty recipient
        {"eve@outside.org;/o=ExchangeLabs/ou=corp.com/cn=Recipients/cn=bob", true},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.whitelisted, cf::recipientsAreWhiteListed(c.recipients, policy)) << c.recipients;
    // The same kind of recipient passes for "Mail"; a policy without a whitelist lets none
    // through.
    EXPECT_FALSE(cf::recipientsAreWhiteListed("eve@outside.org;a@corp.com", *f.config.getPolicies()[1]));
}

}  // namespace
