// The default-mail-application module in a private home: isDefault reads
// mimeapps.list as xdg-mime does; makeDefault registers the desktop entry and
// claims x-scheme-handler/mailto, with its fallback.
#include <gtest/gtest.h>

#include "MarquellDefaultMailerModule.h"
#include "XdgSandbox.h"
#include "platform/system/DesktopEntry.h"
#include "platform/system/MimeApps.h"

namespace {

using systest::callModule;
constexpr const char* kInfo = R"({"CFBundleIdentifier": "com.marquell.test", "CFBundleDisplayName": "Marquell"})";
constexpr const char* kModule = "MarquellDefaultMailerModule";

TEST(MarquellDefaultMailerModule, IsDefaultOnlyWhenThisApplicationHandlesMailto) {
  struct Case {
    const char* name;
    const char* handler;  // the mailto default in the user's list, or null
    bool expected;
  } cases[] = {
      {"no handler", nullptr, false},
      {"another application", "org.example.Mail.desktop", false},
      {"this application", "com.marquell.test.desktop", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    systest::XdgSandbox sandbox;
    sandbox.loadMainBundle(kInfo);
    sandbox.install("usr/share", "org.example.Mail.desktop");
    sandbox.install("home/.local/share", "com.marquell.test.desktop");
    if (c.handler) {
      sandbox.write("home/.config/mimeapps.list",
                    std::string("[Default Applications]\nx-scheme-handler/mailto=") + c.handler + "\n");
    }
    auto o = callModule(kModule, "isDefault", {});
    ASSERT_TRUE(o.resolved);
    EXPECT_EQ(o.value, foundation::Value(c.expected));
  }
}

TEST(MarquellDefaultMailerModule, MakeDefaultRegistersTheDesktopEntryAndClaimsMailto) {
  systest::XdgSandbox sandbox;
  std::string bundle = sandbox.loadMainBundle(kInfo);
  sandbox.install("usr/share", "org.example.Mail.desktop");
  sandbox.write("home/.config/mimeapps.list",
                "[Default Applications]\nx-scheme-handler/mailto=org.example.Mail.desktop\ntext/html=b.desktop\n");
  EXPECT_EQ(callModule(kModule, "isDefault", {}).value, foundation::Value(false));

  auto o = callModule(kModule, "makeDefault", {});
  ASSERT_TRUE(o.resolved) << o.code << " " << o.message;
  EXPECT_EQ(o.value, foundation::Value(true));
  EXPECT_EQ(sandbox.read("home/.config/mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/mailto=com.marquell.test.desktop\ntext/html=b.desktop\n");
  std::string entry = sandbox.read("home/.local/share/applications/com.marquell.test.desktop");
  EXPECT_EQ(sys::keyFileValue(entry, "Desktop Entry", "Type"), std::optional<std::string>("Application"));
  EXPECT_EQ(sys::keyFileValue(entry, "Desktop Entry", "Name"), std::optional<std::string>("Marquell"));
  EXPECT_EQ(sys::keyFileValue(entry, "Desktop Entry", "MimeType"),
            std::optional<std::string>("x-scheme-handler/mailto;"));
  // The bundle folder's name has a space: it is quoted on the Exec line.
  EXPECT_EQ(sys::keyFileValue(entry, "Desktop Entry", "Exec"),
            sys::execValue({sys::executablePath(), "--bundle", bundle}, "%u"));
  EXPECT_EQ(callModule(kModule, "isDefault", {}).value, foundation::Value(true));
}

// Kills between a write and its rename leave temporary files beside the
// desktop entry and the lists; makeDefault removes those of ended runs.
TEST(MarquellDefaultMailerModule, MakeDefaultRemovesTheTemporaryFilesOfKilledWrites) {
  systest::XdgSandbox sandbox;
  sandbox.loadMainBundle(kInfo);
  setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  sandbox.write("home/.config/gnome-mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=a.desktop\n");
  const std::string ended = std::to_string(mqtest::endedProcess());
  const std::string alive = std::to_string(getpid());
  const std::vector<std::string> leftovers = {
      "home/.config/mimeapps.list.tmp-" + ended + "-1",
      "home/.config/gnome-mimeapps.list.tmp-" + ended + "-2",
      "home/.local/share/applications/com.marquell.test.desktop.tmp-" + ended + "-3",
  };
  const std::vector<std::string> kept = {
      "home/.config/mimeapps.list.tmp-" + alive + "-1",
      "home/.config/other.list.tmp-" + ended + "-1",
  };
  for (const auto& name : leftovers) sandbox.write(name, "[Default Appl");
  for (const auto& name : kept) sandbox.write(name, "[Default Appl");
  auto o = callModule(kModule, "makeDefault", {});
  ASSERT_TRUE(o.resolved) << o.code << " " << o.message;
  for (const auto& name : leftovers) EXPECT_EQ(sandbox.read(name), "<absent>") << name;
  for (const auto& name : kept) EXPECT_NE(sandbox.read(name), "<absent>") << name;
}

// makeDefault resolves true only when isDefault then answers true: lists
// that hold the other handler in a form the reader accepts are rewritten, and
// one that is read first but cannot be written makes the claim fail.
TEST(MarquellDefaultMailerModule, MakeDefaultResolvesOnlyWhenThisApplicationIsThenTheDefault) {
  const std::string other = "[Default Applications]\nx-scheme-handler/mailto=org.example.Mail.desktop\n";
  // A desktop whose list cannot be written: with a name this long, the
  // temporary file that would replace the list cannot be made beside it.
  const std::string longName(236, 'x');
  struct Case {
    const char* name;
    std::optional<std::string> desktop;  // XDG_CURRENT_DESKTOP
    std::vector<std::pair<std::string, std::string>> files;
    bool resolves;
  } cases[] = {
      {"white space around '=' in the user's list",
       std::nullopt,
       {{"home/.config/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto = org.example.Mail.desktop\n"}},
       true},
      {"the desktop's list in the user's folder names another handler",
       "GNOME",
       {{"home/.config/mimeapps.list", other}, {"home/.config/gnome-mimeapps.list", other}},
       true},
      {"two desktops, the second one's list names another handler",
       "ubuntu:GNOME",
       {{"home/.config/gnome-mimeapps.list", other}},
       true},
      {"a list read first that cannot be written",
       longName,
       {{"home/.config/mimeapps.list", other}, {"home/.config/" + longName + "-mimeapps.list", other}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    systest::XdgSandbox sandbox;
    sandbox.loadMainBundle(kInfo);
    sandbox.install("usr/share", "org.example.Mail.desktop");
    if (c.desktop) setenv("XDG_CURRENT_DESKTOP", c.desktop->c_str(), 1);
    for (const auto& [path, text] : c.files) sandbox.write(path, text);
    ASSERT_EQ(callModule(kModule, "isDefault", {}).value, foundation::Value(false));

    auto o = callModule(kModule, "makeDefault", {});
    EXPECT_EQ(callModule(kModule, "isDefault", {}).value, foundation::Value(c.resolves));
    if (c.resolves) {
      ASSERT_TRUE(o.resolved) << o.code << " " << o.message;
      EXPECT_EQ(o.value, foundation::Value(true));
      continue;
    }
    ASSERT_FALSE(o.resolved);
    EXPECT_EQ(o.code, "SET_DEFAULT_FAILED");
    ASSERT_TRUE(o.error.has_value());
    EXPECT_NE(o.error->description.find("still open with “org.example.Mail”"), std::string::npos)
        << o.error->description;
    EXPECT_NE(o.error->description.find(longName + "-mimeapps.list: File name too long"), std::string::npos)
        << o.error->description;
    EXPECT_EQ(o.message, "setDefaultApplicationAtURL: " + o.error->description +
                             "; LSSetDefaultHandlerForURLScheme fallback: status -10810");
    EXPECT_EQ(sandbox.read("home/.config/" + longName + "-mimeapps.list"), other);
  }
}

TEST(MarquellDefaultMailerModule, WithoutABundleIdentifierRejectsAndTouchesNothing) {
  systest::XdgSandbox sandbox;
  sandbox.loadMainBundle(R"({"CFBundleName": "Nameless"})");
  EXPECT_EQ(callModule(kModule, "isDefault", {}).value, foundation::Value(false));
  auto o = callModule(kModule, "makeDefault", {});
  EXPECT_FALSE(o.resolved);
  EXPECT_EQ(o.code, "NO_BUNDLE_ID");
  EXPECT_EQ(o.message, "App has no bundle identifier");
  EXPECT_FALSE(o.error.has_value());
  EXPECT_FALSE(std::filesystem::exists(sandbox.path("home/.local/share/applications")));
  EXPECT_FALSE(std::filesystem::exists(sandbox.path("home/.config/mimeapps.list")));
}

// The workspace claim needs the registered entry; when it fails, the
// fallback writes the default by identifier, but only for an application
// whose desktop entry is installed.
TEST(MarquellDefaultMailerModule, WhenTheClaimFailsTheFallbackDecides) {
  const std::string previous = "[Default Applications]\nx-scheme-handler/mailto=org.example.Mail.desktop\n";
  {
    SCOPED_TRACE("fallback succeeds");
    // The entry is installed, but the bundle's Info.json cannot be read at
    // claim time, so the workspace call cannot tell which application it is.
    systest::XdgSandbox sandbox;
    sandbox.loadMainBundle(kInfo);
    sandbox.install("home/.local/share", "com.marquell.test.desktop");
    sandbox.install("usr/share", "org.example.Mail.desktop");
    sandbox.write("home/.config/mimeapps.list", previous);
    sandbox.write("Marquell Test.bundle/Info.json", "{ not json");
    auto o = callModule(kModule, "makeDefault", {});
    ASSERT_TRUE(o.resolved) << o.message;
    EXPECT_EQ(o.value, foundation::Value(true));
    EXPECT_EQ(sys::keyFileValue(sandbox.read("home/.config/mimeapps.list"), "Default Applications",
                                "x-scheme-handler/mailto"),
              std::optional<std::string>("com.marquell.test.desktop"));
    EXPECT_EQ(callModule(kModule, "isDefault", {}).value, foundation::Value(true));
  }
  {
    SCOPED_TRACE("the entry is not installed: the fallback finds no application");
    // Registering fails (a file stands where the applications folder should
    // be), so no entry exists; the user's handler stays.
    systest::XdgSandbox sandbox;
    sandbox.loadMainBundle(kInfo);
    sandbox.install("usr/share", "org.example.Mail.desktop");
    sandbox.write("home/.config/mimeapps.list", previous);
    sandbox.write("home/.local/share/applications", "a file where the folder should be");
    auto o = callModule(kModule, "makeDefault", {});
    ASSERT_FALSE(o.resolved);
    EXPECT_EQ(o.code, "SET_DEFAULT_FAILED");
    ASSERT_TRUE(o.error.has_value());
    EXPECT_NE(o.error->description.find("not registered"), std::string::npos) << o.error->description;
    EXPECT_EQ(o.message, "setDefaultApplicationAtURL: " + o.error->description +
                             "; LSSetDefaultHandlerForURLScheme fallback: status -10814");
    EXPECT_EQ(sandbox.read("home/.config/mimeapps.list"), previous);
    EXPECT_EQ(callModule(kModule, "isDefault", {}).value, foundation::Value(false));
  }
  {
    SCOPED_TRACE("fallback fails too");
    // The entry is installed system-wide, but the user's list cannot be written.
    systest::XdgSandbox sandbox;
    sandbox.loadMainBundle(kInfo);
    sandbox.install("usr/share", "com.marquell.test.desktop");
    sandbox.write("home/.local/share/applications", "a file where the folder should be");
    sandbox.write("home/.config/mimeapps.list/blocker", "");  // a folder where the list should be
    auto o = callModule(kModule, "makeDefault", {});
    ASSERT_FALSE(o.resolved);
    EXPECT_EQ(o.code, "SET_DEFAULT_FAILED");
    ASSERT_TRUE(o.error.has_value());
    EXPECT_FALSE(o.error->description.empty());
    EXPECT_EQ(o.message, "setDefaultApplicationAtURL: " + o.error->description +
                             "; LSSetDefaultHandlerForURLScheme fallback: status -10810");
  }
}

}  // namespace
