// The archive checks on their own: the whole-file Ed25519 signature, and
// confined extraction of archives made here, hostile ones included.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "UpdateTestSupport.h"
#include "platform/update/ArchiveExtractor.h"
#include "platform/update/ArchiveSignature.h"

namespace {

using mqtest::ArchiveEntry;

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class ArchiveTest : public ::testing::Test {
 protected:
  std::string archivePath() const { return dir_.file("update.tar.gz"); }
  std::string destination() const { return dir_.file("app"); }

  bool extract(const std::vector<ArchiveEntry>& entries, std::string* error, std::vector<double>* progress = nullptr) {
    writeFile(archivePath(), mqtest::makeTarGz(entries));
    ::mkdir(destination().c_str(), 0755);
    return update::extractArchive(
        archivePath(), destination(), [progress](double f) { if (progress) progress->push_back(f); }, error);
  }

  mqtest::TempDir dir_{"mqarchive"};
};

TEST_F(ArchiveTest, SignatureMustCoverTheWholeFileWithTheRightKey) {
  mqtest::TestSigningKey key, otherKey;
  std::string archive = "archive bytes \x01\x02\x03";
  writeFile(archivePath(), archive);
  auto publicKey = *update::decodeEd25519PublicKey(key.publicKeyBase64());
  std::string good = key.sign(archive);

  struct Case {
    const char* name;
    std::string signature;
    uint64_t cap;
    bool valid;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"signed with the key", good, 1 << 20, true, ""},
      {"missing", "", 1 << 20, false, "carries no signature"},
      {"not base64", "@@@", 1 << 20, false, "malformed"},
      {"too short", foundation::base64Encode(std::string(63, 'x')), 1 << 20, false, "malformed"},
      {"another key", otherKey.sign(archive), 1 << 20, false, "does not match"},
      {"another file", key.sign(archive + "!"), 1 << 20, false, "does not match"},
      {"file above the cap", good, archive.size() - 1, false, "larger than allowed"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(update::verifyArchiveSignature(archivePath(), publicKey, c.signature, c.cap, &error), c.valid) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
  // A file cut short no longer matches.
  writeFile(archivePath(), archive.substr(0, archive.size() - 1));
  EXPECT_FALSE(update::verifyArchiveSignature(archivePath(), publicKey, good, 1 << 20, nullptr));
}

TEST_F(ArchiveTest, PublicKeyMustBeTheBase64OfThirtyTwoBytes) {
  mqtest::TestSigningKey key;
  EXPECT_TRUE(update::decodeEd25519PublicKey(key.publicKeyBase64()));
  for (std::string bad : {std::string(), std::string("not base64!"), foundation::base64Encode(std::string(31, 'k')),
                          foundation::base64Encode(std::string(33, 'k'))})
    EXPECT_FALSE(update::decodeEd25519PublicKey(bad)) << bad;
}

TEST_F(ArchiveTest, ExtractsFilesFoldersAndInsideLinksWithCappedModes) {
  std::string error;
  std::vector<double> progress;
  ASSERT_TRUE(extract({mqtest::folderEntry("Resources", 0777), mqtest::fileEntry("Info.json", "{}", 04777),
                       mqtest::fileEntry("./Resources/main.jsbundle", "js", 0400),
                       mqtest::linkEntry("Resources/current", "main.jsbundle"),
                       mqtest::linkEntry("Resources/info", "../Info.json"), mqtest::folderEntry("Locked", 0500)},
                      &error, &progress))
      << error;
  struct stat st;
  ASSERT_EQ(::lstat((destination() + "/Info.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "no set-id bit, nothing for group or others to write";
  ASSERT_EQ(::lstat((destination() + "/Resources").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::lstat((destination() + "/Resources/main.jsbundle").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the owner can always remove what was extracted";
  ASSERT_EQ(::lstat((destination() + "/Locked").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(mqtest::readWholeFile(destination() + "/Resources/current"), "js");
  EXPECT_EQ(mqtest::readWholeFile(destination() + "/Resources/info"), "{}");
  ASSERT_FALSE(progress.empty());
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
  EXPECT_TRUE(update::removeTree(destination()));
}

TEST_F(ArchiveTest, RefusesEntriesThatLeaveTheFolderOrAreNotPlainFiles) {
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"dot-dot path", {mqtest::fileEntry("../x", "escaped")}, "outside its folder"},
      {"dot-dot inside", {mqtest::fileEntry("Resources/../../x", "escaped")}, "outside its folder"},
      {"absolute path", {mqtest::fileEntry(dir_.file("abs"), "escaped")}, "outside its folder"},
      {"absolute link", {mqtest::linkEntry("l", "/etc")}, "link out of its folder"},
      {"relative link out", {mqtest::linkEntry("Resources/l", "../../x")}, "link out of its folder"},
      {"chain of links out",
       {mqtest::folderEntry("a"), mqtest::linkEntry("a/up", ".."), mqtest::linkEntry("out", "a/up/..")},
       "link out of its folder"},
      {"link made to point out later",
       {mqtest::folderEntry("d"), mqtest::linkEntry("l", "d/x/.."), mqtest::linkEntry("d/x", "..")},
       "link out of its folder"},
      {"write through a link", {mqtest::linkEntry("l", "."), mqtest::fileEntry("l/x", "via link")}, "cannot be extracted"},
      {"hard link", {mqtest::fileEntry("a", "a"), {ArchiveEntry::Hardlink, "b", "a", 0644}}, "hard link"},
      {"fifo", {{ArchiveEntry::Fifo, "pipe", "", 0644}}, "special file"},
      {"device", {{ArchiveEntry::CharDevice, "null", "", 0644}}, "special file"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(extract(c.entries, &error)) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    // Nothing landed beside the destination.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("x"))) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("abs"))) << c.name;
    update::removeTree(destination());
  }
}

TEST_F(ArchiveTest, RefusesWhatIsNotAnArchive) {
  writeFile(archivePath(), "plain text, not an archive");
  ::mkdir(destination().c_str(), 0755);
  std::string error;
  EXPECT_FALSE(update::extractArchive(archivePath(), destination(), nullptr, &error));
  EXPECT_FALSE(error.empty());
}

TEST(ResolvesInsideTest, FollowsLinksOnDiskAndTakesMissingPartsAsWritten) {
  mqtest::TempDir root("mqresolve");
  std::filesystem::create_directories(root.file("a/b"));
  std::filesystem::create_directory_symlink("b", root.file("a/inner"));
  std::filesystem::create_directory_symlink("../..", root.file("a/b/top"));
  struct Case {
    const char* path;
    bool inside;
  };
  for (const Case& c : std::vector<Case>{{"a/b/c", true},
                                         {"a/inner/..", true},
                                         {"a/inner/../..", true},
                                         {"a/inner/../../..", false},
                                         {"a/b/top", true},
                                         {"a/b/top/..", false},
                                         {"missing/../..", false}})
    EXPECT_EQ(update::resolvesInside(root.path(), c.path), c.inside) << c.path;
}

}  // namespace
