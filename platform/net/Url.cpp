/*
 * Parses a URL with libcurl's URL API into its normalised full text, scheme and host. The libcurl
 * handle lives only for one parse, and the deleter frees it on every return path.
 */
#include "platform/net/Url.h"

#include <curl/curl.h>

#include <memory>

namespace net {

namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

std::string part(CURLU* handle, CURLUPart which) {
  char* text = nullptr;
  // A part libcurl cannot give, such as a host the URL does not have, comes back as an empty
  // string instead of failing the parse.
  if (curl_url_get(handle, which, &text, 0) != CURLUE_OK || !text) return {};
  std::string result(text);
  curl_free(text);
  return result;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // curl_url_set reads a C string: an embedded NUL would silently shorten the URL.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  std::string input(text);
  // CURLU_NON_SUPPORT_SCHEME lets through schemes libcurl cannot load itself; without it they
  // would be rejected here.
  if (curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  Url url;
  url.absolute_ = part(handle.get(), CURLUPART_URL);
  url.scheme_ = part(handle.get(), CURLUPART_SCHEME);
  url.host_ = part(handle.get(), CURLUPART_HOST);
  if (url.absolute_.empty() || url.scheme_.empty()) return std::nullopt;
  return url;
}

}  // namespace net
