// The word list's match handlers, run through a real list and a real scan
// context: what each reports, where, and what it refuses.

#include "dlp/cap/detectors/WordHandlers.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "MatcherTestSupport.h"
#include "WordListTestSupport.h"
#include "dlp/cap/scanner/ScanContext.h"

namespace {

using kvx::test::ExactBuffer;
using kvx::test::testPolicy;

constexpr uint32_t kReport = 2;  // a reporting, non-blocking action
// A report under this action ends the search, which then returns 1.
constexpr uint32_t kBlock = 1;

// A copy of what one callback was told. The strings are owned, so a report can be compared after
// the scanned buffer is gone.
struct Reported {
    std::string type;
    uint32_t typeId;
    std::string match;
    std::string detail;
    int64_t offset;  // of the match position in the text it was reported from
    bool fromInput;  // that text is the input (not the lowered copy)
    // Compares all six fields, so a right match at a wrong offset or from the wrong text counts as
    // different.
    bool operator==(const Reported& o) const {
        return type == o.type && typeId == o.typeId && match == o.match && detail == o.detail && offset == o.offset &&
               fromInput == o.fromInput;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Reported; without it a failed comparison would show raw bytes.
void PrintTo(const Reported& r, std::ostream* os) {
    *os << r.type << " " << r.typeId << " '" << r.match << "' detail '" << r.detail << "' at " << r.offset
        << (r.fromInput ? " of the input" : " of the lowered text");
}

// Receives the reports of one search through the context's callbackData. input must be the very
// pointer given to search, because record compares addresses; tests that look only at types or
// counts leave it null.
struct Recorder {
    const char* input = nullptr;
    std::vector<Reported> reports;
};

// The callback given to the scan contexts; its signature has to match theirs, though most
// parameters go unused. The match is built from pointer and length, a null detail becomes an empty
// string, and a report without a location gets offset -1 and fromInput false.
int record(cf::ScanContext*, uint32_t typeId, const char* type, const char* match, uint32_t length, const char* detail,
           bool, const char*, void* data, bool, void*, const cf::MatchLocation* where,
           const std::vector<cf::ContextMatchItem>*) {
    auto* r = static_cast<Recorder*>(data);
    r->reports.push_back({type, typeId, std::string(match, length), detail ? detail : "",
                          where ? where->matchStart - where->textBegin : -1, where && where->textBegin == r->input});
    return 0;
}

// One policy, one list built with every handler.
class HandlerScan {
public:
    explicit HandlerScan(std::shared_ptr<cf::ScannerPolicy> policy) : m_policy(std::move(policy)) {}

    // Reads one word per line. An empty string still hands the policy to the list, which is how
    // the identifier tests use it. Returns the object so that several dictionaries can be loaded
    // in one statement, and has to be called before the first run, which finalizes the list.
    HandlerScan& load(const std::string& words, uint32_t kind = 0, const std::string& dictionary = "") {
        std::istringstream in(words);
        m_list.loadWords(in, m_policy, kind, dictionary);
        return *this;
    }

    // Searches a copy of `text` that ends where the text ends.
    std::vector<Reported> run(const std::string& text) {
        // Finalizes on the first run only, so one object can search several texts with the same
        // list.
        if (!m_list.isFinalized()) m_list.finalize();
        ExactBuffer buffer(text);
        PolicyList policies;
        policies.push_back(m_policy);
        // Context and recorder are made anew for each run, so the reports of one text never mix
        // with those of the next.
        cf::ScanContext context("text", policies, 0);
        Recorder recorder;
        recorder.input = buffer.data();
        context.callback = &record;
        context.callbackData = &recorder;
        result = m_list.search(buffer.data(), buffer.size(), &context);
        return recorder.reports;
    }

    // Return value of the latest search: 1 when a blocking report ended it, 0 when the text was
    // searched to its end.
    int result = 0;

private:
    std::shared_ptr<cf::ScannerPolicy> m_policy;
    WordList m_list{wordmatch::handlers()};
};

// Runs a check with the dispatch's boundary pre-check on and off.
template <class Check>
void withPrecheckOnAndOff(Check check) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "pre-check on" : "pre-check off");
        // The setting is static and thus holds for all lists in the process, not just for those
        // that check creates.
        WordList::setBoundaryPrecheck(on);
        check();
    }
    // Puts back the setting that the other tests run with. A failed ASSERT inside check returns
    // only from the lambda, so this line is still reached.
    WordList::setBoundaryPrecheck(true);
}

// One text and the single report expected from it. With a null type nothing may be reported, and
// the numbers and position are not looked at.
struct IdCase {
    const char* name;
    const char* enable;  // the policy's content type
    std::string text;
    const char* type;  // nullptr: nothing reported
    uint32_t typeId;
    // Where the match begins in text, counted in bytes, as is length. A Greek capital alpha counts
    // as two and a Hangul syllable as three.
    int64_t offset;
    uint32_t length;
    bool fromInput;
    bool alone;            // also run the match alone: at offset 0 and ending the text
    // Not 0 where the reported position lies inside the match. The Korean driving licence matches
    // 19 bytes from offset 0, but its position is 6, just after two syllables of three bytes each.
    int64_t position = 0;  // of the reported match position, from the match
};

std::string repeat(char c, size_t n) {
    return std::string(n, c);
}

// IBANs made with python3-stdnum (iban.calc_check_digits); the BIC checked
// with bic.validate.
const std::vector<IdCase>& identifierCases() {
    static const std::vector<IdCase> cases = {
        {"iban in groups", "BankAccount", "Pay GB82 WEST 1234 5698 7654 32 now", "iban", 78, 4, 27, true, true},
        {"iban compact", "BankAccount", "iban: DE89370400440532013000;", "iban", 78, 6, 22, true, true},
        {"iban before a full stop", "BankAccount", "iban DE89370400440532013000.", nullptr, 0, 0, 0, true, false},
        {"iban letters in the account", "BankAccount", "to NL91ABNA0417164300", "iban", 78, 3, 18, true, true},
        {"iban written in lower case", "BankAccount", "x fr7630006000011234567890189 y", "iban", 78, 2, 27, true, true},
        {"iban wrong check digits", "BankAccount", "Pay GB83WEST12345698765432", nullptr, 0, 0, 0, true, false},
        {"iban code inside a word", "BankAccount", "XGB82WEST12345698765432", nullptr, 0, 0, 0, true, false},
        {"iban code and two digits end the text", "BankAccount", "code GB82", nullptr, 0, 0, 0, true, false},
        {"iban followed by a letter", "BankAccount", "DE89370400440532013000x", nullptr, 0, 0, 0, true, false},
        {"swift of eleven characters", "Swift", "BIC DEUTDEFF500 here", "swift", 82, 4, 11, true, true},
        {"swift of eight characters", "Swift", "BIC DEUTDEFF here", nullptr, 0, 0, 0, true, false},
        {"swift in lower case", "Swift", "bic deutdeff500 here", nullptr, 0, 0, 0, true, false},
        {"swift inside a word", "Swift", "xDEUTDEFF500", nullptr, 0, 0, 0, true, false},
        {"e-mail ends before a comma", "Email", "mail john.doe@example.com, please", "e-mail", 76, 5, 20, true, true},
        {"e-mail after '<'", "Email", "To: <a.b-c@mail.example.org>", "e-mail", 76, 5, 22, true, false},
        {"e-mail local part begins with '.'", "Email", "x .john@example.com", nullptr, 0, 0, 0, true, false},
        {"e-mail local part begins with '-'", "Email", "x -john@example.com", nullptr, 0, 0, 0, true, false},
        {"e-mail picture name", "Email", "see icon@2x.png here", nullptr, 0, 0, 0, true, false},
        {"e-mail library name", "Email", "load api@ms-win.dll now", nullptr, 0, 0, 0, true, false},
        {"e-mail of 7 bytes", "Email", " ab@c.de  ", nullptr, 0, 0, 0, true, false},
        {"e-mail of 8 bytes", "Email", " abc@d.de  ", "e-mail", 76, 1, 8, true, false},
        {"e-mail with four bytes after '@'", "Email", "abc@d.de", nullptr, 0, 0, 0, true, false},
        {"e-mail local part of 62 bytes", "Email", " " + repeat('a', 62) + "@example.com ", "e-mail", 76, 1, 74, true,
         false},
        {"e-mail local part of 63 bytes", "Email", " " + repeat('a', 63) + "@example.com ", nullptr, 0, 0, 0, true,
         false},
        {"e-mail domain without a dot", "Email", "to john@localhost now", nullptr, 0, 0, 0, true, false},
        {"e-mail label too long", "Email", "to john@example.abcdefg now", nullptr, 0, 0, 0, true, false},
        {"e-mail with a forbidden byte", "Email", "to jo!hn@example.com now", nullptr, 0, 0, 0, true, false},
        {"date month first", "Date", "on January 5, 2021 we", "date", 79, 3, 15, true, true},
        {"date month first after '-'", "Date", "due-Dec 31, 1999", "date", 79, 4, 12, true, false},
        {"date month first inside a word", "Date", "xJan 5, 2021", nullptr, 0, 0, 0, true, false},
        {"date day first, one digit", "Date", "Due 5 January 2021", "date", 79, 4, 14, true, false},
        {"date day first, two digits", "Date", "Due 15 Jan 2021 ok", "date", 79, 4, 11, true, false},
        {"date day first, day 31", "Date", "Due 31 May 2021", "date", 79, 4, 11, true, false},
        {"date day 0", "Date", "Due 0 May 2021", nullptr, 0, 0, 0, true, false},
        {"date day 00", "Date", "Due 00 May 2021", nullptr, 0, 0, 0, true, false},
        {"date day 32", "Date", "Due 32 May 2021", nullptr, 0, 0, 0, true, false},
        {"date year 2031", "Date", "Due 5 May 2031", nullptr, 0, 0, 0, true, false},
        {"date month first year 2031", "Date", "on May 5, 2031", nullptr, 0, 0, 0, true, false},
        {"kr passport after a colon", "PassportKo", "No: M12345678", "passport/kr/new", 110, 3, 10, true, true},
        {"kr passport old form", "PassportKo", "No:\tSC1234567", "passport/kr/old", 110, 3, 10, true, true},
        {"kr passport after a word", "PassportKo", "Nr M12345678", nullptr, 0, 0, 0, true, false},
        {"kr driving licence", "DrivingLicenseKo", "\xEC\x84\x9C\xEC\x9A\xB8 11-234567-89", "driving-license/kr", 131,
         0, 19, true, true, 6},
        {"gr id", "IdGr", "ID \xCE\x91 123456", "id/gr", 67, 3, 9, true, true, 3},
        {"gr id of five digits", "IdGr", "ID \xCE\x91 12345", nullptr, 0, 0, 0, true, false},
        {"cn foreign id", "IdCnForeign", "id USA123456789012", "id/cn/foreign", 36, 3, 15, false, true},
        {"cn foreign id, eleven digits", "IdCnForeign", "id USA12345678901", nullptr, 0, 0, 0, false, false},
        {"cn special id after a line feed", "IdCnSpecial", "x\nM1234567890", "id/cn/special", 36, 2, 11, false, false},
    };
    return cases;
}

// Each case with the dispatch's pre-check on and off.
void checkCases(const std::vector<IdCase>& cases) {
    withPrecheckOnAndOff([&] {
        for (const IdCase& c : cases) {
            SCOPED_TRACE(c.name);
            // The policy names just the content type of the case. As the whole list of reports is
            // compared below, a second or a foreign report fails the case as well.
            HandlerScan scan(testPolicy({{c.enable, kReport}}));
            scan.load("");
            const std::vector<Reported> got = scan.run(c.text);
            if (c.type == nullptr) {
                // The message is evaluated only when the expectation fails, that is when got has
                // an element, so front() is never called on an empty vector.
                EXPECT_TRUE(got.empty()) << got.front().type << " at " << got.front().offset;
                continue;
            }
            // The expected match is cut out of the text, so the table needs no second copy of it:
            // offset 4 and length 27 in the first case give GB82 WEST 1234 5698 7654 32.
            std::string match = c.text.substr(static_cast<size_t>(c.offset), c.length);
            // A report from the lowered copy carries lower-case letters, so USA123456789012 is
            // expected as usa123456789012. The offset holds for both texts because these cases
            // keep their length when lowered.
            if (!c.fromInput) match = WordList::lowerCase(match.data(), match.size());
            // The callback gives the match position and not the start of the match. For the Greek
            // identity number that is 3 + 3 = 6, the first digit.
            const std::vector<Reported> want = {{c.type, c.typeId, match, "", c.offset + c.position, c.fromInput}};
            EXPECT_EQ(got, want) << (got.empty() ? "nothing" : got[0].type + " '" + got[0].match + "'");
            if (c.alone) {
                SCOPED_TRACE("alone");
                // The match now starts at offset 0 and ends where the buffer ends, so the handler
                // has to take both ends of the text as boundaries and must not need a byte beyond
                // them.
                const std::vector<Reported> lone = scan.run(match);
                // Stops here on a wrong count, because the next lines read the first element.
                ASSERT_EQ(lone.size(), 1u);
                EXPECT_EQ(lone[0].offset, c.position);
                EXPECT_EQ(lone[0].match, match);
            }
        }
    });
}

TEST(WordHandlersTest, IdentifierTable) {
    checkCases(identifierCases());
}

// Phone numbers are located in the lowered text.
TEST(WordHandlersTest, PhoneTable) {
    // The rules for a neighbouring letter differ by type: a letter before the number rules out the
    // international and the Korean one, while a letter after it rules out the international, local
    // and Colombian ones but not the Korean one. A full stop after the Japanese four-digit prefix
    // form also prevents a report, though the end of the text does not. Lengths count the
    // separators: +1 555-123-4567 has 15 bytes.
    checkCases({
        {"international", "PhoneIntl", "call +1 555-123-4567 now", "phone-number", 95, 5, 15, false, true},
        {"international after a letter", "PhoneIntl", "x+1 555-123-4567", nullptr, 0, 0, 0, false, false},
        {"international before a comma", "PhoneIntl", "+4412345678, ok", "phone-number", 95, 0, 11, false, true},
        {"international before a letter", "PhoneIntl", "+4412345678x", nullptr, 0, 0, 0, false, false},
        {"korean", "PhoneKo", "tel 02-1234-5678 ok", "phone-number/kr", 97, 4, 12, false, true},
        {"korean seven digits", "PhoneKo", "tel 011123-4567 ok", "phone-number/kr", 97, 4, 11, false, true},
        {"korean after a letter", "PhoneKo", "x02-1234-5678", nullptr, 0, 0, 0, false, false},
        {"korean before a letter", "PhoneKo", "02-1234-5678x", "phone-number/kr", 97, 0, 12, false, false},
        {"japanese mobile", "PhoneJp", "tel 090-1234-5678", "phone-number/jp", 98, 4, 13, false, true},
        {"japanese four-digit prefix", "PhoneJp", "tel 0120 123 4567.", nullptr, 0, 0, 0, false, false},
        {"japanese four-digit prefix", "PhoneJp", "tel 0120 123 4567", "phone-number/jp", 98, 4, 13, false, true},
        {"local after a line feed", "PhoneLocal", "tel\n0123 456 789", "phone-number/local", 96, 4, 12, false, false},
        {"local before a letter", "PhoneLocal", "tel 0123 456 789x", nullptr, 0, 0, 0, false, false},
        {"chinese", "PhoneCn", "tel 086-21 1234 5678", "phone-number/cn", 99, 4, 16, false, true},
        {"hong kong number with a macau prefix", "PhoneHk", "tel (853)9123 4567", "phone-number/hk", 101, 4, 14, false,
         true},
        {"macau", "PhoneMo", "tel 00853 9123-4567", "phone-number/mo", 100, 4, 15, false, true},
        {"turkish", "PhoneTr", "tel 0212 123 45 67", "phone-number/tr", 102, 4, 14, false, true},
        {"colombian", "PhoneCo", "tel 051 2345 6789", "phone-number/co", 104, 4, 13, false, true},
        {"colombian before a letter", "PhoneCo", "tel 051 2345 6789x", nullptr, 0, 0, 0, false, false},
    });
}

// Addresses are reported from the input when lower-casing kept its length.
TEST(WordHandlersTest, AddressTable) {
    // Where no house number is near, the match may begin with the blank before a word: offset 5 in
    // the text starting with Go to Union is the blank after to. The Polish limit is measured from
    // the end of ul.: 8 bytes of street and number plus 31 blanks make 39 and pass, and one blank
    // more is refused. In the second Japanese case, 19 bytes are 18 of kanji and the blank,
    // without the numbers.
    checkCases({
        {"us", "AddressUs", "To: New York, NY 10001 ok", "address/us", 80, 4, 18, true, true},
        {"us state spelled out", "AddressUs", "Albany, New York 12207", "address/us", 80, 0, 22, true, true},
        {"us zip of another state group", "AddressUs", "at New York, NY 20001 ok", nullptr, 0, 0, 0, true, false},
        {"us without a city", "AddressUs", "at 12, NY 10001 ok", nullptr, 0, 0, 0, true, false},
        {"german with the country letter", "AddressDe", "Str. 5, D-10115 Berlin", "address/de", 81, 8, 14, true, true},
        {"german code alone", "AddressDe", "Str. 5, 10115  Berlin.", nullptr, 0, 0, 0, true, false},
        {"german code and place", "AddressDe", "Str. 5, 10115  Berlin, x", "address/de", 81, 8, 13, true, true},
        {"german hyphen without the letter", "AddressDe", "Str. 5, -10115 Berlin", nullptr, 0, 0, 0, true, false},
        {"german three digits", "AddressDe", "Str. 5, 101 Berlin", nullptr, 0, 0, 0, true, false},
        {"german six digits", "AddressDe", "Str. 5, 101150 Berlin", nullptr, 0, 0, 0, true, false},
        {"indian pin after the state", "AddressIn", "New Delhi 110001", "address/in", 87, 4, 12, true, true},
        {"indian pin before the state", "AddressIn", "PIN 560001, Karnataka", "address/in", 87, 4, 17, true, true},
        {"indian state after a comma", "AddressIn", "x,Delhi 110001", nullptr, 0, 0, 0, true, false},
        {"colombian two digits and a letter", "AddressCo", "en Calle 12b #3", "address/co", 88, 3, 9, true, true},
        {"colombian digit and letter", "AddressCo", "Carrera 7a sur", "address/co", 88, 0, 10, true, true},
        {"colombian four bytes", "AddressCo", "Calle 123b", "address/co", 88, 0, 10, true, true},
        {"colombian three bytes, letter second", "AddressCo", "Calle 1bc x", nullptr, 0, 0, 0, true, false},
        {"uk with a house number", "AddressUk", "12 Union St, Aberdeen AB10 1AB", "address/gb", 91, 0, 30, true, true},
        {"uk three words back", "AddressUk", "Go to Union Street, Aberdeen AB10 1AB", "address/gb", 91, 5, 32, true,
         false},
        {"irish from the house number", "AddressIe", "12 Main Street, Dublin, D02 X285", "address/ie", 92, 0, 32, true,
         true},
        {"irish after a flat number", "AddressIe", "Apt 4, Main Street, Dublin, D02 X285 x", "address/ie", 92, 4, 32,
         true, false},
        {"irish three words back", "AddressIe", "Go to Main Street, Dublin, D02 X285", "address/ie", 92, 2, 33, true,
         false},
        {"irish routing key at offset 14", "AddressIe", "Road 1, Cork, D02 X285", nullptr, 0, 0, 0, true, false},
        {"irish identifier with a b", "AddressIe", "12 Main Street, Dublin, D02 B285", nullptr, 0, 0, 0, true, false},
        {"polish digits, letter, slash", "AddressPl", "ul. D\xC5\x82uga 12a/3b, 00-950 Warszawa", "address/pl", 89, 0,
         25, true, true},
        {"polish flat after m.", "AddressPl", "ul. Polna 5 m. 7, 00-950 Warszawa", "address/pl", 89, 0, 24, true, true},
        {"polish number ending in two letters", "AddressPl", "ul. Polna 5ab, 00-950 Warszawa", nullptr, 0, 0, 0, true,
         false},
        {"polish code 39 bytes after the word", "AddressPl", "ul. Polna 5" + repeat(' ', 31) + "00-950", "address/pl",
         89, 0, 48, true, true},
        {"polish code 40 bytes after the word", "AddressPl", "ul. Polna 5" + repeat(' ', 32) + "00-950", nullptr, 0, 0,
         0, true, false},
        {"brazilian", "AddressBr", "Rua A 100, Recife, PE 50000-000 ok", "address/br", 94, 0, 31, true, false},
        {"brazilian state spelled out", "AddressBr", "Av. Ipiranga, Porto Alegre, Rio Grande do Sul 90000-000",
         "address/br", 94, 0, 55, true, false},
        {"brazilian state of another city", "AddressBr", "Rua A 100, Recife, SP 50000-000 ok", nullptr, 0, 0, 0, true,
         false},
        {"brazilian city too early", "AddressBr", "Recife, PE 50000-000 ok", nullptr, 0, 0, 0, true, false},
        {"japanese kanji up to the block number", "AddressJp",
         "\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD\xE6\x96\xB0\xE5\xAE\xBF\xE5\x8C\xBA\xE8\xA5\xBF\xE6\x96\xB0"
         "\xE5\xAE\xBF"
         "2\xE4\xB8\x81\xE7\x9B\xAE"
         "8-1",
         "address/jp", 90, 0, 34, true, false},
        {"japanese kanji ward and numbers", "AddressJp",
         "\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD\xE6\x96\xB0\xE5\xAE\xBF\xE5\x8C\xBA 1-2-3", "address/jp", 90, 0, 19,
         true, false},
        {"japanese kanji ward alone", "AddressJp",
         "\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD\xE6\x96\xB0\xE5\xAE\xBF\xE5\x8C\xBA\xE8\xA5\xBF", nullptr, 0, 0, 0, true,
         false},
        {"japanese latin", "AddressJp", "1-2-3 Honmachi Chuo-ku, Tokyo ok", "address/jp", 90, 0, 29, true, true},
        {"japanese latin without town or numbers", "AddressJp", "Hello Chuo-ku, Tokyo", nullptr, 0, 0, 0, true, false},
        {"canadian from a far street number", "AddressCa", "Office: 123 Main Street West Toronto, ON M5V 3L9",
         "address/ca", 93, 8, 40, true, false},
        {"canadian three words before a near number", "AddressCa", "we are at the corner 12 Main-St, ON M5V 3L9",
         "address/ca", 93, 10, 33, true, false},
        {"canadian code without its blank", "AddressCa", "at 12 Main St, ON M5V3L9", nullptr, 0, 0, 0, true, false},
        {"canadian code before a letter", "AddressCa", "at 12 Main St, ON M5V 3L9x", nullptr, 0, 0, 0, true, false},
        {"canadian blank 15 bytes after", "AddressCa", "at 12 Main St, ON" + repeat(' ', 16) + "M5V 3L9", nullptr, 0, 0,
         0, true, false},
        {"canadian blank 14 bytes after", "AddressCa", "at 12 Main St, ON" + repeat(' ', 15) + "M5V 3L9", "address/ca",
         93, 0, 39, true, false},
        {"uk postcode of another area", "AddressUk", "12 Union St, Aberdeen SW1A 1AA", nullptr, 0, 0, 0, true, false},
    });
}

// One number is claimed by two content types held by two policies. Both report it, Macau first,
// unless the Macau report blocks; then the search ends before Hong Kong has its turn.
TEST(WordHandlersTest, HongKongAndMacauAreReportedInTurn) {
    auto macau = testPolicy({{"PhoneMo", kReport}}, "macau");
    auto hongKong = testPolicy({{"PhoneHk", kReport}}, "hong kong");
    WordList list(wordmatch::handlers());
    // Both policies join the list with an empty word stream, which registers them without adding
    // any words.
    for (const auto& p : {macau, hongKong}) {
        std::istringstream none;
        list.loadWords(none, p, 0, "");
    }
    list.finalize();
    for (uint32_t macauAction : {kReport, kBlock}) {
        // The action is changed in the policy after the list was finalized and takes effect in the
        // next search, so handlers read it while searching and the list needn't be built again.
        macau->setPhoneMo(macauAction);
        PolicyList policies;
        policies.push_back(macau);
        policies.push_back(hongKong);
        cf::ScanContext context("text", policies, 0);
        // input stays null, as only the types and their order are compared here.
        Recorder recorder;
        context.callback = &record;
        context.callbackData = &recorder;
        const std::string text = "tel (852)9123 4567";
        const int result = list.search(text.data(), text.size(), &context);
        std::vector<std::string> types;
        for (const Reported& r : recorder.reports) types.push_back(r.type);
        if (macauAction == kBlock) {
            EXPECT_EQ(types, std::vector<std::string>{"phone-number/mo"});
            EXPECT_EQ(result, 1);
        } else {
            EXPECT_EQ(types, (std::vector<std::string>{"phone-number/mo", "phone-number/hk"}));
            EXPECT_EQ(result, 0);
        }
    }
}

// One text searched with the word Secret in the list under two switches. The expected match keeps
// the spelling of the text, except where lower-casing changed the length.
struct WordCase {
    const char* name;
    bool wholeWords;
    bool caseSensitive;
    std::string text;
    int64_t offset;  // -1: nothing reported
    std::string match;
    bool fromInput;
};

// In the last two cases the first letter grows from two bytes to three, so SECRET moves from
// offset 3 in the input to 4 in the lowered text. The input's spelling is then not used: the word
// is reported in lower case even though the policy is case sensitive.
TEST(WordHandlersTest, CustomWordTable) {
    // "İ" (U+0130) lower-cases to three bytes, "Ⱥ" (U+023A) to three as well:
    // the lowered text is longer than the input.
    const std::vector<WordCase> cases = {
        {"at offset 0, whole words", true, false, "Secret plan", 0, "Secret", true},
        {"ending the text, whole words", true, false, "the Secret", 4, "Secret", true},
        {"between '>' and '<'", true, false, "<b>Secret</b>", 3, "Secret", true},
        {"inside a longer word", true, false, "Secrets kept", -1, "", true},
        {"followed by a comma", true, false, "a Secret, b", -1, "", true},
        {"inside a word, whole words off", false, false, "topsecretplan", 3, "secret", true},
        {"case kept", false, true, "a Secret b", 2, "Secret", true},
        {"case differs", false, true, "a SECRET b", -1, "", true},
        {"case test skipped, text longer lowered", false, true, "\xC4\xB0 SECRET", 4, "secret", false},
        {"case test skipped, U+023A", false, true, "\xC8\xBA SECRET", 4, "secret", false},
    };
    withPrecheckOnAndOff([&] {
        for (const WordCase& c : cases) {
            SCOPED_TRACE(c.name);
            // A fresh policy for each case, so the switches of one case don't reach the next.
            auto policy = testPolicy();
            policy->setWordListAction(kReport);
            policy->setWordListWholeWordsOnly(c.wholeWords);
            policy->setWordListCaseSensitive(c.caseSensitive);
            HandlerScan scan(policy);
            // The capital S matters for the case-sensitive cases: Secret in the text is reported
            // and SECRET is not. With the switch off, the secret inside topsecretplan is found
            // too.
            scan.load("Secret\n");
            const std::vector<Reported> got = scan.run(c.text);
            // An offset of -1 stands for no report, so there is nothing further to compare.
            if (c.offset < 0) {
                EXPECT_TRUE(got.empty());
                continue;
            }
            // Custom words are located in the lowered text.
            const std::vector<Reported> want = {{"word", 172, c.match, "", c.offset, false}};
            EXPECT_EQ(got, want);
        }
    });
}

// Shows how the list number and the dictionary name shape a report. Words of list 1 are reported
// as word with their dictionary names, while lists 2, 3 and 4 give fixed types, repeat the type as
// detail and ignore the dictionary name. All loads come before the first run because that
// finalizes the list.
TEST(WordHandlersTest, DictionaryNamesAndHealthLists) {
    auto policy = testPolicy();
    policy->setWordListAction(kReport);
    HandlerScan scan(policy);
    // Three spellings that differ only in case become one word. Its names are joined in loading
    // order, and the empty one adds nothing, which gives word/gems/minerals.
    scan.load("topaz\n", 1, "gems").load("Topaz\n", 1, "").load("TOPAZ\n", 1, "minerals");
    scan.load("plain\n", 1, "");
    scan.load("insulin\n", 2, "drugs").load("asthma\n", 3, "diseases").load("acme labs\n", 4, "companies");
    // The match has the spelling of the scanned text, Topaz, and not that of any loaded line that
    // differs from it.
    EXPECT_EQ(scan.run("raw Topaz!"), (std::vector<Reported>{{"word/gems/minerals", 172, "Topaz", "", 4, false}}));
    EXPECT_EQ(scan.run("plain text"), (std::vector<Reported>{{"word", 172, "plain", "", 0, false}}));
    // Words of the health lists are reported in lower case, whatever the case in the text: Asthma
    // comes back as asthma.
    EXPECT_EQ(scan.run("has Asthma"),
              (std::vector<Reported>{{"hipaa-diseases", 166, "asthma", "hipaa-diseases", 4, false}}));
    EXPECT_EQ(scan.run("Insulin"), (std::vector<Reported>{{"hipaa-drugs", 165, "insulin", "hipaa-drugs", 0, false}}));
    EXPECT_EQ(scan.run("by ACME Labs"),
              (std::vector<Reported>{{"hipaa-companies", 167, "acme labs", "hipaa-companies", 3, false}}));
}

// The same word is loaded for two policies that disagree on whole words. The setting of the policy
// loaded first holds for the word, so ruby inside rubyred is reported with loose first and not
// reported with strict first.
TEST(WordHandlersTest, FirstPolicyOfTheWordDecidesWholeWords) {
    auto loose = testPolicy({}, "loose");
    loose->setWordListAction(kReport);
    auto strict = testPolicy({}, "strict");
    strict->setWordListAction(kReport);
    strict->setWordListWholeWordsOnly(true);
    for (bool strictFirst : {false, true}) {
        SCOPED_TRACE(strictFirst ? "strict first" : "loose first");
        WordList list(wordmatch::handlers());
        // The loop keeps the temporary vector alive until it ends, so p stays valid in the body.
        for (const auto& p : strictFirst ? std::vector<std::shared_ptr<cf::ScannerPolicy>>{strict, loose}
                                         : std::vector<std::shared_ptr<cf::ScannerPolicy>>{loose, strict}) {
            std::istringstream in("ruby\n");
            list.loadWords(in, p, 0, "");
        }
        list.finalize();
        // The context gets its policies in the same order both times, so the order of loading is
        // the only thing that differs between the two rounds.
        PolicyList policies;
        policies.push_back(loose);
        policies.push_back(strict);
        cf::ScanContext context("text", policies, 0);
        Recorder recorder;
        context.callback = &record;
        context.callbackData = &recorder;
        const std::string text = "rubyred";
        list.search(text.data(), text.size(), &context);
        EXPECT_EQ(recorder.reports.size(), strictFirst ? 0u : 1u);
    }
}

// The a@b at the start is too short to be an address and must not end the search. The address
// after it is the first report, and as it blocks, the valid IBAN further on is never reported.
TEST(WordHandlersTest, ABlockingReportEndsTheSearch) {
    withPrecheckOnAndOff([] {
        HandlerScan scan(testPolicy({{"Email", kBlock}, {"BankAccount", kBlock}}));
        scan.load("");
        const std::vector<Reported> got = scan.run("a@b mail one@example.com then GB82WEST12345698765432 end");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].type, "e-mail");
        EXPECT_EQ(scan.result, 1);
    });
    // The same address under a reporting action leaves the result at 0, so the 1 above comes from
    // the action and not from the match.
    HandlerScan reporting(testPolicy({{"Email", kReport}}));
    reporting.load("");
    reporting.run("mail one@example.com");
    EXPECT_EQ(reporting.result, 0);
}

// The log may say why a word was dropped and from which dictionary, but never the word itself,
// since custom words can be confidential.
TEST(WordHandlersTest, DiscardedAndRefusedWordsAreNotLogged) {
    // Created before the policy and the list, so that messages from adding words are captured as
    // well as those from the search.
    kvx::test::LogCapture log;
    auto policy = testPolicy();
    policy->setWordListAction(kReport);
    policy->setWordListCaseSensitive(true);
    WordList list(wordmatch::handlers());
    list.addWord("Zanzibar", kCustomWordId, policy, "places");
    // This word has 300 + 6 = 306 bytes and is refused, which addWord tells by returning false.
    // The ending makes it easy to find in the log.
    EXPECT_FALSE(list.addWord(std::string(300, 'q') + "Quokka", kCustomWordId, policy, "animals"));
    list.finalize();
    PolicyList policies;
    policies.push_back(policy);
    cf::ScanContext context("text", policies, 0);
    Recorder recorder;
    context.callback = &record;
    context.callbackData = &recorder;
    // Differs in case from the loaded Zanzibar, so the word is found in the lowered text and then
    // discarded by the case-sensitive check.
    const std::string text = "to ZANZIBAR now";
    list.search(text.data(), text.size(), &context);
    EXPECT_TRUE(recorder.reports.empty());
    // Proves that the discard was logged and captured; without this the search for missing words
    // below would also succeed on an empty log.
    EXPECT_TRUE(log.has("because: case sensitive"));
    EXPECT_TRUE(log.has("places"));
    // Covers the word as loaded, as lowered and as written in the text, since any of these could
    // slip into a message.
    for (const char* word : {"zanzibar", "Zanzibar", "ZANZIBAR", "quokka", "Quokka"})
        EXPECT_FALSE(log.has(word)) << word;
}

// Several threads search one finished list, each with its own scan context.
TEST(WordHandlersTest, ThreadsShareOneList) {
    // Three content types and the word list are active, so the text below gives four reports per
    // search: the word, the address, the IBAN and the date.
    auto policy = testPolicy({{"Email", kReport}, {"BankAccount", kReport}, {"Date", kReport}});
    policy->setWordListAction(kReport);
    WordList list(wordmatch::handlers());
    std::istringstream words("secret\n");
    list.loadWords(words, policy, 0, "");
    // All changes to the list end here, before the first thread starts; from then on the threads
    // only call search.
    list.finalize();
    const std::string text = "secret: one@example.com, GB82 WEST 1234 5698 7654 32 on May 5, 2021 ";
    std::vector<std::thread> threads;
    // One slot per thread, each written by its own thread alone, so no lock is needed. The vector
    // must not be resized while the threads run.
    std::vector<size_t> counts(4);
    for (size_t t = 0; t < counts.size(); ++t) {
        // t is copied because the loop goes on changing it. The rest is captured by reference,
        // which holds since the threads are joined before these locals go out of scope.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                PolicyList policies;
                policies.push_back(policy);
                cf::ScanContext context("text", policies, 0);
                // Recorder and context belong to a single search, so the callback never writes to
                // a vector that another thread is using.
                Recorder recorder;
                context.callback = &record;
                context.callbackData = &recorder;
                list.search(text.data(), text.size(), &context);
                counts[t] += recorder.reports.size();
            }
        });
    }
    // Joining also makes the counts written by the threads visible here, so they may be read only
    // after this line.
    for (auto& t : threads) t.join();
    // Twenty searches with four reports make 80 for each thread; a lost or doubled report in any
    // round shows up as another sum.
    for (size_t c : counts) EXPECT_EQ(c, 20u * 4u);
}

}  // namespace
