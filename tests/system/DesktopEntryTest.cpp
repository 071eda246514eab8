// Exec lines and key-file values: what we write must read back, through
// GLib's own key-file and argument parsing, as exactly the arguments given.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/system/DesktopEntry.h"

using namespace sys;

namespace {

// Reads an Exec value as a desktop launcher does: string unescaping, then
// shell-style argument splitting, then "%%" back to "%".
std::vector<std::string> launcherArguments(const std::string& execLine) {
  // Wraps the value in a minimal group so GLib parses Exec as it would in a real entry. A load or
  // parse failure leaves the vector empty, and the comparison then fails.
  std::string text = "[Desktop Entry]\nExec=" + execLine + "\n";
  GKeyFile* file = g_key_file_new();
  std::vector<std::string> out;
  if (g_key_file_load_from_data(file, text.c_str(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    gchar** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
      for (gchar** a = argv; *a; ++a) {
        std::string arg = *a;
        // Each "%%" loses its first '%', and p then steps past the one kept: "100%%" becomes
        // "100%", and "%%%%" becomes "%%".
        for (size_t p = 0; (p = arg.find("%%", p)) != std::string::npos; ++p) arg.erase(p, 1);
        out.push_back(arg);
      }
      g_strfreev(argv);
    }
    g_free(exec);
  }
  g_key_file_free(file);
  return out;
}

TEST(DesktopEntry, ExecArgumentsReadBackExactly) {
  // Spaces, quotes, shell metacharacters, a literal "%u", non-ASCII text and an empty argument
  // must all come back unchanged.
  const std::vector<std::string> cases[] = {
      {"/usr/bin/marquell", "--bundle", "/opt/marquell/bundle"},
      {"/home/a b/bin/marquell", "--bundle", "/tmp/My \"Quoted\" Bundle"},
      {"/x", "$HOME", "`id`", "back\\slash", "100%", "%u", "ümlaut ✓", "semi;colon", "a=b", "#hash", "'single'"},
      {"/x", ""},
  };
  for (const auto& args : cases) {
    auto line = execValue(args);
    // args[1] labels a failure; every case has at least two arguments.
    ASSERT_TRUE(line) << args[1];
    EXPECT_EQ(launcherArguments(*line), args) << *line;
  }
  // The field code goes after the arguments as written, without quoting, so the launcher can
  // substitute it.
  auto withField = execValue({"/usr/bin/marquell", "--bundle", "/b"}, "%u");
  ASSERT_TRUE(withField);
  EXPECT_EQ(*withField, "/usr/bin/marquell --bundle /b %u");
}

TEST(DesktopEntry, ArgumentsWithControlCharactersCannotBeWritten) {
  // The explicit length keeps the NUL inside the string. A newline or carriage return would end
  // the value and start a new line of the file.
  for (const std::string& bad : std::vector<std::string>{"/tmp/a\nExec=evil", "/tmp/a\rb", std::string("a\0b", 3), "tab\there"}) {
    EXPECT_FALSE(quoteExecArgument(bad).has_value());
    EXPECT_FALSE(execValue({"/x", bad}).has_value());
  }
  // Escaping turns the newline into the two characters backslash and n.
  EXPECT_EQ(escapeKeyFileString("Mail\nExec=evil"), "Mail\\nExec=evil");
}

TEST(DesktopEntry, ReadsTheValueOfAKeyInItsGroupOnly) {
  // Covers a comment line, spaces around '=' and the value, a CRLF line end, a commented-out key,
  // and a key that lives only in another group.
  const std::string text =
      "# comment\n[Other]\nHidden=true\n\n[Desktop Entry]\nName = Marquell \nHidden=false\r\n#Hidden=true\n"
      "[Desktop Action x]\nExec=y\n";
  EXPECT_EQ(keyFileValue(text, "Desktop Entry", "Name"), std::optional<std::string>("Marquell"));
  EXPECT_EQ(keyFileValue(text, "Desktop Entry", "Hidden"), std::optional<std::string>("false"));
  EXPECT_EQ(keyFileValue(text, "Other", "Hidden"), std::optional<std::string>("true"));
  EXPECT_FALSE(keyFileValue(text, "Desktop Entry", "Exec"));
  EXPECT_FALSE(keyFileValue(text, "Missing", "Name"));
}

TEST(DesktopEntry, DesktopIdsAreNamesNotPaths) {
  struct Case {
    const char* id;
    bool valid;
  } cases[] = {{"com.marquell.app.desktop", true}, {"org.gnome.Evolution.desktop", true}, {"a_b-c.desktop", true},
               {".desktop", false}, {"../x.desktop", false}, {"a/b.desktop", false}, {".hidden.desktop", false},
               {"x.desktop\n", false}, {"x", false}, {"with space.desktop", false}, {"-x.desktop", false}};
  // Valid ids end in ".desktop" and hold no slash, space or control character, and start with
  // neither a dot nor a dash.
  for (const auto& c : cases) EXPECT_EQ(isValidDesktopId(c.id), c.valid) << c.id;
}

}  // namespace
