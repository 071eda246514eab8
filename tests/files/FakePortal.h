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
  // How the portal answers the next requests: a response code and URIs.
  struct Answer {
    guint32 code = 0;
    std::vector<std::string> uris;
    // The user has not answered yet: nothing is sent until respond().
    bool hold = false;
    // The call's reply (the request handle) goes out this late, as from a
    // portal that is still starting.
    unsigned replyAfterMs = 0;
    // Right after the handle, the portal leaves the bus (it crashed).
    bool vanish = false;
  };

  // `wait`: stands in line for the portal's name behind its present owner
  // and takes it when that one leaves.
  explicit FakePortal(const std::string& address, bool wait = false) : service_(address) {
    service_.exportObject("/org/freedesktop/portal/desktop", kChooserXml,
                          [this](const std::string& sender, const std::string&, const std::string& method,
                                 GVariant* params, GDBusMethodInvocation* invocation) {
                            onCall(sender, method, params, invocation);
                          });
    owned_ = service_.ownName("org.freedesktop.portal.Desktop", wait);
  }
  ~FakePortal() { service_.stop(); }

  bool ready() const { return service_.connected() && owned_; }
  void setAnswer(Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
  }
  // The calls, from the moment each arrives (before any reply).
  std::vector<Asked> asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }
  size_t askedCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_.size();
  }
  // The request paths of the calls, in order.
  std::vector<std::string> handles() {
    std::lock_guard<std::mutex> lock(mutex_);
    return handles_;
  }
  // How many calls have had their reply.
  size_t repliedCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return replied_;
  }
  // The request paths whose Close was called, in order.
  std::vector<std::string> closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }
  // Answers the oldest held request; false when none is held.
  bool respond(guint32 code, const std::vector<std::string>& uris) {
    bool answered = false;
    service_.run([&] {
      if (held_.empty()) return;
      auto [sender, handle] = held_.front();
      held_.erase(held_.begin());
      emitResponse(sender, handle, code, uris);
      answered = true;
    });
    return answered;
  }

 private:
  // Service thread.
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

    std::string unique = sender.substr(1);
    for (char& c : unique)
      if (c == '.') c = '_';
    std::string handle = "/org/freedesktop/portal/desktop/request/" + unique + "/" + token;
    g_variant_unref(options);
    // The request exists from the start of the call, so it can be closed
    // before its handle has gone out.
    service_.exportObject(handle, kRequestXml,
                          [this, handle](const std::string&, const std::string&, const std::string&, GVariant*,
                                         GDBusMethodInvocation* inv) {
                            {
                              std::lock_guard<std::mutex> lock(mutex_);
                              closed_.push_back(handle);
                            }
                            g_dbus_method_invocation_return_value(inv, nullptr);
                          });
    Answer answer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      asked_.push_back(asked);
      handles_.push_back(handle);
      answer = answer_;
    }
    auto reply = [this, sender, handle, answer, invocation] {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
      g_dbus_connection_flush_sync(service_.connection(), nullptr, nullptr);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++replied_;
      }
      if (answer.vanish) {
        service_.leave();
      } else if (answer.hold) {
        held_.emplace_back(sender, handle);
      } else {
        emitResponse(sender, handle, answer.code, answer.uris);
      }
    };
    if (answer.replyAfterMs > 0) {
      service_.after(answer.replyAfterMs, reply);
    } else {
      reply();
    }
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
  std::vector<std::string> handles_;
  size_t replied_ = 0;
  std::vector<std::string> closed_;
  std::vector<std::pair<std::string, std::string>> held_;  // service thread: (sender, handle), oldest first
};

}  // namespace filestest
