#include "notifier/Languages.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QSettings>
#include <QVariant>
#include <map>
#include <string>

#include "TestUtil.h"

using namespace kvx::notifier;

namespace {

TEST(LanguageTable, IndexesAndLocales) {
    EXPECT_EQ(LocaleFromLanguageIndex(0).name(), "en_US");
    EXPECT_EQ(LocaleFromLanguageIndex(1).name(), "fr_FR");
    EXPECT_EQ(LocaleFromLanguageIndex(13).name(), "tr_TR");
    EXPECT_EQ(LocaleFromLanguageIndex(15).name(), "zh_CN");
    EXPECT_EQ(LocaleFromLanguageIndex(16).name(), "en_US");
    EXPECT_EQ(LocaleFromLanguageIndex(-1).name(), "en_US");
    EXPECT_EQ(LanguageIndexFromLocale(QLocale("zh_TW")), 14);
    EXPECT_EQ(LanguageIndexFromLocale(QLocale("it_IT")), 0);
    EXPECT_FALSE(IsSupportedLocale(QLocale("it_IT")));
    const QList<QLocale> all = SupportedLocales();
    ASSERT_EQ(all.size(), kLanguageCount);
    for (int i = 0; i < all.size(); ++i) {
        EXPECT_TRUE(IsSupportedLocale(all[i]));
        EXPECT_EQ(LanguageIndexFromLocale(all[i]), i);
    }
}

// Stored settings → the start-up locale and the settings written back.
TEST(StartupLocale, FromStoredSettings) {
    using Values = std::map<std::string, int>;
    const struct {
        const char* name;
        Values stored;
        const char* system;
        const char* locale;
        Values after;
    } cases[] = {
        {"first start: Default, never pushed", {}, "de_DE", "en_US", {{"language", 1}, {"automaticLanguageAdded", 1}}},
        {"first start with a pushed default",
         {{"defaultLanguage", 5}},
         "de_DE",
         "ja_JP",
         {{"language", 1}, {"automaticLanguageAdded", 1}, {"defaultLanguage", 5}}},
        {"an old language 3 is shifted to 4",
         {{"language", 3}},
         "en_US",
         "de_DE",
         {{"language", 4}, {"automaticLanguageAdded", 1}}},
        {"already shifted: 2 is the first table entry",
         {{"language", 2}, {"automaticLanguageAdded", 1}},
         "de_DE",
         "en_US",
         {{"language", 2}, {"automaticLanguageAdded", 1}}},
        {"already shifted: 3 is French",
         {{"language", 3}, {"automaticLanguageAdded", 1}},
         "de_DE",
         "fr_FR",
         {{"language", 3}, {"automaticLanguageAdded", 1}}},
        {"automatic: the system language",
         {{"language", 0}, {"automaticLanguageAdded", 1}},
         "pl_PL",
         "pl_PL",
         {{"language", 0}, {"automaticLanguageAdded", 1}}},
        {"automatic with an unknown system language",
         {{"language", 0}, {"automaticLanguageAdded", 1}},
         "it_IT",
         "en_US",
         {{"language", 0}, {"automaticLanguageAdded", 1}}},
        {"a negative choice is the system language",
         {{"language", -5}, {"automaticLanguageAdded", 1}},
         "cs_CZ",
         "cs_CZ",
         {{"language", -5}, {"automaticLanguageAdded", 1}}},
        {"a choice past the table is en_US",
         {{"language", 40}, {"automaticLanguageAdded", 1}},
         "cs_CZ",
         "en_US",
         {{"language", 40}, {"automaticLanguageAdded", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kvx::test::TempDir dir;
        const QString file = QString::fromStdString(dir.file("Ombrexa.conf"));
        {
            QSettings settings(file, QSettings::IniFormat);
            for (const auto& [key, value] : c.stored) settings.setValue(QString::fromStdString(key), value);
        }
        {
            QSettings settings(file, QSettings::IniFormat);
            EXPECT_EQ(StartupLocale(settings, QLocale(c.system)).name().toStdString(), c.locale);
        }
        QSettings settings(file, QSettings::IniFormat);
        Values after;
        for (const QString& key : settings.allKeys()) after[key.toStdString()] = settings.value(key).toInt();
        EXPECT_EQ(after, c.after);
    }
}

TEST(StartupLocale, TheShiftHappensOnce) {
    kvx::test::TempDir dir;
    QSettings settings(QString::fromStdString(dir.file("Ombrexa.conf")), QSettings::IniFormat);
    settings.setValue("language", 3);
    EXPECT_EQ(StartupLocale(settings, QLocale("en_US")).name(), "de_DE");
    EXPECT_EQ(StartupLocale(settings, QLocale("en_US")).name(), "de_DE");
    EXPECT_EQ(settings.value("language").toInt(), 4);
}

TEST(StartupLocale, UnreadableSettingsGiveTheSystemLocaleAndWriteNothing) {
    kvx::test::TempDir dir;
    // A folder where the settings file should be: unreadable even for root.
    const std::string file = dir.file("Ombrexa.conf");
    ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
    QSettings settings(QString::fromStdString(file), QSettings::IniFormat);
    ASSERT_NE(settings.status(), QSettings::NoError);
    EXPECT_EQ(StartupLocale(settings, QLocale("hu_HU")).name(), "hu_HU");
    settings.sync();
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace
