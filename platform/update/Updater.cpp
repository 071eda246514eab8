/*
 * Runs one update session at a time on the main thread. It loads the https feed and picks the
 * newest build above the running one, then asks the user driver. It downloads the archive into a
 * private staging folder beside the application folder, verifies and extracts it on a serial work
 * queue, and swaps the new folder in with one atomic exchange before asking the application to
 * terminate for a relaunch. Transfer delegates and the work queue report back through onMain,
 * tagged with the session number. Each main-thread handler drops a result whose session or state
 * no longer matches, so bumping `session_` discards all work still in flight. `state_` runs Idle,
 * Checking, ChoicePending, Downloading, Extracting, ReadyToInstall, Installing; fail and dismiss
 * return it to Idle.
 */
#include "platform/update/Updater.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>

#include "platform/foundation/SystemLog.h"
#include "platform/net/Url.h"
#include "platform/ui/Application.h"
#include "platform/update/ArchiveExtractor.h"
#include "platform/update/ArchiveSignature.h"
#include "platform/update/Relaunch.h"

namespace update {

namespace {

// Every error this file reports carries the updater's domain, a code and the human-readable text.
foundation::Error updaterError(long code, std::string description) {
  return foundation::Error{kUpdaterErrorDomain, code, std::move(description)};
}

// An address counts only when it parses, its scheme is exactly "https" and its host is not empty.
bool isHttps(const std::string& address) {
  auto url = net::Url::parse(address);
  return url && url->scheme() == "https" && !url->host().empty();
}

// Trailing slashes are skipped first, so "/a/b/" gives "/a"; "/a" gives "/", and a path with no
// slash, or only slashes, gives ".".
std::string parentFolder(const std::string& path) {
  size_t slash = path.find_last_not_of('/');
  slash = slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Trailing slashes are ignored: for "/a/b/", end is 3 and slash is 2, giving a substring of length
// 1, "b". An empty or all-slash path gives "".
std::string baseName(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "";
  size_t slash = path.rfind('/', end);
  return path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1) + 1);
}

// The header name is matched case-insensitively. The value must be only digits that fit in 64
// bits; otherwise that header is skipped, and no usable header gives nothing.
std::optional<uint64_t> contentLength(const net::HttpUrlResponse& response) {
  for (const auto& [name, value] : response.headerFields) {
    if (name.size() != 14 || strncasecmp(name.c_str(), "Content-Length", 14) != 0) continue;
    uint64_t length = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc() && end == value.data() + value.size()) return length;
  }
  return std::nullopt;
}

// lstat is used so that a symbolic link to a regular file does not count.
bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The feed is not signed, so its version alone says nothing: the archive,
// which is, must hold the very build the feed announced. That build was
// chosen for being above the running one, so the archive's is too.
std::optional<std::string> buildVersionProblem(const std::string& built, const std::string& announced) {
  // A version that fails to parse on either side is reported as a mismatch, the same as two
  // different builds.
  auto builtParts = parseBuildVersion(built);
  auto announcedParts = parseBuildVersion(announced);
  if (!builtParts || !announcedParts || compareBuildVersions(*builtParts, *announcedParts) != 0)
    return "the update holds build \"" + built + "\", not build " + announced + " that its feed announced";
  return std::nullopt;
}

// Whether the install's exchange of the two folders can work: both on one
// mount of one file system, and that file system able to exchange folders.
std::optional<std::string> exchangeProblem(const std::string& applicationFolder, const std::string& staging) {
  // Only the type and the mount ID are asked for; the device numbers come back regardless.
  struct statx app {}, stage {};
  // The exchange acts on the application folder's own entry, a link included.
  if (::statx(AT_FDCWD, applicationFolder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MNT_ID, &app) != 0)
    return "the application folder " + applicationFolder + " cannot be read: " + std::strerror(errno);
  if (::statx(AT_FDCWD, staging.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MNT_ID, &stage) != 0)
    return std::string("the staging folder cannot be read: ") + std::strerror(errno);
  // A rename or exchange cannot cross file systems, so both entries must share one device.
  if (app.stx_dev_major != stage.stx_dev_major || app.stx_dev_minor != stage.stx_dev_minor)
    return "the application folder " + applicationFolder + " is on another file system than its staging folder";
  // A bind mount keeps the device of its source; only the mount tells it apart.
  if ((app.stx_mask & stage.stx_mask & STATX_MNT_ID) && app.stx_mnt_id != stage.stx_mnt_id)
    return "the application folder " + applicationFolder + " is a mount point";
  // Two empty trial folders are exchanged inside the staging folder, which shares the application
  // folder's file system. This proves RENAME_EXCHANGE works there before the real install depends
  // on it.
  const std::string first = staging + "/exchange-trial-1", second = staging + "/exchange-trial-2";
  if (::mkdir(first.c_str(), 0700) != 0 || ::mkdir(second.c_str(), 0700) != 0) {
    // errno is saved before the cleanup rmdir can overwrite it; rmdir of the first folder also
    // covers the case where only the second mkdir failed.
    std::string why = std::strerror(errno);
    ::rmdir(first.c_str());
    return "the staging folder cannot be used: " + why;
  }
  int exchanged = ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE);
  // The reason is captured before the two rmdir calls, which may change errno.
  std::string why = exchanged == 0 ? "" : std::strerror(errno);
  ::rmdir(first.c_str());
  ::rmdir(second.c_str());
  if (exchanged != 0) return "the file system cannot exchange folders in one step: " + why;
  return std::nullopt;
}

// A stale result handed to the main queue finds its updater gone or its
// session over, and is dropped.
void onMain(std::weak_ptr<Updater> weak, std::function<void(Updater&)> step) {
  // The weak pointer is locked only on the main queue, so a step never runs after the updater is
  // destroyed; each step checks the session itself.
  dispatch::mainQueue()->async([weak = std::move(weak), step = std::move(step)] {
    if (auto updater = weak.lock()) step(*updater);
  });
}

}  // namespace

// ---- transfers ----

// The feed: https only, at most 1 MiB. Its own serial delegate queue.
class Updater::FeedLoader : public net::UrlSessionDataDelegate {
 public:
  // Each loader is bound to the session it was started for, and every result it posts names that
  // session.
  FeedLoader(std::weak_ptr<Updater> updater, uint64_t session) : updater_(std::move(updater)), session_(session) {}

  void didReceiveResponse(const net::UrlSessionPtr&, const net::UrlSessionDataTaskPtr&,
                          const net::HttpUrlResponse& response,
                          const std::function<void(net::UrlSessionResponseDisposition)>& completion) override {
    // response.url is the final address after any redirects, so this catches a redirect away from
    // https.
    if (!isHttps(response.url)) {
      refuse(kUpdaterErrorInsecureAddress, "the update feed was redirected to an address that is not https");
    } else if (response.statusCode != 200) {
      refuse(kUpdaterErrorFeedFailed, "the update feed answered HTTP " + std::to_string(response.statusCode));
    } else if (contentLength(response).value_or(0) > kMaxAppcastBytes) {
      refuse(kUpdaterErrorFeedFailed, "the update feed is larger than 1 MiB");
    }
    // Cancel is chosen only when some refusal was recorded, including one from an earlier check.
    completion(refusal_ ? net::UrlSessionResponseDisposition::Cancel : net::UrlSessionResponseDisposition::Allow);
  }

  void didReceiveData(const net::UrlSessionPtr&, const net::UrlSessionDataTaskPtr& task,
                      const foundation::Bytes& data) override {
    if (refusal_) return;
    // The check comes before appending, so body_ never exceeds the limit: a chunk that would cross
    // it is dropped whole.
    if (body_.size() + data.size() > kMaxAppcastBytes) {
      refuse(kUpdaterErrorFeedFailed, "the update feed is larger than 1 MiB");
      // The cancellation completes with refusal_ set, and didCompleteWithError reports the refusal
      // rather than the cancellation.
      task->cancel();
      return;
    }
    body_.append(data.begin(), data.end());
  }

  void didCompleteWithError(const net::UrlSessionPtr&, const net::UrlSessionDataTaskPtr&,
                            const std::optional<foundation::Error>& error) override {
    // The session is copied by value because the closures run later on the main queue, when this
    // delegate may already be gone.
    uint64_t session = session_;
    if (refusal_) {
      long code = refusal_->first;
      std::string text = refusal_->second;
      onMain(updater_, [session, code, text](Updater& u) { u.fail(session, code, text); });
    } else if (error && error->code == net::kUrlErrorUnsupportedURL) {
      // The address itself is https: only a redirect can lead elsewhere.
      onMain(updater_, [session](Updater& u) {
        u.fail(session, kUpdaterErrorInsecureAddress, "the update feed was redirected to an address that is not https");
      });
    } else if (error) {
      std::string text = "the update feed could not be loaded: " + error->localizedDescription();
      onMain(updater_, [session, text](Updater& u) { u.fail(session, kUpdaterErrorFeedFailed, text); });
    } else {
      // The body is moved into the closure, since the delegate has no further use for it.
      onMain(updater_, [session, body = std::move(body_)](Updater& u) { u.feedLoaded(session, body); });
    }
  }

 private:
  // Only the first refusal is kept, so a later one cannot hide the original cause.
  void refuse(long code, std::string text) {
    if (!refusal_) refusal_.emplace(code, std::move(text));
  }

  const std::weak_ptr<Updater> updater_;
  const uint64_t session_;
  // Delegate queue.
  std::string body_;
  std::optional<std::pair<long, std::string>> refusal_;
};

// The archive, written to the staging folder as it arrives. Its own serial
// delegate queue owns the file and the counts.
class Updater::ArchiveDownloader : public net::UrlSessionDataDelegate {
 public:
  // The delegate owns `fd`. cap_ is the feed's declared length when it gives one, else
  // kMaxUndeclaredDownloadBytes, so no download may exceed what its feed announced.
  ArchiveDownloader(std::weak_ptr<Updater> updater, uint64_t session, int fd, uint64_t declaredLength)
      : updater_(std::move(updater)), session_(session), fd_(fd), declaredLength_(declaredLength),
        cap_(declaredLength ? declaredLength : kMaxUndeclaredDownloadBytes) {}
  // Closes the file only if didCompleteWithError never ran, because that method sets fd_ to -1.
  ~ArchiveDownloader() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void didReceiveResponse(const net::UrlSessionPtr&, const net::UrlSessionDataTaskPtr&,
                          const net::HttpUrlResponse& response,
                          const std::function<void(net::UrlSessionResponseDisposition)>& completion) override {
    if (!isHttps(response.url)) {
      refuse(kUpdaterErrorInsecureAddress, "the update download was redirected to an address that is not https");
    } else if (response.statusCode != 200) {
      refuse(kUpdaterErrorDownloadFailed, "the update download answered HTTP " + std::to_string(response.statusCode));
    }
    if (refusal_) {
      completion(net::UrlSessionResponseDisposition::Cancel);
      return;
    }
    // The response's Content-Length is preferred over the feed's length for progress only; cap_
    // still limits the bytes. Zero means unknown, and then nothing is reported.
    uint64_t expected = contentLength(response).value_or(declaredLength_);
    if (expected > 0) {
      uint64_t session = session_;
      onMain(updater_, [session, expected](Updater& u) { u.downloadLengthKnown(session, expected); });
    }
    completion(net::UrlSessionResponseDisposition::Allow);
  }

  void didReceiveData(const net::UrlSessionPtr&, const net::UrlSessionDataTaskPtr& task,
                      const foundation::Bytes& data) override {
    if (refusal_) return;
    // The cap is checked before writing, so the file never holds more than cap_ bytes.
    if (received_ + data.size() > cap_) {
      refuse(kUpdaterErrorDownloadTooLarge, "the update download is larger than its feed declared");
      task->cancel();
      return;
    }
    size_t written = 0;
    // Loops over short writes and retries on EINTR; a write of zero bytes is treated as a failure.
    while (written < data.size()) {
      ssize_t n = ::write(fd_, data.data() + written, data.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        refuse(kUpdaterErrorDownloadFailed, std::string("the update cannot be saved: ") + std::strerror(errno));
        task->cancel();
        return;
      }
      written += static_cast<size_t>(n);
    }
    // Progress is counted only after the whole chunk is on file.
    received_ += data.size();
    uint64_t session = session_, length = data.size();
    onMain(updater_, [session, length](Updater& u) { u.downloadDataReceived(session, length); });
  }

  void didCompleteWithError(const net::UrlSessionPtr&, const net::UrlSessionDataTaskPtr&,
                            const std::optional<foundation::Error>& error) override {
    uint64_t session = session_;
    // fsync runs only on a clean finish, so the archive is on disk before it is verified; the file
    // is closed on every path and fd_ cleared.
    if (!refusal_ && !error && ::fsync(fd_) != 0)
      refuse(kUpdaterErrorDownloadFailed, std::string("the update cannot be saved: ") + std::strerror(errno));
    ::close(fd_);
    fd_ = -1;
    if (refusal_) {
      long code = refusal_->first;
      std::string text = refusal_->second;
      onMain(updater_, [session, code, text](Updater& u) { u.fail(session, code, text); });
    } else if (error) {
      // A cancellation with no refusal recorded comes from endSession's invalidateAndCancel, so
      // the session is already over and nothing is posted.
      if (error->code == net::kUrlErrorCancelled) return;  // the session ended it
      if (error->code == net::kUrlErrorUnsupportedURL) {  // a redirect away from https
        onMain(updater_, [session](Updater& u) {
          u.fail(session, kUpdaterErrorInsecureAddress,
                 "the update download was redirected to an address that is not https");
        });
        return;
      }
      std::string text = "the update could not be downloaded: " + error->localizedDescription();
      onMain(updater_, [session, text](Updater& u) { u.fail(session, kUpdaterErrorDownloadFailed, text); });
    } else {
      onMain(updater_, [session](Updater& u) { u.downloadFinished(session); });
    }
  }

 private:
  void refuse(long code, std::string text) {
    if (!refusal_) refusal_.emplace(code, std::move(text));
  }

  const std::weak_ptr<Updater> updater_;
  const uint64_t session_;
  // Delegate queue.
  int fd_;
  const uint64_t declaredLength_;
  const uint64_t cap_;
  uint64_t received_ = 0;
  std::optional<std::pair<long, std::string>> refusal_;
};

// ---- replies ----

// A reply that the driver drops without answering counts as a dismissal, so
// a session never waits for an answer that cannot come.
template <typename Answer>
std::function<void(Answer)> Updater::makeReply(std::function<void(Answer)> onAnswer) {
  // The shared state lives as long as any copy of the returned function. When the last copy is
  // destroyed without an answer, its destructor posts dismiss for the session the reply was made
  // in, and dismiss drops that if the session has since moved on.
  struct ReplyState {
    std::weak_ptr<Updater> updater;
    uint64_t session = 0;
    bool answered = false;
    ~ReplyState() {
      if (answered) return;
      uint64_t number = session;
      onMain(updater, [number](Updater& u) { u.dismiss(number); });
    }
  };
  auto state = std::make_shared<ReplyState>();
  state->updater = weak_from_this();
  state->session = session_;
  // answered is set before onAnswer runs, so a second or reentrant call is ignored.
  return [state, onAnswer = std::move(onAnswer)](Answer answer) {
    if (state->answered) return;
    state->answered = true;
    onAnswer(answer);
  };
}

// ---- the updater ----

std::shared_ptr<Updater> Updater::create(const foundation::Bundle& hostBundle,
                                         const foundation::Bundle& applicationBundle,
                                         std::shared_ptr<UserDriver> userDriver) {
  // The updater must be owned by a shared_ptr, because every callback holds weak_from_this(),
  // which would otherwise be empty.
  return std::make_shared<Updater>(hostBundle, applicationBundle, std::move(userDriver));
}

Updater::Updater(const foundation::Bundle& hostBundle, const foundation::Bundle& applicationBundle,
                 std::shared_ptr<UserDriver> userDriver)
    : applicationFolder_(applicationBundle.bundlePath()),
      applicationInfo_(hostBundle.infoDictionary()),
      driver_(std::move(userDriver)),
      workQueue_(dispatch::createSerialQueue("com.marquell.update")) {}

Updater::~Updater() {
  // Unlike endSession, the staging folder is removed here at once rather than queued.
  if (transfer_) transfer_->invalidateAndCancel();
  if (!staging_.empty()) removeTree(staging_);
}

std::string Updater::stagingPrefix(const std::string& applicationFolder) {
  // For "/opt/App" this gives "/opt/.App.update-": a hidden name beside the application, to which
  // mkdtemp adds six characters.
  return parentFolder(applicationFolder) + "/." + baseName(applicationFolder) + ".update-";
}

// Nothing is stored unless all three checks pass, and checkForUpdates does nothing until this has
// succeeded.
bool Updater::startUpdater(foundation::Error* error) {
  auto refuse = [&](std::string why) {
    if (error) *error = updaterError(kUpdaterErrorNotConfigured, std::move(why));
    return false;
  };
  std::string feed = applicationInfo_[kFeedUrlKey].asString();
  if (!isHttps(feed)) return refuse("the update feed address \"" + feed + "\" is not an https address");
  auto key = decodeEd25519PublicKey(applicationInfo_[kPublicEdKeyKey].asString());
  if (!key) return refuse("the update-signing public key is not the base64 of 32 bytes");
  if (applicationFolder_.empty()) return refuse("the application folder is unknown");
  feedUrl_ = std::move(feed);
  publicKey_ = std::move(*key);
  started_ = true;
  return true;
}

void Updater::checkForUpdates() {
  // A check requested while one is running or awaiting the user's choice is ignored without an
  // answer.
  if (!started_ || state_ == State::Checking || state_ == State::ChoicePending) return;
  if (state_ != State::Idle) {
    // Only answered, so that the caller's check settles; the update in
    // progress is the newest one there is.
    driver_->updateNotFound(updaterError(kUpdaterErrorNoUpdate, "an update is already being installed"), [] {});
    return;
  }
  // Staging folders left by earlier runs are swept once per updater, on its first check, before
  // any new folder is made.
  if (!leftStagingRemoved_) {
    leftStagingRemoved_ = true;
    removeLeftStagingFolders();
  }
  // The new number makes results tagged with any earlier session stale.
  ++session_;
  state_ = State::Checking;
  uint64_t session = session_;
  std::weak_ptr<Updater> weak = weak_from_this();
  driver_->checkStarted([weak, session] {
    onMain(weak, [session](Updater& u) { u.dismiss(session); });
  });
  // feedUrl_ passed isHttps in startUpdater, which requires a successful parse, so `url` holds a
  // value.
  auto url = net::Url::parse(feedUrl_);
  net::UrlRequest request(*url);
  request.cachePolicy = net::UrlRequestCachePolicy::ReloadIgnoringLocalCacheData;
  // A redirect to a non-https address then ends with kUrlErrorUnsupportedURL, which the loader
  // reports as an insecure address.
  request.redirectsToHttpsOnly = true;
  transfer_ = net::UrlSession::sessionWithConfiguration(net::UrlSessionConfiguration::defaultSessionConfiguration(),
                                                        std::make_shared<FeedLoader>(weak, session));
  transfer_->dataTaskWithRequest(request)->resume();
}

void Updater::feedLoaded(uint64_t session, const std::string& body) {
  if (session != session_ || state_ != State::Checking) return;
  // Dropping the session object ends the finished transfer.
  transfer_.reset();
  std::string parseError;
  auto items = parseAppcast(body, &parseError);
  if (!items) return fail(session, kUpdaterErrorFeedFailed, "the update feed cannot be read: " + parseError);
  auto running = parseBuildVersion(applicationInfo_["CFBundleVersion"].asString());
  if (!running) return fail(session, kUpdaterErrorFeedFailed, "the application's build version cannot be read");
  // When no item is newer, the session ends quietly as Idle and the driver hears "up to date"
  // instead of an error.
  auto newest = newestItemAbove(*items, *running);
  if (!newest) {
    state_ = State::Idle;
    driver_->updateNotFound(updaterError(kUpdaterErrorNoUpdate, "You're up to date."), [] {});
    return;
  }
  // The enclosure is checked here, before it is stored, because startDownload dereferences its
  // parse unchecked.
  if (!isHttps(newest->enclosureUrl))
    return fail(session, kUpdaterErrorInsecureAddress, "the update's download address is not an https address");
  item_ = std::move(*newest);
  state_ = State::ChoicePending;
  std::weak_ptr<Updater> weak = weak_from_this();
  // Built with makeReply, so a driver that drops this reply unanswered dismisses the session.
  driver_->updateFound(*item_, UpdateState{}, makeReply<UpdateChoice>([weak, session](UpdateChoice choice) {
    if (auto u = weak.lock()) u->updateChosen(session, choice);
  }));
}

void Updater::updateChosen(uint64_t session, UpdateChoice choice) {
  if (session != session_ || state_ != State::ChoicePending) return;
  // Any choice other than Install ends the session as a dismissal.
  if (choice != UpdateChoice::Install) return dismiss(session);
  startDownload();
}

void Updater::startDownload() {
  uint64_t session = session_;
  // Staging beside the application folder keeps the two on one file system in the usual case;
  // exchangeProblem confirms it later.
  std::string folder = stagingPrefix(applicationFolder_) + "XXXXXX";
  // mkdtemp makes it 0700: nobody else may swap files in before the install.
  if (!::mkdtemp(folder.data()))
    return fail(session, kUpdaterErrorDownloadFailed,
                std::string("the staging folder cannot be made: ") + std::strerror(errno));
  // staging_ is set before the open, so a failure below lets endSession remove the folder.
  staging_ = folder;
  // O_EXCL with O_NOFOLLOW means the archive is always a new file, never an existing entry or a
  // link.
  int fd = ::open((staging_ + "/archive").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return fail(session, kUpdaterErrorDownloadFailed,
                std::string("the update cannot be saved: ") + std::strerror(errno));
  state_ = State::Downloading;
  std::weak_ptr<Updater> weak = weak_from_this();
  driver_->downloadStarted([weak, session] {
    onMain(weak, [session](Updater& u) { u.dismiss(session); });
  });
  // No downloader owns `fd` yet at this point, so it is closed here.
  if (session != session_ || state_ != State::Downloading) {  // the driver cancelled at once
    ::close(fd);
    return;
  }
  // enclosureUrl passed isHttps in feedLoaded, so this parse succeeds.
  net::UrlRequest request(*net::Url::parse(item_->enclosureUrl));
  request.cachePolicy = net::UrlRequestCachePolicy::ReloadIgnoringLocalCacheData;
  request.redirectsToHttpsOnly = true;
  transfer_ = net::UrlSession::sessionWithConfiguration(
      net::UrlSessionConfiguration::defaultSessionConfiguration(),
      std::make_shared<ArchiveDownloader>(weak, session, fd, item_->enclosureLength));
  transfer_->dataTaskWithRequest(request)->resume();
}

void Updater::downloadLengthKnown(uint64_t session, uint64_t length) {
  if (session == session_ && state_ == State::Downloading) driver_->downloadLengthKnown(length);
}

void Updater::downloadDataReceived(uint64_t session, uint64_t length) {
  if (session == session_ && state_ == State::Downloading) driver_->downloadDataReceived(length);
}

void Updater::downloadFinished(uint64_t session) {
  if (session != session_ || state_ != State::Downloading) return;
  transfer_.reset();
  state_ = State::Extracting;
  verifyAndExtract();
}

// Everything the worker needs is copied into the closure, so the work queue never touches Updater
// members. Each outcome is posted back with the session.
void Updater::verifyAndExtract() {
  std::weak_ptr<Updater> weak = weak_from_this();
  uint64_t session = session_;
  // The same cap the downloader used, so a file that grew past it on disk is refused.
  uint64_t cap = item_->enclosureLength ? item_->enclosureLength : kMaxUndeclaredDownloadBytes;
  std::string staging = staging_;
  std::string archive = staging_ + "/archive";
  std::string destination = staging_ + "/app";
  std::string announced = item_->versionString.value_or("");
  workQueue_->async([weak, session, cap, staging, archive, destination, announced,
                     applicationFolder = applicationFolder_, key = publicKey_,
                     signature = item_->edSignature.value_or("")] {
    auto failed = [&](long code, std::string text) {
      onMain(weak, [session, code, text = std::move(text)](Updater& u) { u.fail(session, code, text); });
    };
    std::string error;
    // The signature is checked first: nothing of an unverified archive is extracted or read
    // further.
    if (!verifyArchiveSignature(archive, key, signature, cap, &error)) return failed(kUpdaterErrorSignature, error);
    onMain(weak, [session](Updater& u) { u.extractionStarted(session); });
    // mkdir fails if "app" already exists, so extraction always starts in an empty folder inside
    // the 0700 staging folder.
    if (::mkdir(destination.c_str(), 0755) != 0)
      return failed(kUpdaterErrorExtraction, std::string("the staging folder cannot be used: ") + std::strerror(errno));
    auto progress = [weak, session](double fraction) {
      onMain(weak, [session, fraction](Updater& u) { u.extractionProgress(session, fraction); });
    };
    if (!extractArchive(archive, destination, progress, &error)) return failed(kUpdaterErrorExtraction, error);
    // Complete means it would start: its Info.json reads and its bundle is there.
    foundation::Bundle extracted;
    if (!extracted.load(destination) || !isRegularFile(destination + "/Resources/main.jsbundle"))
      return failed(kUpdaterErrorIncompleteUpdate, "the update lacks Info.json or Resources/main.jsbundle");
    if (auto problem = buildVersionProblem(extracted.infoDictionary()["CFBundleVersion"].asString(), announced))
      return failed(kUpdaterErrorWrongBuild, *problem);
    ::unlink(archive.c_str());
    // The exchange is probed here, so reaching ReadyToInstall implies install's rename can work.
    if (auto problem = exchangeProblem(applicationFolder, staging))
      return failed(kUpdaterErrorInstallFailed, "the update cannot be installed: " + *problem);
    onMain(weak, [session](Updater& u) { u.extractionFinished(session); });
  });
}

void Updater::extractionStarted(uint64_t session) {
  if (session == session_ && state_ == State::Extracting) driver_->extractionStarted();
}

void Updater::extractionProgress(uint64_t session, double fraction) {
  if (session == session_ && state_ == State::Extracting) driver_->extractionProgress(fraction);
}

void Updater::extractionFinished(uint64_t session) {
  if (session != session_ || state_ != State::Extracting) return;
  state_ = State::ReadyToInstall;
  std::weak_ptr<Updater> weak = weak_from_this();
  driver_->readyToInstall(makeReply<UpdateChoice>([weak, session](UpdateChoice choice) {
    if (auto u = weak.lock()) u->installChosen(session, choice);
  }));
}

void Updater::installChosen(uint64_t session, UpdateChoice choice) {
  if (session != session_ || state_ != State::ReadyToInstall) return;
  if (choice != UpdateChoice::Install) return dismiss(session);
  install();
}

void Updater::install() {
  uint64_t session = session_;
  state_ = State::Installing;
  std::weak_ptr<Updater> weak = weak_from_this();
  // The handler requests termination only while installing with a relaunch recorded, so it has no
  // effect before the exchange succeeds.
  driver_->installerStarted(false, [weak] {
    onMain(weak, [](Updater& u) {
      if (u.state_ == State::Installing && pendingRelaunch()) u.requestTermination();
    });
  });
  if (session != session_ || state_ != State::Installing) return;
  std::string fresh = staging_ + "/app";
  // One step: at every moment the application folder is either the old
  // copy or the new one, never a mix or nothing.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, applicationFolder_.c_str(), RENAME_EXCHANGE) != 0) {
    // errno is saved before systemLog, which may change it.
    std::string why = std::strerror(errno);
    foundation::systemLog("[MarquellUpdater] install failed: cannot exchange " + applicationFolder_ + ": " + why);
    return fail(session, kUpdaterErrorInstallFailed, "the update cannot be installed: " + why);
  }
  // The old copy now sits where the new one was staged.
  if (!removeTree(staging_)) foundation::systemLog("[MarquellUpdater] the old copy in " + staging_ + " stayed");
  // Cleared so that neither endSession nor the destructor tries to remove it again.
  staging_.clear();
  // The relaunch is recorded before termination, because the process entry reads it once the
  // application loop ends.
  setPendingRelaunch(applicationFolder_);
  requestTermination();
}

void Updater::requestTermination() { ui::Application::shared().terminate(); }

void Updater::endSession() {
  // The session is bumped first, so every result still in flight is dropped by its handler.
  ++session_;
  state_ = State::Idle;
  item_.reset();
  if (transfer_) {
    transfer_->invalidateAndCancel();
    transfer_.reset();
  }
  if (!staging_.empty()) {
    // The work queue may still be extracting into it; remove it after that.
    std::string folder = std::move(staging_);
    staging_.clear();
    workQueue_->async([folder] { removeTree(folder); });
  }
}

void Updater::fail(uint64_t session, long code, const std::string& description) {
  // A failure from an ended session is ignored; endSession runs before the driver hears, so the
  // updater is already Idle when the error arrives.
  if (session != session_ || state_ == State::Idle) return;
  endSession();
  driver_->updaterError(updaterError(code, description), [] {});
}

void Updater::dismiss(uint64_t session) {
  // Installing is not interrupted, since the folder exchange may already be done.
  if (session != session_ || state_ == State::Idle || state_ == State::Installing) return;
  endSession();
  driver_->installationDismissed();
}

void Updater::removeLeftStagingFolders() {
  std::string prefix = stagingPrefix(applicationFolder_);
  std::string folder = parentFolder(applicationFolder_);
  // For "/opt/App", this strips "/opt/" and leaves ".App.update-" to match names in the folder.
  std::string namePrefix = prefix.substr(folder.size() + 1);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> left;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, namePrefix.c_str(), namePrefix.size()) == 0)
      left.push_back(folder + "/" + entry->d_name);
  }
  ::closedir(dir);
  for (const auto& path : left) {
    struct stat st;
    // lstat keeps a link with a matching name from being followed, and only folders owned by this
    // user are removed.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) removeTree(path);
  }
}

}  // namespace update
