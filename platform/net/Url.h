#pragma once
// An absolute URL, parsed and normalised by libcurl's URL API. A string the
// parser rejects gives no URL at all.
#include <optional>
#include <string>
#include <string_view>

namespace net {

class Url {
 public:
  // Any scheme with the generic syntax is accepted (whether it can be loaded
  // is the loader's concern); a relative reference, an empty string, spaces or
  // control characters are rejected.
  static std::optional<Url> parse(std::string_view text);

  const std::string& absoluteString() const { return absolute_; }
  const std::string& scheme() const { return scheme_; }  // lower case
  const std::string& host() const { return host_; }      // may be empty

 private:
  std::string absolute_;
  std::string scheme_;
  std::string host_;
};

}  // namespace net
