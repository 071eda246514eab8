// Default applications as xdg-mime reads and writes them, in a private home.
#include <gtest/gtest.h>

#include "XdgSandbox.h"
#include "platform/system/MimeApps.h"

using namespace sys;

namespace {

constexpr const char* kMailto = "x-scheme-handler/mailto";

TEST(MimeApps, TheFirstInstalledEntryInTheFirstListThatNamesOneWins) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path below the sandbox, content
    const char* desktop;                                      // XDG_CURRENT_DESKTOP or null
    std::optional<std::string> expected;
  } cases[] = {
      {"nothing", {}, nullptr, std::nullopt},
      {"user list",
       {{"home/.config/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=b.desktop\n"}},
       nullptr, "b.desktop"},
      {"user list over system list",
       {{"etc/xdg/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=a.desktop\n"},
        {"home/.config/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=b.desktop\n"}},
       nullptr, "b.desktop"},
      {"uninstalled entries are skipped",
       {{"home/.config/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=gone.desktop;a.desktop;\n"}},
       nullptr, "a.desktop"},
      {"only uninstalled: the next list",
       {{"home/.config/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=gone.desktop\n"},
        {"usr/share/applications/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=a.desktop\n"}},
       nullptr, "a.desktop"},
      {"other groups do not count",
       {{"home/.config/mimeapps.list",
         "[Added Associations]\nx-scheme-handler/mailto=b.desktop\n[Default Applications]\ntext/html=b.desktop\n"}},
       nullptr, std::nullopt},
      {"desktop-specific list first",
       {{"home/.config/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=a.desktop\n"},
        {"home/.config/gnome-mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=b.desktop\n"}},
       "GNOME", "b.desktop"},
      {"mimeinfo.cache as the last resort",
       {{"usr/share/applications/mimeinfo.cache", "[MIME Cache]\nx-scheme-handler/mailto=a.desktop;b.desktop;\n"}},
       nullptr, "a.desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    systest::XdgSandbox sandbox;
    sandbox.install("usr/share", "a.desktop");
    sandbox.install("home/.local/share", "b.desktop");
    for (const auto& [path, text] : c.files) sandbox.write(path, text);
    if (c.desktop) setenv("XDG_CURRENT_DESKTOP", c.desktop, 1);
    EXPECT_EQ(defaultApplicationForMimeType(kMailto), c.expected);
  }
}

TEST(MimeApps, SettingTheDefaultEditsTheUserListLikeXdgMime) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string after;
  } cases[] = {
      {"no file", std::nullopt, "[Default Applications]\nx-scheme-handler/mailto=me.desktop\n"},
      {"replaces the line and keeps the rest",
       "[Added Associations]\nx-scheme-handler/mailto=a.desktop;\n\n[Default Applications]\ntext/html=b.desktop\n"
       "x-scheme-handler/mailto=a.desktop\n",
       "[Added Associations]\nx-scheme-handler/mailto=a.desktop;\n\n[Default Applications]\ntext/html=b.desktop\n"
       "x-scheme-handler/mailto=me.desktop\n"},
      {"adds it at the end of the group",
       "[Default Applications]\ntext/html=b.desktop\n\n[Removed Associations]\ntext/plain=c.desktop\n",
       "[Default Applications]\ntext/html=b.desktop\nx-scheme-handler/mailto=me.desktop\n\n[Removed Associations]\n"
       "text/plain=c.desktop\n"},
      {"adds the group", "[Added Associations]\ntext/plain=c.desktop;\n",
       "[Added Associations]\ntext/plain=c.desktop;\n[Default Applications]\nx-scheme-handler/mailto=me.desktop\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    systest::XdgSandbox sandbox;
    if (c.before) sandbox.write("home/.config/mimeapps.list", *c.before);
    std::string error;
    ASSERT_TRUE(setDefaultApplicationForMimeType(kMailto, "me.desktop", &error)) << error;
    EXPECT_EQ(sandbox.read("home/.config/mimeapps.list"), c.after);
  }
}

TEST(MimeApps, RefusesToWriteNamesThatAreNotDesktopIdsAndReportsWriteFailures) {
  systest::XdgSandbox sandbox;
  std::string error;
  EXPECT_FALSE(setDefaultApplicationForMimeType(kMailto, "x.desktop\n[Default Applications]", &error));
  EXPECT_FALSE(setDefaultApplicationForMimeType("x-scheme-handler/mailto=evil.desktop\n", "me.desktop", &error));
  EXPECT_EQ(sandbox.read("home/.config/mimeapps.list"), "<absent>");
  sandbox.write("home/.config/mimeapps.list/blocker", "");  // a folder where the list should be
  EXPECT_FALSE(setDefaultApplicationForMimeType(kMailto, "me.desktop", &error));
  EXPECT_NE(error.find("mimeapps.list"), std::string::npos) << error;
}

TEST(MimeApps, SchemesBecomeSchemeHandlerTypes) {
  EXPECT_EQ(mimeTypeForURLScheme("mailto"), std::optional<std::string>("x-scheme-handler/mailto"));
  EXPECT_EQ(mimeTypeForURLScheme("MailTo"), std::optional<std::string>("x-scheme-handler/mailto"));
  EXPECT_EQ(mimeTypeForURLScheme("web+mail"), std::optional<std::string>("x-scheme-handler/web+mail"));
  for (const char* bad : {"", "1abc", "mail to", "mailto/x", "a\nb"}) EXPECT_FALSE(mimeTypeForURLScheme(bad)) << bad;
}

}  // namespace
