#pragma once
// The update framework: reads the appcast named by the application's
// "SUFeedURL", offers the newest build above the running one to its user
// driver, downloads the archive next to the application folder, verifies its
// Ed25519 signature against "SUPublicEDKey" before extracting it, and on the
// driver's word swaps the new folder in with one atomic exchange and asks the
// application to terminate, after which the process entry relaunches it
// (platform/update/Relaunch.h).
//
// Threads: made, started, asked and answered on the main thread; every
// user-driver call arrives there. The feed and the archive load on URL
// sessions whose delegate queues only count, write the download file and
// hand results to the main queue; verification and extraction run on one
// serial work queue and hand their results back the same way. The session
// fields below are main-thread only and carry no lock; a result that arrives
// for a session already ended (its number is stale) is dropped.
//
// Safety: feed and archive come over https only (redirects are followed to
// https addresses only, so no plain request is ever sent); an item not above
// the running build is never offered; the archive may not grow past the
// length the feed declared (1 GiB when it declared none); nothing is
// extracted before the signature matched; extraction is confined to the
// staging folder and bounded in size and entries (ArchiveExtractor.h); the
// extracted bundle must carry the build version the feed announced, above the
// running one; ready to install is reported only once the folder exchange is
// known to work (one mount of a file system that exchanges folders); and
// nothing is resumed from an earlier run: staging folders left behind are
// deleted at the first check.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Error.h"
#include "platform/net/UrlSession.h"
#include "platform/update/UserDriver.h"

namespace update {

inline constexpr const char* kUpdaterErrorDomain = "MQUpdaterErrorDomain";
enum UpdaterErrorCode : long {
  kUpdaterErrorNotConfigured = 1,
  kUpdaterErrorFeedFailed = 2,
  kUpdaterErrorInsecureAddress = 3,
  kUpdaterErrorNoUpdate = 4,
  kUpdaterErrorDownloadFailed = 5,
  kUpdaterErrorDownloadTooLarge = 6,
  kUpdaterErrorSignature = 7,
  kUpdaterErrorExtraction = 8,
  kUpdaterErrorIncompleteUpdate = 9,
  kUpdaterErrorInstallFailed = 10,
  kUpdaterErrorWrongBuild = 11,
};

inline constexpr const char* kFeedUrlKey = "SUFeedURL";
inline constexpr const char* kPublicEdKeyKey = "SUPublicEDKey";
// The cap on a download whose feed item declared no length.
inline constexpr uint64_t kMaxUndeclaredDownloadBytes = 1ull << 30;

class Updater : public std::enable_shared_from_this<Updater> {
 public:
  // `applicationBundle` is the folder that an install replaces; both bundles
  // are read now. Main thread.
  static std::shared_ptr<Updater> create(const foundation::Bundle& hostBundle,
                                         const foundation::Bundle& applicationBundle,
                                         std::shared_ptr<UserDriver> userDriver);
  ~Updater();

  // Checks and downloads happen only when asked; these settings are kept
  // for the caller's record and start nothing.
  void setAutomaticallyChecksForUpdates(bool value) { automaticallyChecks_ = value; }
  void setAutomaticallyDownloadsUpdates(bool value) { automaticallyDownloads_ = value; }
  bool automaticallyChecksForUpdates() const { return automaticallyChecks_; }
  bool automaticallyDownloadsUpdates() const { return automaticallyDownloads_; }

  // Fails (with `error`) when the feed address is not https or the public
  // key is not the base64 of 32 bytes. Main thread.
  bool startUpdater(foundation::Error* error);
  // Starts an update session; ends in exactly one of update found, update
  // not found or updater error. Does nothing before a successful start, or
  // while a check or a choice is pending. While an install runs (download to
  // relaunch) it answers update not found at once and the install goes on.
  // Main thread.
  void checkForUpdates();
  bool sessionInProgress() const { return state_ != State::Idle; }

  // The staging folders sit beside the application folder under this prefix.
  static std::string stagingPrefix(const std::string& applicationFolder);

  // Internal: use create().
  Updater(const foundation::Bundle& hostBundle, const foundation::Bundle& applicationBundle,
          std::shared_ptr<UserDriver> userDriver);

 private:
  enum class State { Idle, Checking, ChoicePending, Downloading, Extracting, ReadyToInstall, Installing };
  class FeedLoader;
  class ArchiveDownloader;

  template <typename Answer>
  std::function<void(Answer)> makeReply(std::function<void(Answer)> onAnswer);

  void feedLoaded(uint64_t session, const std::string& body);
  void updateChosen(uint64_t session, UpdateChoice choice);
  void startDownload();
  void downloadLengthKnown(uint64_t session, uint64_t length);
  void downloadDataReceived(uint64_t session, uint64_t length);
  void downloadFinished(uint64_t session);
  void verifyAndExtract();
  void extractionStarted(uint64_t session);
  void extractionProgress(uint64_t session, double fraction);
  void extractionFinished(uint64_t session);
  void installChosen(uint64_t session, UpdateChoice choice);
  void install();
  void requestTermination();

  // Ends the session: cancels its transfers, removes its staging folder.
  void endSession();
  void fail(uint64_t session, long code, const std::string& description);
  void dismiss(uint64_t session);
  void removeLeftStagingFolders();

  const std::string applicationFolder_;
  const foundation::Value applicationInfo_;
  const std::shared_ptr<UserDriver> driver_;
  const dispatch::QueuePtr workQueue_;
  bool automaticallyChecks_ = true;
  bool automaticallyDownloads_ = false;

  // Main thread.
  bool started_ = false;
  bool leftStagingRemoved_ = false;
  std::string feedUrl_;
  foundation::Bytes publicKey_;
  State state_ = State::Idle;
  uint64_t session_ = 0;  // the number of the session in progress (or of the last one)
  std::optional<AppcastItem> item_;
  std::string staging_;  // empty: none made yet
  net::UrlSessionPtr transfer_;
};

}  // namespace update
