/*
 * Checks validateIban, its helpers decimalStringModulo and isLettersOnly, and the word list built
 * from the country table. Fixed cases pin the accepted spellings and the length handed back, while
 * a generated set is compared with python3-stdnum, run as a child process. Both routes look a
 * country up by its code first, because validateIban takes an index into ibanCountries() and not
 * the code itself.
 */
#include "dlp/cap/detectors/IbanDetect.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "WordListTestSupport.h"

namespace {

// Linear search with a case-sensitive compare. An unknown code records a non-fatal failure and
// yields 0, so the calling test runs on with the first table entry and its later results mean
// nothing.
uint32_t countryIndex(const char* code) {
    for (uint32_t i = 0; i < kIbanCountryCount; ++i)
        if (std::strcmp(ibanCountries()[i].code, code) == 0) return i;
    ADD_FAILURE() << "no country " << code;
    return 0;
}

// validateIban at the start of `text`; the out length, or -1 when refused.
int64_t iban(const std::string& text, const char* country = nullptr) {
    // In and out value: it goes in as the bytes available and, on success, comes back as the bytes
    // the IBAN takes up.
    uint64_t length = text.size();
    std::string code = country ? country : text.substr(0, 2);
    // Only the lookup code is upper-cased, since countryIndex compares exactly; the text stays as
    // written, so the "de89..." case really gives validateIban lower-case input. The cast matters
    // because toupper is undefined for negative char values.
    for (char& c : code) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (!validateIban(text.data(), length, countryIndex(code.c_str()))) return -1;
    return static_cast<int64_t>(length);
}

// The script is put between single quotes for the shell, so it must not contain a single quote
// itself; the one below uses double quotes throughout. An empty result stands for a pipe that
// could not be opened, a failed script and a script that printed nothing.
std::string runPython(const std::string& script) {
    std::string command = "/usr/bin/python3 -c '" + script + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::string();
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // A non-zero exit, such as a failed import of stdnum, discards even output that was already
    // read, so partial data is not compared.
    if (pclose(pipe) != 0) return std::string();
    return out;
}

}  // namespace

TEST(IbanDetectTest, ValidatesTheExamplesWithTheirLengths) {
    struct Case {
        std::string text;
        int64_t want;  // out length, -1 refused
        const char* why;
    };
    // The wanted length counts the whitespace between groups: the grouped DE text has 22
    // characters and 5 blanks, so 27, and the MT one 31 and 7, so 38. Text after the last
    // character is not counted.
    const std::vector<Case> cases = {
        {"DE89 3704 0044 0532 0130 00", 27, "grouped by blanks"},
        {"DE89370400440532013000", 22, "compact"},
        {"de89370400440532013000", 22, "lower case"},
        {"DE89370400440532013000 and more", 22, "text after the IBAN is not read"},
        {"FR14 2004 1010 0505 0001 3M02 606", 33, "letter inside the account"},
        {"GB29 NWBK 6016 1331 9268 19", 27, "letters at the account start"},
        {"GB29 NWBK 6016 1331 9268 18", -1, "one digit changed"},
        {"GB29 NW1K 6016 1331 9268 19", -1, "L4 start class needs four letters"},
        {"IT60X0542811101000000123456", 27, "L1"},
        {"IT6010542811101000000123456", -1, "L1 with a digit"},
        {"DE89-3704-0044-0532-0130-00", -1, "hyphen inside the D8 start"},
        {"DE89\t3704\t0044\t0532\t0130\t00", 27, "tabs between groups"},
        {"DE89 3704 0044 0532 01", -1, "cut short by the end of the text"},
        {"DE89 3704 0044 0532 013X 00", -1, "letter where the check needs a digit"},
        {"DE89 3704 0044 0532 0130 0!", -1, "foreign byte inside the IBAN"},
        // 17 account characters that pass the MOD 97-10 check on their own: the
        // text ends before the 18th, so no complete IBAN stands there.
        {"DE51 3704 0044 0532 0130 0", -1, "last character missing"},
        {"NO93 8601 1117 947", 18, "shortest country"},
        {"MT84 MALT 0110 0001 2345 MTLC AST0 01S", 38, "longest country"},
    };
    for (const Case& c : cases) EXPECT_EQ(iban(c.text), c.want) << c.text << ": " << c.why;
}

// The text is a valid DE IBAN, so only the index can cause the refusal. With 75 countries the last
// index is 74, which makes 75 the first bad one. A refusal must also leave the length untouched.
TEST(IbanDetectTest, CountryIndexOutOfRangeIsRefused) {
    uint64_t length = 22;
    EXPECT_FALSE(validateIban("DE89370400440532013000", length, 75));
    EXPECT_FALSE(validateIban("DE89370400440532013000", length, 0xFFFFFFFFu));
    EXPECT_EQ(length, 22u);
}

TEST(IbanDetectTest, DecimalStringModulo) {
    struct Case {
        std::string digits;
        int divisor;
        int want;
    };
    // The 24-digit case is DE89370400440532013000 rearranged for the check: the account, then D
    // and E as 13 and 14, then 89. Remainder 1 marks a valid IBAN. That number does not fit in 64
    // bits, so the remainder has to be built up along the string. An empty range and a divisor of
    // 0 both give 0.
    const std::vector<Case> cases = {
        {"", 97, 0},
        {"0", 97, 0},
        {"96", 97, 96},
        {"97", 97, 0},
        {"123456789", 97, 123456789 % 97},
        {"3704004405320130001314"
         "89",
         97, 1},
        {"99999999999999999999999999999999999999999999999999999999999999", 97, 43},
        {"12345", 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decimalStringModulo(c.digits.data(), c.digits.data() + c.digits.size(), c.divisor), c.want)
            << c.digits;
}

// Blanks, tabs and carriage returns pass along with letters, but a length of 0 is refused,
// whatever the pointer refers to.
TEST(IbanDetectTest, LettersOnlyAcceptsLettersAndWhitespace) {
    EXPECT_TRUE(isLettersOnly("NWBK", 4));
    EXPECT_TRUE(isLettersOnly("a\t \r", 4));
    EXPECT_FALSE(isLettersOnly("NW1K", 4));
    EXPECT_FALSE(isLettersOnly("N-", 2));
    EXPECT_FALSE(isLettersOnly("AB", 0));
}

// The counter is advanced by one per country and left one past the last id: 100 + 75 = 175. An id
// minus 100 is therefore the country's table index, and reordering the table changes the ids.
TEST(IbanDetectTest, CountryCodesTakeIdsFromTheCounter) {
    WordList list;
    uint32_t id = kFirstIbanCountryId;
    addIbanCountries(list, id, kvx::test::testPolicy());
    EXPECT_EQ(id, 175u);
    EXPECT_EQ(list.wordCount(), 75u);
    EXPECT_EQ(list.findWord("IT")->handlers.at(0).second, 100u);
    EXPECT_EQ(list.findWord("DE")->handlers.at(0).second, 100u + countryIndex("DE"));
    EXPECT_EQ(list.findWord("SN")->handlers.at(0).second, 174u);
}

// IBANs made valid by python3-stdnum for every country of the table, written
// compact and in groups of four, and one-character mutations of them: our
// verdict must match the MOD 97-10 verdict of stdnum.
TEST(IbanDetectTest, AgreesWithStdnumOnGeneratedIbansAndMutations) {
    // Hands our own table to the script as code:length:class:count entries, for example DE:22:D:8,
    // so both sides work from the same lengths and start classes. The int casts keep a byte-sized
    // field from being printed as a character.
    std::ostringstream table;
    for (uint32_t i = 0; i < kIbanCountryCount; ++i) {
        const IbanCountry& c = ibanCountries()[i];
        table << c.code << ":" << int(c.length) << ":" << (c.startLetters ? "L" : "D") << ":" << int(c.startCount)
              << ",";
    }
    // The fixed seed repeats the same choices on each run. Every round prints the compact form,
    // the grouped form and a mutation. Groups are joined by "_" because the reader below splits at
    // whitespace. The mutation lies behind the start class and swaps a digit for another digit or
    // a letter for another letter, so the check digits alone decide. randrange raises an error if
    // a country's start count fills its whole account part.
    const std::string script =
        "import random\n"
        "from stdnum import iban\n"
        "from stdnum.iso7064 import mod_97_10\n"
        "random.seed(1309)\n"
        "D = \"0123456789\"\n"
        "L = \"ABCDEFGHIJKLMNOPQRSTUVWXYZ\"\n"
        "for entry in \"" +
        table.str() +
        "\".strip(\",\").split(\",\"):\n"
        "    code, length, kind, count = entry.split(\":\")\n"
        "    length, count = int(length), int(count)\n"
        "    for rnd in range(6):\n"
        "        body = \"\"\n"
        "        for i in range(length - 4):\n"
        "            if i < count:\n"
        "                body += random.choice(L if kind == \"L\" else D)\n"
        "            else:\n"
        "                body += random.choice(L if random.random() < 0.2 else D)\n"
        "        number = code + iban.calc_check_digits(code + \"00\" + body) + body\n"
        "        print(code, number, 1)\n"
        "        print(code, \"_\".join(number[i:i + 4] for i in range(0, len(number), 4)), 1)\n"
        "        pos = random.randrange(4 + count, length)\n"
        "        pool = D if number[pos] in D else L\n"
        "        mutated = number[:pos] + random.choice(pool.replace(number[pos], \"\")) + number[pos + 1:]\n"
        "        print(code, mutated, int(mod_97_10.is_valid(mutated[4:] + mutated[:4])))\n";
    std::string out = runPython(script);
    ASSERT_FALSE(out.empty()) << "python3-stdnum is needed for this test";
    std::istringstream lines(out);
    std::string code, number;
    int valid;
    int checked = 0;
    // Extraction stops at the first line that does not hold three fields; the final count reveals
    // such an early end.
    while (lines >> code >> number >> valid) {
        std::string text = number;
        for (char& ch : text)
            if (ch == '_') ch = ' ';
        uint64_t length = text.size();
        bool ours = validateIban(text.data(), length, countryIndex(code.c_str()));
        EXPECT_EQ(ours, valid == 1) << text;
        if (ours) {
            // An accepted IBAN must cover the whole text, blanks included.
            EXPECT_EQ(length, text.size()) << text;
        }
        ++checked;
    }
    // 75 countries, 6 rounds and 3 lines a round make 1350, so shortened output cannot pass
    // unnoticed.
    EXPECT_EQ(checked, 75 * 6 * 3);
}
