#pragma once
// A fake desktop file-chooser portal (org.freedesktop.portal.Desktop with
// FileChooser OpenFile and SaveFile, and a Request object per call whose
// Response signal carries the answer) on a private bus, for tests.
#include <gio/gio.h>

#include <mutex>
#include <string>
#include <vector>

#include "files/FakeBusService.h"

namespace filestest {

inline constexpr const char* kChooserXml =
    "<node><interface name='org.freedesktop.portal.FileChooser'>"
    "<method name='OpenFile'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<method name='SaveFile'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "</interface></node>";
inline constexpr const char* kRequestXml =
    "<node><interface name='org.freedesktop.portal.Request'><method name='Close'/></interface></node>";

// What the portal was asked, in a form a test can compare.
struct Asked {
  std::string method, title;
  bool multiple = false;
  std::string currentName, currentFolder;
  std::vector<std::string> mimeTypes;
};

class FakePortal {
 public:
  // The answer to the next requests: a response code and URIs; `hold`
  // answers nothing until respond() is called.
  struct Answer {
    guint32 code = 0;
    std::vector<std::string> uris;
    bool hold = false;
  };

  explicit FakePortal(const std::string& address) : service_(address) {
    service_.exportObject("/org/freedesktop/portal/desktop", kChooserXml,
                          [this](const std::string& sender, const std::string&, const std::string& method,
                                 GVariant* params, GDBusMethodInvocation* invocation) {
                            onCall(sender, method, params, invocation);
                          });
    owned_ = service_.ownName("org.freedesktop.portal.Desktop");
  }

  bool ready() const { return service_.connected() && owned_; }
  void setAnswer(Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
  }
  std::vector<Asked> asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }
  std::vector<std::string> closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }
  size_t askedCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_.size();
  }
  // Answers the held request.
  void respond(guint32 code, const std::vector<std::string>& uris) {
    service_.run([&] { emitResponse(held_.first, held_.second, code, uris); });
  }

 private:
  void onCall(const std::string& sender, const std::string& method, GVariant* params,
              GDBusMethodInvocation* invocation) {
    const gchar *parent = nullptr, *title = nullptr;
    GVariant* options = nullptr;
    g_variant_get(params, "(&s&s@a{sv})", &parent, &title, &options);
    Asked asked;
    asked.method = method;
    asked.title = title;
    const gchar* token = "t";
    g_variant_lookup(options, "handle_token", "&s", &token);
    gboolean multiple = FALSE;
    if (g_variant_lookup(options, "multiple", "b", &multiple)) asked.multiple = multiple;
    const gchar* name = nullptr;
    if (g_variant_lookup(options, "current_name", "&s", &name)) asked.currentName = name;
    const gchar* folder = nullptr;
    if (g_variant_lookup(options, "current_folder", "^&ay", &folder)) asked.currentFolder = folder;
    if (GVariant* filters = g_variant_lookup_value(options, "filters", G_VARIANT_TYPE("a(sa(us))"))) {
      GVariantIter* outer = nullptr;
      const gchar* label = nullptr;
      GVariantIter* patterns = nullptr;
      g_variant_get(filters, "a(sa(us))", &outer);
      while (g_variant_iter_next(outer, "(&sa(us))", &label, &patterns)) {
        guint32 kind = 0;
        const gchar* pattern = nullptr;
        while (g_variant_iter_next(patterns, "(u&s)", &kind, &pattern)) asked.mimeTypes.push_back(pattern);
        g_variant_iter_free(patterns);
      }
      g_variant_iter_free(outer);
      g_variant_unref(filters);
    }
    g_variant_unref(options);

    std::string unique = sender.substr(1);
    for (char& c : unique)
      if (c == '.') c = '_';
    std::string handle = "/org/freedesktop/portal/desktop/request/" + unique + "/" + token;
    service_.exportObject(handle, kRequestXml,
                          [this, handle](const std::string&, const std::string&, const std::string&, GVariant*,
                                         GDBusMethodInvocation* inv) {
                            {
                              std::lock_guard<std::mutex> lock(mutex_);
                              closed_.push_back(handle);
                            }
                            g_dbus_method_invocation_return_value(inv, nullptr);
                          });
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
    Answer answer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      asked_.push_back(asked);
      answer = answer_;
    }
    if (answer.hold) {
      held_ = {sender, handle};
      return;
    }
    emitResponse(sender, handle, answer.code, answer.uris);
  }

  void emitResponse(const std::string& sender, const std::string& handle, guint32 code,
                    const std::vector<std::string>& uris) {
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (code == 0) {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE_STRING_ARRAY);
      for (const auto& u : uris) g_variant_builder_add(&list, "s", u.c_str());
      g_variant_builder_add(&results, "{sv}", "uris", g_variant_builder_end(&list));
    }
    g_dbus_connection_emit_signal(service_.connection(), sender.c_str(), handle.c_str(),
                                  "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", code, &results), nullptr);
    g_dbus_connection_flush_sync(service_.connection(), nullptr, nullptr);
  }

  filestest::FakeBusService service_;
  bool owned_ = false;
  std::mutex mutex_;
  Answer answer_;
  std::vector<Asked> asked_;
  std::vector<std::string> closed_;
  std::pair<std::string, std::string> held_;  // service thread
};

}  // namespace filestest
