#pragma once
// The sender and recipients of a mail transfer, and the text by which events
// and policy incidents name them.

#include <string>

// The sender and recipients of a mail, as the scanner found them.
struct MailInfo {
    std::string sender;
    std::string recipients;
    std::string ccRecipients;
    std::string bccRecipients;
};

// Appends " -- Sender = ", " Recipients = " and ';'-joined copy and blind copy
// recipients (each when present), then turns every '<' of `text` into '['
// and every '>' into ']'.
inline void appendMailInfoText(const MailInfo& mail, std::string& text) {
    if (!mail.sender.empty()) text += " -- Sender = " + mail.sender;
    if (!mail.recipients.empty()) text += " Recipients = " + mail.recipients;
    if (!mail.ccRecipients.empty()) text += ";" + mail.ccRecipients;
    if (!mail.bccRecipients.empty()) text += ";" + mail.bccRecipients;
    for (char& c : text) {
        if (c == '<') {
            c = '[';
        } else if (c == '>') {
            c = ']';
        }
    }
}
