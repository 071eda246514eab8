// Default applications as xdg-mime reads and writes them, in a private home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "XdgSandbox.h"
#include "platform/system/MimeApps.h"

using namespace sys;

namespace {

// The type every case resolves, as mimeTypeForURLScheme gives it for "mailto".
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
    // The sandbox unsets XDG_CURRENT_DESKTOP when it is built and restores the old value when it
    // is destroyed, so one case's desktop never carries into the next.
    if (c.desktop) setenv("XDG_CURRENT_DESKTOP", c.desktop, 1);
    // With "GNOME" set, gnome-mimeapps.list is read before mimeapps.list, and its b.desktop wins
    // over a.desktop.
    EXPECT_EQ(defaultApplicationForMimeType(kMailto), c.expected);
  }
}

// Each case starts from the given user list, or from no file, sets me.desktop and compares the
// whole file byte for byte. A missing Default Applications group is appended at the end of the
// file, and an existing key line is rewritten in place with no spaces around '='.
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
      // Lines the reader takes as the key are the key, however they are spaced.
      {"white space around '='",
       "[Default Applications]\nx-scheme-handler/mailto = other.desktop\ntext/html=b.desktop\n",
       "[Default Applications]\nx-scheme-handler/mailto=me.desktop\ntext/html=b.desktop\n"},
      {"an indented key and a tab before '='; comments stay",
       "# my defaults\n[Default Applications]\n  x-scheme-handler/mailto\t=other.desktop;\n"
       "#x-scheme-handler/mailto=old.desktop\n\n[Added Associations]\ntext/plain=c.desktop;\n",
       "# my defaults\n[Default Applications]\nx-scheme-handler/mailto=me.desktop\n"
       "#x-scheme-handler/mailto=old.desktop\n\n[Added Associations]\ntext/plain=c.desktop;\n"},
      // The reader takes no group from a header with text after its ']'.
      {"a header with text after it is another group",
       "[Default Applications]x\nx-scheme-handler/mailto=other.desktop\n",
       "[Default Applications]x\nx-scheme-handler/mailto=other.desktop\n[Default Applications]\n"
       "x-scheme-handler/mailto=me.desktop\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    systest::XdgSandbox sandbox;
    sandbox.install("home/.local/share", "me.desktop");
    sandbox.install("usr/share", "other.desktop");
    if (c.before) sandbox.write("home/.config/mimeapps.list", *c.before);
    std::string error;
    // On failure the error string receives the reason, which is printed with the assertion.
    ASSERT_TRUE(setDefaultApplicationForMimeType(kMailto, "me.desktop", &error)) << error;
    EXPECT_EQ(sandbox.read("home/.config/mimeapps.list"), c.after);
    // Reading the default back must give me.desktop, because the user's list is read first and
    // me.desktop is installed in the user's data folder.
    EXPECT_EQ(defaultApplicationForMimeType(kMailto), std::optional<std::string>("me.desktop"));
  }
}

// The desktop's own lists in the user's folder are read before mimeapps.list:
// the ones that name a default are changed too, and nothing else is.
TEST(MimeApps, SettingTheDefaultAlsoChangesTheDesktopListsThatNameOne) {
  // other names another application as the mailto default; mine is what a rewritten list must
  // hold.
  const std::string other = "[Default Applications]\nx-scheme-handler/mailto=other.desktop\n";
  const std::string mine = "[Default Applications]\nx-scheme-handler/mailto=me.desktop\n";
  struct File {
    std::string path;  // below the sandbox
    std::optional<std::string> before;
    std::string after;
  };
  // A desktop name the reader accepts whose list cannot be written: the name
  // of the temporary file beside it would be longer than a name may be.
  const std::string longName(236, 'x');
  const std::string longList = "home/.config/" + longName + "-mimeapps.list";
  struct Case {
    const char* name;
    std::string desktop;  // XDG_CURRENT_DESKTOP
    std::vector<File> files;
    const char* fifo = nullptr;  // a FIFO made at this path
    std::string expectedDefault = "me.desktop";
    // When set, the list that was left must appear in listsLeft; otherwise listsLeft must stay
    // empty.
    bool listLeft = false;  // a list is reported as left as it was
  } cases[] = {
      {"GNOME",
       "GNOME",
       {{"home/.config/mimeapps.list", std::nullopt, mine},
        {"home/.config/gnome-mimeapps.list", other + "text/html=other.desktop\n",
         mine + "text/html=other.desktop\n"}},
       nullptr},
      {"ubuntu:GNOME: a list naming no mailto default stays as it was",
       "ubuntu:GNOME",
       {{"home/.config/mimeapps.list", other, mine},
        {"home/.config/ubuntu-mimeapps.list",
         "# Ubuntu\n[Default Applications]\ntext/html=other.desktop\n[Added Associations]\n"
         "x-scheme-handler/mailto=other.desktop;\n",
         "# Ubuntu\n[Default Applications]\ntext/html=other.desktop\n[Added Associations]\n"
         "x-scheme-handler/mailto=other.desktop;\n"},
        {"home/.config/gnome-mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto = other.desktop\n",
         mine}},
       nullptr},
      {"other desktops' lists and the system's stay as they were",
       "GNOME",
       {{"home/.config/mimeapps.list", std::nullopt, mine},
        {"home/.config/kde-mimeapps.list", other, other},
        {"etc/xdg/gnome-mimeapps.list", other, other},
        {"etc/xdg/mimeapps.list", other, other},
        {"usr/share/applications/gnome-mimeapps.list", other, other}},
       nullptr},
      {"a FIFO where a desktop list would be is neither read nor replaced",
       "GNOME",
       {{"home/.config/mimeapps.list", std::nullopt, mine}},
       "home/.config/gnome-mimeapps.list"},
      // The name would lead from the user's folder into $XDG_CONFIG_DIRS.
      {"a desktop name that is not a name is neither read nor written",
       "../../etc/xdg/gnome:GNOME",
       {{"home/.config/mimeapps.list", other, mine},
        {"etc/xdg/gnome-mimeapps.list", other, other},
        {"home/.config/gnome-mimeapps.list", other, mine}}},
      {"a list that cannot be written does not stop the others and is reported",
       longName + ":GNOME",
       {{"home/.config/mimeapps.list", other, mine},
        {longList, other, other},
        {"home/.config/gnome-mimeapps.list", other, mine}},
       nullptr,
       "other.desktop",
       true},
  };
  // The desktop name is split on ':', and each part names a list in the user's config folder. In
  // "ubuntu:GNOME", ubuntu-mimeapps.list names mailto only under Added Associations, so it is not
  // touched, while gnome-mimeapps.list is rewritten even with spaces around '='. A part that
  // contains '/' is skipped, so nothing is read or written outside the user's folder.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    systest::XdgSandbox sandbox;
    sandbox.install("home/.local/share", "me.desktop");
    sandbox.install("usr/share", "other.desktop");
    // Every case sets the variable, and the sandbox restores it afterwards.
    setenv("XDG_CURRENT_DESKTOP", c.desktop.c_str(), 1);
    for (const auto& f : c.files) {
      // A file with no before content starts absent, so its after content shows whether the call
      // created it.
      if (f.before) sandbox.write(f.path, *f.before);
    }
    if (c.fifo) {
      std::filesystem::create_directories(std::filesystem::path(sandbox.path(c.fifo)).parent_path());
      ASSERT_EQ(mkfifo(sandbox.path(c.fifo).c_str(), 0644), 0);
    }
    std::string error, listsLeft;
    // The call still returns true when a desktop list cannot be written. Each list it leaves
    // unchanged is reported in listsLeft instead.
    ASSERT_TRUE(setDefaultApplicationForMimeType(kMailto, "me.desktop", &error, &listsLeft)) << error;
    for (const auto& f : c.files) EXPECT_EQ(sandbox.read(f.path), f.after) << f.path;
    if (c.fifo) {
      // The FIFO must still be a FIFO after the call, not replaced by a written list.
      EXPECT_TRUE(std::filesystem::is_fifo(sandbox.path(c.fifo)));
    }
    // In the long-name case the default stays other.desktop: the unwritable list comes first in
    // the desktop order and still names other.desktop.
    EXPECT_EQ(defaultApplicationForMimeType(kMailto), std::optional<std::string>(c.expectedDefault));
    if (c.listLeft) {
      // The report gives the list's name and the system's text for the failed write.
      EXPECT_NE(listsLeft.find(longName + "-mimeapps.list: File name too long"), std::string::npos) << listsLeft;
    } else {
      EXPECT_EQ(listsLeft, "");
    }
  }
}

TEST(MimeApps, RefusesToWriteNamesThatAreNotDesktopIdsAndReportsWriteFailures) {
  systest::XdgSandbox sandbox;
  std::string error;
  // A newline in the desktop id would start a new group header in the list, so the id is refused.
  EXPECT_FALSE(setDefaultApplicationForMimeType(kMailto, "x.desktop\n[Default Applications]", &error));
  // A type that contains '=' and a newline is refused in the same way.
  EXPECT_FALSE(setDefaultApplicationForMimeType("x-scheme-handler/mailto=evil.desktop\n", "me.desktop", &error));
  // Refused calls create no user list.
  EXPECT_EQ(sandbox.read("home/.config/mimeapps.list"), "<absent>");
  // A file below the list's path makes mimeapps.list a folder, so writing it fails.
  sandbox.write("home/.config/mimeapps.list/blocker", "");  // a folder where the list should be
  EXPECT_FALSE(setDefaultApplicationForMimeType(kMailto, "me.desktop", &error));
  EXPECT_NE(error.find("mimeapps.list"), std::string::npos) << error;
}

// A scheme is lowercased and may contain '+'. An empty scheme, a leading digit, a space, a slash
// or a newline gives no type.
TEST(MimeApps, SchemesBecomeSchemeHandlerTypes) {
  EXPECT_EQ(mimeTypeForURLScheme("mailto"), std::optional<std::string>("x-scheme-handler/mailto"));
  EXPECT_EQ(mimeTypeForURLScheme("MailTo"), std::optional<std::string>("x-scheme-handler/mailto"));
  EXPECT_EQ(mimeTypeForURLScheme("web+mail"), std::optional<std::string>("x-scheme-handler/web+mail"));
  for (const char* bad : {"", "1abc", "mail to", "mailto/x", "a\nb"}) EXPECT_FALSE(mimeTypeForURLScheme(bad)) << bad;
}

}  // namespace
