/*
 * Checks how the library picks, reloads and releases its language module, and where it stores the
 * chosen locale. Tests lay out folders, ini values and the user hive through LanguageEnv before
 * they start the library, because the choice depends on what is there at that moment. The outcome
 * is read back as a locale number and as string 1 of the loaded module. The started library is
 * shared by the whole process and counts its uses, so each successful start needs its own free
 * before the next test begins.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "client/sync/client_text.h"
#include "client/sync/qnsynclink.h"
#include "client/sync/tests/language_env.h"
#include "platform/res/resource_module.h"
#include "core/server_cfg.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"

namespace {

using synctest::LanguageEnv;

// String 1 of the two modules; the texts differ, so the title alone shows which module was really
// loaded.
constexpr const char* kEnglishTitle = "Quarn32 version %s";
constexpr const char* kCzechTitle = "Quarn32 verze %s";

// Keeps started_ equal to the uses still open, so TearDown can release them even after a failed
// assertion. A test that calls sclFreeLibrary itself has to lower started_ too, or TearDown would
// free once too often.
class Language : public LanguageEnv {
 protected:
  void TearDown() override {
    while (started_ > 0) {
      sclFreeLibrary();
      --started_;
    }
    LanguageEnv::TearDown();
  }
  u32 init(bool load = true) {
    u32 r = sclInitLibrary(load);
    // A failed start holds no use, so it must not be counted.
    if (r == 0) ++started_;
    return r;
  }
  int started_ = 0;
};

TEST_F(Language, ChoosesTheModuleOfTheUsersLocaleWithFallbacks) {
  struct Case {
    const char* what;
    std::function<void(Language&)> arrange;
    u32 locale;
    const char* title;
  };
  // Each arrange runs on top of the standard folders and before the start. A module that cannot be
  // used leads to Czech, not to an error: 1036 is 040C in hex, no LangFolder040C exists, so init
  // still returns 0 and the language is 1029.
  const Case cases[] = {
      {"user locale", [](Language& t) { t.userLocale(1033); }, 1033, kEnglishTitle},
      {"unknown locale is Czech", [](Language& t) { t.userLocale(1036); }, 1029, kCzechTitle},
      {"ini locale without a user value", [](Language& t) { t.ini("Locale", "1033"); }, 1033,
       kEnglishTitle},
      {"no locale anywhere", [](Language&) {}, 1029, kCzechTitle},
      {"user value before the ini",
       [](Language& t) {
         t.userLocale(1029);
         t.ini("Locale", "1033");
       },
       1029, kCzechTitle},
      {"English folder without a module",
       [](Language& t) {
         t.userLocale(1033);
         synctest::fs::remove(t.ro_ + "/en/QnLangEn.so");
       },
       1029, kCzechTitle},
      {"German folder missing", [](Language& t) { t.userLocale(1031); }, 1029, kCzechTitle},
      {"empty folder name is the program folder",
       [](Language& t) {
         t.userLocale(1033);
         t.ini("LangFolder0409", "");
         t.install(english(), "");
       },
       1033, kEnglishTitle},
      {"a folder name that leaves the program folder",
       [](Language& t) {
         t.userLocale(1033);
         t.ini("LangFolder0409", "../elsewhere");
         // A good English module waits at the outside path, so only the folder name can be the
         // reason for the refusal.
         synctest::fs::create_directories(t.root_ + "/elsewhere");
         synctest::fs::copy_file(english(), t.root_ + "/elsewhere/QnLangEn.so");
       },
       1029, kCzechTitle},
      {"a folder name two levels deep",
       [](Language& t) {
         t.userLocale(1033);
         t.ini("LangFolder0409", "en/sub");
         t.install(english(), "en/sub");
       },
       1029, kCzechTitle},
      {"a module of another image version",
       [](Language& t) {
         t.userLocale(1033);
         t.install(otherVersion(), "en");
       },
       1029, kCzechTitle},
      {"a module others may write",
       [](Language& t) {
         // 0775 adds write permission for the group alone, and that is already enough to have the
         // module refused.
         t.userLocale(1033);
         ::chmod((t.ro_ + "/en/QnLangEn.so").c_str(), 0775);
       },
       1029, kCzechTitle},
      {"a language folder others may write",
       [](Language& t) {
         // The module keeps its own mode here; write access to the folder would be enough to swap
         // the file.
         t.userLocale(1033);
         ::chmod((t.ro_ + "/en").c_str(), 0777);
       },
       1029, kCzechTitle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The framework has already run SetUp once, so each round first undoes the previous state,
    // then builds a new root with empty hives. This also frees the library started by the case
    // before. The last round is cleaned up by the framework's own TearDown.
    TearDown();
    SetUp();
    standardFolders();
    c.arrange(*this);
    ASSERT_EQ(init(), 0u);
    // This is the locale of the module in use, which after a fallback is not the one the user
    // asked for.
    EXPECT_EQ(sclGetLanguage(), c.locale);
    ASSERT_NE(sclGetLanguageModule(), nullptr);
    EXPECT_EQ(sclGetLanguageModule()->string(1), c.title);
    EXPECT_EQ(qn::languageString(1), c.title);
  }
}

TEST_F(Language, ModuleOfAnotherOwnerIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  standardFolders();
  userLocale(1033);
  // Path, content and mode stay as they were, so the foreign owner alone causes the fallback to
  // Czech.
  ASSERT_EQ(::chown((ro_ + "/en/QnLangEn.so").c_str(), 4242, 4242), 0);
  ASSERT_EQ(init(), 0u);
  EXPECT_EQ(sclGetLanguage(), 1029u);
}

TEST_F(Language, NoModuleAnywhereFailsAndLeavesNothingStarted) {
  // standardFolders is left out on purpose: with no module installed, the Czech fallback has
  // nothing to load either.
  userLocale(1033);
  EXPECT_EQ(init(), ERROR_QN_NO_LANGUAGE_MODULE);
  EXPECT_EQ(globalServerCfg, nullptr);
  EXPECT_EQ(sclGetLanguageModule(), nullptr);
  // Without the language the library starts.
  ASSERT_EQ(init(false), 0u);
  EXPECT_NE(globalServerCfg, nullptr);
  EXPECT_EQ(sclGetLanguageModule(), nullptr);
  EXPECT_EQ(qn::languageString(1), "");
}

TEST_F(Language, UseCountKeepsTheModuleUntilTheLastFree) {
  standardFolders();
  userLocale(1033);
  ASSERT_EQ(init(), 0u);
  ASSERT_EQ(init(), 0u);
  const plat::ResourceModule* m = sclGetLanguageModule();
  ASSERT_NE(m, nullptr);
  sclFreeLibrary();
  --started_;
  // One use is left, so the very same module object must still be there, not a reloaded one.
  EXPECT_EQ(sclGetLanguageModule(), m);
  sclFreeLibrary();
  --started_;
  EXPECT_EQ(sclGetLanguageModule(), nullptr);
  EXPECT_EQ(globalServerCfg, nullptr);
}

TEST_F(Language, ReloadKeepsTheOldModuleUntilTheNewOneLoaded) {
  standardFolders();
  userLocale(1033);
  ASSERT_EQ(init(), 0u);
  EXPECT_FALSE(sclReloadLanguage(1031));  // no German module: nothing changes
  EXPECT_EQ(sclGetLanguage(), 1033u);
  EXPECT_EQ(qn::languageString(1), kEnglishTitle);

  const plat::ResourceModule* english = sclGetLanguageModule();
  ASSERT_TRUE(sclReloadLanguage(1029));
  EXPECT_EQ(sclGetLanguage(), 1029u);
  EXPECT_EQ(qn::languageString(1), kCzechTitle);
  // Whoever still holds the old module can read it: it stays loaded.
  EXPECT_NE(sclGetLanguageModule(), english);
  std::string_view title;
  ASSERT_TRUE(english->image().string(1, title));
  EXPECT_EQ(title, kEnglishTitle);
  // A successful reload also saves the new locale in the user key, replacing the 1033 set above.
  u32 stored = 0;
  ASSERT_EQ(plat::regGetDword(plat::kHKeyCurrentUser, synctest::kUserKey, "Locale", stored), 0u);
  EXPECT_EQ(stored, 1029u);
}

TEST_F(Language, LocaleGoesToTheIniWhenTheUserKeyIsMissing) {
  EXPECT_EQ(sclSaveLocale(1031), 0u);
  EXPECT_EQ(iniValue("Locale"), "1031");
  // The library was never started here, so the number comes from the saved setting and not from a
  // loaded module.
  EXPECT_EQ(sclGetLanguage(), 1031u);
  userLocale(1033);  // the key exists now
  EXPECT_EQ(sclSaveLocale(1029), 0u);
  u32 stored = 0;
  ASSERT_EQ(plat::regGetDword(plat::kHKeyCurrentUser, synctest::kUserKey, "Locale", stored), 0u);
  EXPECT_EQ(stored, 1029u);
  // The second save went to the user key alone; the ini keeps its older value.
  EXPECT_EQ(iniValue("Locale"), "1031");
}

TEST_F(Language, LanguageFolderAndPrivateModules) {
  standardFolders();
  // The Czech module under another name in the English folder: its title tells it apart from the
  // language module already loaded.
  install(czech(), "en", "QnPrivate.so");
  userLocale(1033);
  ASSERT_EQ(init(), 0u);

  char folder[260];
  ASSERT_EQ(sclCreateLanguageFolder(folder), 0u);
  EXPECT_EQ(std::string(folder), ro_ + "/en");
  char name[32];
  // The result is the length of the folder name, 2 for "cs". 1031 would need a LangFolder0407
  // entry, so it gives 0.
  EXPECT_EQ(sclGetLanguageName(1029, name, sizeof name), 2u);
  EXPECT_STREQ(name, "cs");
  EXPECT_EQ(sclGetLanguageName(1031, name, sizeof name), 0u);

  plat::ResourceModule* m = sclLoadPrivateResources("%s/QnPrivate.so");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->string(1), kCzechTitle);
  sclFreePrivateResources(m);

  // The pattern must hold exactly one %s, which stands for the language folder, and no other
  // conversion. The last entry is well formed but names a missing file; it has to stay last,
  // because its error code is checked after the loop.
  for (const char* bad : {"%s/%s", "%d/x.so", "x.so", "%s/QnMissing.so"}) {
    // Cleared so that an error left by the previous pattern cannot satisfy the check below.
    plat::setLastError(0);
    EXPECT_EQ(sclLoadPrivateResources(bad), nullptr) << bad;
    EXPECT_NE(plat::getLastError(), 0u) << bad;
  }
  EXPECT_EQ(plat::getLastError(), plat::kErrFileNotFound);

  // The library is still running: the folder is looked up again on each call, so the changed ini
  // entry counts at once. The buffer is emptied and does not keep the earlier path.
  ini("LangFolder0409", "..");
  EXPECT_EQ(sclCreateLanguageFolder(folder), plat::kErrInvalidParameter);
  EXPECT_STREQ(folder, "");
  EXPECT_EQ(sclLoadPrivateResources("%s/QnPrivate.so"), nullptr);
}

}  // namespace
