// The encrypted file store: what lands on disk, file modes, crash safety and
// refusing to overwrite what it cannot read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>

#include "support/ScopedFileSizeLimit.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/SystemLog.h"
#include "platform/security/FileKeychainStore.h"
#include "support/HostProcess.h"

using namespace security;

namespace {

// Reads the whole file, or gives an empty string when the read fails. A missing file therefore
// reads as empty, and the tests use a non-empty result to show that a file exists.
std::string bytesOf(const std::string& path) { return foundation::readFile(path).value_or(""); }

// Gives only the permission bits, because the 0777 mask drops the file type and the special bits.
// It gives 0 when stat fails, so a missing path never passes a check for 0600 or 0700.
unsigned modeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Turns copyFirst's answer into one string, so a single EXPECT_EQ can check either the secret or
// the failure. A failed lookup becomes "<status N>", which cannot match any secret these tests
// store.
std::string get(FileKeychainStore& store, const std::string& service, const std::string& account) {
  std::string data;
  OSStatus s = store.copyFirst({service, account}, &data);
  return s == errSecSuccess ? data : "<status " + std::to_string(s) + ">";
}

// Each test gets a fresh temporary directory. The store path lies two folders below it, so the
// store must create Library and Keychains itself.
class FileKeychainStoreTest : public ::testing::Test {
 protected:
  mqtest::TempDir dir{"mqfilekc"};
  std::string path = dir.file("Library/Keychains/marquell.keychain");
};

TEST_F(FileKeychainStoreTest, NoSecretServiceOrAccountAppearsInEitherFileAndBothAre0600) {
  FileKeychainStore store(path);
  const std::string secret = "correct horse battery staple";
  // Two adds and an update mean the files on disk hold the result of three writes, not of a single
  // first write.
  ASSERT_EQ(store.add("imap.example.com", "alice@example.com", secret, "cku"), errSecSuccess);
  ASSERT_EQ(store.add("imap.example.com", "bob@example.com", secret + "-2", "cku"), errSecSuccess);
  ASSERT_EQ(store.update({std::string("imap.example.com"), std::string("alice@example.com")}, secret + "-3"),
            errSecSuccess);

  // Both the items file and the separate key file must hide the names and be private.
  for (const auto& file : {store.path(), store.keyPath()}) {
    std::string bytes = bytesOf(file);
    ASSERT_FALSE(bytes.empty()) << file;
    // The needles include base64 prefixes, so a store that only encoded the text instead of
    // encrypting it would also fail. Both lengths are multiples of four, so each prefix comes from
    // whole three-byte groups at the start of the text.
    for (const std::string& needle :
         {secret, std::string("correct horse"), std::string("imap.example"), std::string("alice"),
          foundation::base64Encode(secret).substr(0, 16), foundation::base64Encode("alice@example.com").substr(0, 12)}) {
      EXPECT_EQ(bytes.find(needle), std::string::npos) << needle << " in " << file;
    }
    EXPECT_EQ(modeOf(file), 0600u) << file;
  }
  // The folder the store creates is closed to everyone but the owner.
  EXPECT_EQ(modeOf(dir.file("Library/Keychains")), 0700u);
  // The key file is exactly 32 bytes, with nothing stored around the key.
  EXPECT_EQ(bytesOf(store.keyPath()).size(), 32u);
  // No temporary file is left behind.
  size_t files = 0;
  // Only the items file and the key file may remain. A leftover temporary file would make the
  // count three.
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.file("Library/Keychains"))) ++files;
  EXPECT_EQ(files, 2u);

  // Another store on the same files (a later run) reads the items back.
  FileKeychainStore again(path);
  EXPECT_EQ(get(again, "imap.example.com", "alice@example.com"), secret + "-3");
  EXPECT_EQ(get(again, "imap.example.com", "bob@example.com"), secret + "-2");
}

// Reads, updates and removals on a keychain that does not exist yet all answer not-found, and none
// of them creates even the Library folder.
TEST_F(FileKeychainStoreTest, NothingIsCreatedBeforeTheFirstAdd) {
  FileKeychainStore store(path);
  std::string data;
  EXPECT_EQ(store.copyFirst({std::string("s"), std::string("a")}, &data), errSecItemNotFound);
  EXPECT_EQ(store.update({std::string("s"), std::string("a")}, "x"), errSecItemNotFound);
  // A nullopt account selects every item of the service.
  EXPECT_EQ(store.remove({std::string("s"), std::nullopt}), errSecItemNotFound);
  EXPECT_FALSE(std::filesystem::exists(dir.file("Library")));
}

// The plaintext and the file size stay the same. Any difference in the bytes must therefore come
// from something chosen anew on each write.
TEST_F(FileKeychainStoreTest, EachWriteUsesAFreshNonce) {
  FileKeychainStore store(path);
  ASSERT_EQ(store.add("s", "a", "same", ""), errSecSuccess);
  std::string first = bytesOf(path);
  ASSERT_EQ(store.update({std::string("s"), std::string("a")}, "same"), errSecSuccess);
  std::string second = bytesOf(path);
  ASSERT_EQ(first.size(), second.size());
  EXPECT_NE(first, second);
}

TEST_F(FileKeychainStoreTest, ALeftoverTemporaryFileFromATornWriteLosesNothingAndTheNextRunRemovesIt) {
  FileKeychainStore store(path);
  ASSERT_EQ(store.add("s", "a", "kept", ""), errSecSuccess);
  std::string good = bytesOf(path);
  // A kill in the middle of the next write leaves its temporary file behind,
  // holding only part of the new content.
  pid_t killed = fork();
  if (killed == 0) _exit(0);
  ASSERT_GT(killed, 0);
  ASSERT_EQ(waitpid(killed, nullptr, 0), killed);
  // Temporary files are named as the store path, then ".tmp-", then a pid, then "-" and a suffix.
  // The test relies on the store reading the pid from that name.
  std::string torn = path + ".tmp-" + std::to_string(killed) + "-12345";
  std::ofstream(torn, std::ios::binary) << good.substr(0, good.size() / 2);
  // One of a writer that still runs is not a leftover.
  std::string running = path + ".tmp-" + std::to_string(getppid()) + "-7";
  std::ofstream(running, std::ios::binary) << "in flight";
  // Neither stray file touches the real items file.
  EXPECT_EQ(bytesOf(path), good);

  // By the time a new store has answered its first read, it has removed the dead writer's file and
  // kept the live writer's file.
  FileKeychainStore afterCrash(path);
  EXPECT_EQ(get(afterCrash, "s", "a"), "kept");
  EXPECT_FALSE(std::filesystem::exists(torn));
  EXPECT_TRUE(std::filesystem::exists(running));
  // A write after the cleanup still keeps the older item next to the new one.
  ASSERT_EQ(afterCrash.add("s", "b", "new", ""), errSecSuccess);
  EXPECT_EQ(get(afterCrash, "s", "a"), "kept");
  EXPECT_EQ(get(afterCrash, "s", "b"), "new");
}

// The keychain module re-creates an item whose update failed: it deletes the
// item and adds it again. On a disk with room for the smaller file only, or
// for none, that must not cost the secret the update left in place, and the
// answer is the failed write's, not a duplicate item.
TEST_F(FileKeychainStoreTest, AnItemReCreatedAfterAFailedUpdateIsReplacedInOneWriteOrKept) {
  // The test relies on the file holding the 7000-byte secret going over 8192 bytes, while the file
  // holding the 5000-byte secret stays under that size, as the assertion below checks.
  const std::string oldSecret(5000, 'o'), newSecret(7000, 'n');
  // Which secret the item holds, in a word.
  auto held = [&](FileKeychainStore& store) {
    std::string data = get(store, "imap", "alice");
    return data == oldSecret ? "old" : data == newSecret ? "new" : data.substr(0, 20);
  };
  // The largest rlim_t, used in these cases to mean that no limit applies.
  constexpr rlim_t kNoCap = std::numeric_limits<rlim_t>::max();
  // Each case gives the size limit during the failing update, the size limit during the replace,
  // the status the replace must answer, and which secret a later store finds.
  struct Case {
    const char* name;
    rlim_t roomForUpdate;  // what the disk takes while the update runs
    rlim_t roomForReplace;
    OSStatus replaced;
    const char* left;
  } cases[] = {
      // Without the item the file would fit: a delete written on its own
      // would land and the add after it fail.
      {"room for the smaller file only", 8192, 8192, errSecIO, "old"},
      {"no room at all", 0, 0, errSecIO, "old"},
      {"room again for the replace", 0, kNoCap, errSecSuccess, "new"},
  };
  // Each case builds its own directory and store, so no case sees another case's files.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mqtest::TempDir d{"mqfilekc"};
    const std::string file = d.file("Keychains/marquell.keychain");
    FileKeychainStore store(file);
    ASSERT_EQ(store.add("imap", "alice", oldSecret, "cku"), errSecSuccess);
    ASSERT_EQ(store.add("smtp", "alice", "other", "cku"), errSecSuccess);
    // Precondition for every case: the two old items fit where the 8192-byte limit would stop the
    // new secret.
    ASSERT_LT(std::filesystem::file_size(file), 8192u) << "the old items must fit where the new ones do not";
    const ItemSelector item{std::string("imap"), std::string("alice")};
    // Only the limit of the current step applies while the update and the replace run. Both limits
    // end with the block, before anything is read back.
    OSStatus replaced;
    {
      mqtest::ScopedFileSizeLimit disk(c.roomForUpdate);
      // The update fails in every case and leaves the old secret in place. The replace that
      // follows must not lose that secret.
      ASSERT_EQ(store.update(item, newSecret), errSecIO);
      mqtest::ScopedFileSizeLimit diskForReplace(c.roomForReplace);
      replaced = store.replace(item, "imap", "alice", newSecret, "cku");
    }
    EXPECT_EQ(replaced, c.replaced);
    // A separate instance reads what actually reached the disk.
    FileKeychainStore later(file);
    EXPECT_EQ(held(later), c.left);
    EXPECT_EQ(get(later, "smtp", "alice"), "other");
    // One copy of the item, whichever it is.
    EXPECT_EQ(later.remove(item), errSecSuccess);
    EXPECT_EQ(get(later, "imap", "alice"), "<status -25300>");
    size_t files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(d.file("Keychains"))) ++files;
    // A failed write must also remove its own temporary file.
    EXPECT_EQ(files, 2u) << "a failed write leaves no temporary file";
  }
}

// Each damage is logged once, naming the file at fault and nothing it holds.
TEST_F(FileKeychainStoreTest, AFileItCannotDecryptIsNeverOverwrittenAndIsNamedOnceInTheLog) {
  // keyAtFault chooses which path the log line must name. A replaced key is still a valid 32-byte
  // file, so the blame falls on the items file, which no longer decrypts with it.
  struct Case {
    const char* name;
    std::function<void(const FileKeychainStore&)> damage;
    bool keyAtFault;
  } cases[] = {
      {"key removed", [](const FileKeychainStore& s) { std::filesystem::remove(s.keyPath()); }, true},
      {"key replaced",
       [](const FileKeychainStore& s) { std::ofstream(s.keyPath(), std::ios::binary) << std::string(32, 'k'); },
       false},
      {"key truncated", [](const FileKeychainStore& s) { std::filesystem::resize_file(s.keyPath(), 16); }, true},
      {"ciphertext flipped",
       [](const FileKeychainStore& s) {
         std::string b = bytesOf(s.path());
         // Flips one bit in the middle of the file, so the length stays the same but the content
         // no longer checks out.
         b[b.size() / 2] ^= 1;
         std::ofstream(s.path(), std::ios::binary) << b;
       },
       false},
      {"not ours", [](const FileKeychainStore& s) { std::ofstream(s.path(), std::ios::binary) << "[{}]"; }, false},
  };
  // Log lines go only to the capture while these cases run. The setting is turned back on at the
  // end.
  foundation::setSystemLogToStderr(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mqtest::TempDir d{"mqfilekc"};
    FileKeychainStore store(d.file("marquell.keychain"));
    ASSERT_EQ(store.add("s", "a", "precious", ""), errSecSuccess);
    c.damage(store);
    // Taken after the damage, so the check below shows that none of the four calls wrote over the
    // damaged file.
    std::string before = bytesOf(store.path());
    // The capture starts after the add and the damage, so it holds only the lines from the calls
    // below.
    foundation::SystemLogCapture log;
    std::string data;
    EXPECT_EQ(store.copyFirst({std::string("s"), std::string("a")}, &data), errSecDecode);
    // Writes are refused as well as reads. Writing a new file would throw away the items the store
    // cannot read.
    EXPECT_EQ(store.add("s", "b", "x", ""), errSecDecode);
    EXPECT_EQ(store.update({std::string("s"), std::nullopt}, "x"), errSecDecode);
    EXPECT_EQ(store.remove({std::string("s"), std::nullopt}), errSecDecode);
    EXPECT_EQ(bytesOf(store.path()), before);

    auto lines = log.lines();
    // Four failing calls on the same damage give a single log line.
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    const std::string atFault = c.keyAtFault ? store.keyPath() : store.path();
    // The line starts with the tag and the full path of the file at fault, followed by a space.
    EXPECT_EQ(lines[0].find("[FileKeychain] " + atFault + " "), 0u) << lines[0];
    // The line carries the status number.
    EXPECT_NE(lines[0].find("-26275"), std::string::npos) << lines[0];
    for (const std::string& held : {std::string("precious"), std::string("kkkk"), std::string("[{}]")})
      EXPECT_EQ(lines[0].find(held), std::string::npos) << lines[0];

    // Another damage is another line.
    std::ofstream(store.path(), std::ios::binary) << "damaged again";
    EXPECT_EQ(store.copyFirst({std::string("s"), std::string("a")}, &data), errSecDecode);
    EXPECT_EQ(store.copyFirst({std::string("s"), std::string("a")}, &data), errSecDecode);
    EXPECT_EQ(log.lines().size(), 2u) << ::testing::PrintToString(log.lines());
  }
  foundation::setSystemLogToStderr(true);
}

TEST_F(FileKeychainStoreTest, AnythingButARegularFileAtEitherPathFailsAtOnce) {
  // A FIFO would block a reader until a writer comes; the store must neither
  // wait on it nor replace it.
  struct Case {
    const char* name;
    // Gives the path that is turned into a FIFO in this case.
    std::function<std::string(FileKeychainStore&)> pathOf;
  } cases[] = {{"items file", [](FileKeychainStore& s) { return s.path(); }},
               {"key file", [](FileKeychainStore& s) { return s.keyPath(); }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder.
    std::filesystem::remove_all(dir.file("Library"));
    FileKeychainStore store(path);
    // An add first creates the key file, so that there is one to remove and swap for a FIFO. In
    // the items-file case no add runs, because it would create the items file.
    if (std::string(c.name) == "key file") {
      ASSERT_EQ(store.add("s", "a", "x", ""), errSecSuccess);
    }
    std::filesystem::remove(c.pathOf(store));
    // create_directories returns false when the folder already exists, which is why the second
    // check is needed.
    ASSERT_TRUE(std::filesystem::create_directories(dir.file("Library/Keychains")) ||
                std::filesystem::is_directory(dir.file("Library/Keychains")));
    ASSERT_EQ(mkfifo(c.pathOf(store).c_str(), 0600), 0);
    // The calls run on another thread, so an open that blocks on the FIFO fails the test instead
    // of hanging it.
    auto answer = std::async(std::launch::async, [&] {
      std::string data;
      return std::pair{store.copyFirst({std::string("s"), std::string("a")}, &data), store.add("t", "b", "y", "")};
    });
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the store waits on a FIFO";
      // Give each blocked open a writer, so that the test can end.
      while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        int fd = open(c.pathOf(store).c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
      }
    }
    auto [copied, added] = answer.get();
    // Any failure status is accepted. Only success is wrong here.
    EXPECT_NE(copied, errSecSuccess);
    EXPECT_NE(added, errSecSuccess);
    struct stat st;
    // lstat looks at the path itself, so the check sees whether the FIFO is still there and was
    // not replaced by a regular file.
    ASSERT_EQ(lstat(c.pathOf(store).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
  }
}

// Even a read that finds nothing narrows a 0755 folder to 0700.
TEST_F(FileKeychainStoreTest, AFolderOthersCanEnterIsTightenedTo0700) {
  std::filesystem::create_directories(dir.file("Library/Keychains"));
  ASSERT_EQ(chmod(dir.file("Library/Keychains").c_str(), 0755), 0);
  FileKeychainStore store(path);
  std::string data;
  EXPECT_EQ(store.copyFirst({std::string("s"), std::string("a")}, &data), errSecItemNotFound);
  EXPECT_EQ(modeOf(dir.file("Library/Keychains")), 0700u);
}

TEST_F(FileKeychainStoreTest, WithoutALibraryFolderThereIsNoKeychain) {
  // An empty path means there is no keychain. Every call then answers the no-such-keychain status.
  FileKeychainStore store("");
  std::string data;
  EXPECT_EQ(store.add("s", "a", "x", ""), errSecNoSuchKeychain);
  EXPECT_EQ(store.copyFirst({std::string("s"), std::string("a")}, &data), errSecNoSuchKeychain);
}

TEST_F(FileKeychainStoreTest, AFolderThatCannotBeMadeAnswersAnIoError) {
  std::filesystem::create_directories(dir.file("Library"));
  // A regular file stands where the Keychains folder belongs, so the folder cannot be made and the
  // add answers an I/O error.
  std::ofstream(dir.file("Library/Keychains")) << "a file where the folder should be";
  FileKeychainStore store(path);
  EXPECT_EQ(store.add("s", "a", "x", ""), errSecIO);
}

TEST_F(FileKeychainStoreTest, TheDefaultPathIsInTheLibraryFolder) {
  auto library = foundation::libraryDirectory();
  // The test requires the environment to provide a Library folder.
  ASSERT_TRUE(library);
  EXPECT_EQ(FileKeychainStore::defaultPath(), *library + "/Keychains/marquell.keychain");
}

}  // namespace
