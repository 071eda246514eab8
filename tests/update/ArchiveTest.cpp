// The archive checks on their own: the whole-file Ed25519 signature, and
// confined extraction of archives made here, hostile ones included.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string_view>

#include "UpdateTestSupport.h"
#include "platform/update/ArchiveExtractor.h"
#include "platform/update/ArchiveSignature.h"

namespace {

using mqtest::ArchiveEntry;
using mqtest::ArchiveFormat;

void writeFile(const std::string& path, const std::string& bytes) {
  // The file is truncated on open, so each case starts from exactly these bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Bytes that do not compress, the same on every run.
std::string noise(size_t size) {
  std::string bytes(size, '\0');
  // A fixed seed makes every run produce the same bytes. Each byte is the low 8 bits of the state
  // after three shift-xor steps.
  uint64_t state = 88172645463325252ull;
  for (char& c : bytes) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    c = static_cast<char>(state);
  }
  return bytes;
}

// Two hex digits make one byte. A trailing odd digit is dropped, and std::stoi throws on a digit
// that is not hex.
std::string fromHex(std::string_view hex) {
  std::string bytes;
  for (size_t at = 0; at + 1 < hex.size(); at += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16));
  return bytes;
}

class ArchiveTest : public ::testing::Test {
 protected:
  std::string archivePath() const { return dir_.file("update.archive"); }
  std::string destination() const { return dir_.file("app"); }

  // Writes the archive and creates the destination, ignoring mkdir's result if the folder already
  // exists. The progress callback records only when a vector is given. This call passes no limits,
  // and the twentyfold test below expects it to refuse by size anyway.
  bool extract(const std::vector<ArchiveEntry>& entries, std::string* error, std::vector<double>* progress = nullptr,
               ArchiveFormat format = ArchiveFormat::TarGz) {
    writeFile(archivePath(), mqtest::makeArchive(entries, format));
    ::mkdir(destination().c_str(), 0755);
    return update::extractArchive(
        archivePath(), destination(), [progress](double f) { if (progress) progress->push_back(f); }, error);
  }
  // The bytes of every regular file below the destination.
  uint64_t extractedBytes() const {
    uint64_t total = 0;
    std::error_code ec;
    // The error_code overloads make a missing destination count as 0 instead of throwing. Links
    // are skipped, so a link to a file does not count that file twice.
    for (auto it = std::filesystem::recursive_directory_iterator(destination(), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) total += it->file_size(ec);
    return total;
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
  // Ed25519 signatures are 64 bytes, so 63 bytes are malformed. The cap case sets the limit one
  // byte below the file's size, which refuses even a good signature. The valid case's empty phrase
  // is found at position 0 in any message.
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
  // A file cut by one byte fails against the signature of the whole. A null error pointer is
  // accepted.
  EXPECT_FALSE(update::verifyArchiveSignature(archivePath(), publicKey, good, 1 << 20, nullptr));
}

TEST_F(ArchiveTest, PublicKeyMustBeTheBase64OfThirtyTwoBytes) {
  mqtest::TestSigningKey key;
  EXPECT_TRUE(update::decodeEd25519PublicKey(key.publicKeyBase64()));
  // Only exactly 32 decoded bytes form a key: 31 and 33 are refused, as are empty input and input
  // that is not base64.
  for (std::string bad : {std::string(), std::string("not base64!"), foundation::base64Encode(std::string(31, 'k')),
                          foundation::base64Encode(std::string(33, 'k'))})
    EXPECT_FALSE(update::decodeEd25519PublicKey(bad)) << bad;
}

TEST_F(ArchiveTest, ExtractsFilesFoldersAndInsideLinksWithCappedModes) {
  for (ArchiveFormat format : {ArchiveFormat::TarGz, ArchiveFormat::Zip}) {
    SCOPED_TRACE(mqtest::formatName(format));
    std::string error;
    std::vector<double> progress;
    // The modes are capped to these results: folder 0777 becomes 0755, file 04777 becomes 0755,
    // file 0400 becomes 0600, and folder 0500 becomes 0700. A leading "./" is accepted. The link
    // "../Info.json" leaves Resources but stays inside the destination, so it is kept.
    ASSERT_TRUE(extract({mqtest::folderEntry("Resources", 0777), mqtest::fileEntry("Info.json", "{}", 04777),
                         mqtest::fileEntry("./Resources/main.jsbundle", "js", 0400),
                         mqtest::linkEntry("Resources/current", "main.jsbundle"),
                         mqtest::linkEntry("Resources/info", "../Info.json"), mqtest::folderEntry("Locked", 0500)},
                        &error, &progress, format))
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
    // A tar.gz must report 1.0 last. A zip's central directory is read but not counted, so its
    // last value may stay below 1.
    ASSERT_FALSE(progress.empty());
    // A zip's directory at its end is read but not counted.
    if (format == ArchiveFormat::TarGz) {
      EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    }
    // The destination is cleared so the zip pass starts empty.
    EXPECT_TRUE(update::removeTree(destination()));
  }
}

TEST_F(ArchiveTest, RefusesEntriesThatLeaveTheFolderOrAreNotPlainFiles) {
  constexpr ArchiveFormat tar = ArchiveFormat::TarGz, zip = ArchiveFormat::Zip;
  struct Case {
    const char* name;
    ArchiveFormat format;
    std::vector<ArchiveEntry> entries;
    const char* error;
  };
  // "link made to point out later" traced: l becomes "d/x/.." while d/x is missing, which reads as
  // d, inside. Then d/x becomes "..", which turns l into the parent of the destination. The
  // extractor must refuse at that point. "write through a link" makes l point at the root, then
  // tries to write l/x through it.
  const std::vector<Case> cases = {
      {"dot-dot path", tar, {mqtest::fileEntry("../x", "escaped")}, "outside its folder"},
      {"dot-dot inside", tar, {mqtest::fileEntry("Resources/../../x", "escaped")}, "outside its folder"},
      {"absolute path", tar, {mqtest::fileEntry(dir_.file("abs"), "escaped")}, "outside its folder"},
      {"absolute link", tar, {mqtest::linkEntry("l", "/etc")}, "link out of its folder"},
      {"relative link out", tar, {mqtest::linkEntry("Resources/l", "../../x")}, "link out of its folder"},
      {"chain of links out", tar,
       {mqtest::folderEntry("a"), mqtest::linkEntry("a/up", ".."), mqtest::linkEntry("out", "a/up/..")},
       "link out of its folder"},
      {"link made to point out later", tar,
       {mqtest::folderEntry("d"), mqtest::linkEntry("l", "d/x/.."), mqtest::linkEntry("d/x", "..")},
       "link out of its folder"},
      {"write through a link", tar, {mqtest::linkEntry("l", "."), mqtest::fileEntry("l/x", "via link")},
       "cannot be extracted"},
      {"hard link", tar, {mqtest::fileEntry("a", "a"), {ArchiveEntry::Hardlink, "b", "a", 0644}}, "hard link"},
      {"fifo", tar, {{ArchiveEntry::Fifo, "pipe", "", 0644}}, "special file"},
      {"device", tar, {{ArchiveEntry::CharDevice, "null", "", 0644}}, "special file"},
      {"dot-dot path", zip, {mqtest::fileEntry("Resources/../../x", "escaped")}, "outside its folder"},
      {"absolute path", zip, {mqtest::fileEntry(dir_.file("abs"), "escaped")}, "outside its folder"},
      {"relative link out", zip, {mqtest::folderEntry("Resources"), mqtest::linkEntry("Resources/l", "../../x")},
       "link out of its folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(mqtest::formatName(c.format)) + " " + c.name);
    std::string error;
    EXPECT_FALSE(extract(c.entries, &error, nullptr, c.format)) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    // Nothing landed beside the destination.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("x"))) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("abs"))) << c.name;
    update::removeTree(destination());
  }
}

TEST(ExtractionLimitsTest, TwentyTimesTheArchiveAtMostTwoGibibytesAndAHundredThousandEntries) {
  EXPECT_EQ(update::kMaxExtractedSizeFactor, 20u);
  EXPECT_EQ(update::kMaxExtractedBytes, 2147483648u);
  EXPECT_EQ(update::kMaxArchiveEntries, 100000u);
  struct Case {
    uint64_t archive;
    uint64_t maxBytes;
  };
  // Worked numbers, with kMaxExtractedBytes equal to 2147483648. Integer division gives 2147483648
  // / 20 = 107374182, and times 20 that is 2147483640, just under the cap. One more byte gives
  // 2147483660, over the cap, so the result is capped. The 2^40 and ~0 cases would overflow if
  // multiplied, and must still give the cap.
  for (const Case& c : std::vector<Case>{{0, 0},
                                         {1000, 20000},
                                         {update::kMaxExtractedBytes / 20, update::kMaxExtractedBytes / 20 * 20},
                                         {update::kMaxExtractedBytes / 20 + 1, update::kMaxExtractedBytes},
                                         {1ull << 40, update::kMaxExtractedBytes},
                                         {~0ull, update::kMaxExtractedBytes}}) {
    auto limits = update::ExtractionLimits::forArchiveOfSize(c.archive);
    EXPECT_EQ(limits.maxBytes, c.maxBytes) << c.archive;
    EXPECT_EQ(limits.maxEntries, update::kMaxArchiveEntries) << c.archive;
  }
}

TEST_F(ArchiveTest, RefusesArchivesThatUnpackPastTheirLimits) {
  // A limit of 100 bytes and 4 entries.
  const update::ExtractionLimits limits{100, 4};
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    const char* error;  // empty: extracted
  };
  // Folders and links count as entries: "at both limits" is a folder, two files and a link, which
  // is 4 entries and 60 + 40 = 100 bytes. 60 + 41 = 101 bytes fails, and so do a 1 MiB file and 5
  // entries.
  const std::vector<Case> cases = {
      {"at both limits",
       {mqtest::folderEntry("a"), mqtest::fileEntry("a/one", std::string(60, 'x')),
        mqtest::fileEntry("two", std::string(40, 'y')), mqtest::linkEntry("l", "two")},
       ""},
      {"one byte more",
       {mqtest::fileEntry("one", std::string(60, 'x')), mqtest::fileEntry("two", std::string(41, 'y'))},
       "unpacks to more than 100 bytes"},
      {"one large file", {mqtest::fileEntry("big", std::string(1 << 20, '\0'))}, "unpacks to more than 100 bytes"},
      {"one entry more",
       {mqtest::folderEntry("a"), mqtest::folderEntry("a/b"), mqtest::fileEntry("a/b/c", ""),
        mqtest::fileEntry("d", ""), mqtest::fileEntry("e", "")},
       "holds more than 4 entries"},
  };
  for (ArchiveFormat format : {ArchiveFormat::TarGz, ArchiveFormat::Zip}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(mqtest::formatName(format)) + " " + c.name);
      writeFile(archivePath(), mqtest::makeArchive(c.entries, format));
      ::mkdir(destination().c_str(), 0755);
      std::string error;
      bool extracted = update::extractArchive(archivePath(), destination(), limits, nullptr, &error);
      // An empty phrase in a case means the archive is expected to extract.
      EXPECT_EQ(extracted, std::string(c.error).empty()) << error;
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      // Even a refused archive leaves at most 100 bytes on disk. So for the 1 MiB case, extraction
      // must stop before writing past the limit.
      EXPECT_LE(extractedBytes(), limits.maxBytes) << "never more than the limit on disk";
      EXPECT_TRUE(update::removeTree(destination()));
    }
  }
}

TEST_F(ArchiveTest, ArchivesThatUnpackToMoreThanTwentyTimesTheirSizeAreRefused) {
  // 4 MiB of zeros packs into a few KiB.
  std::string error;
  // Twenty times a few KiB is far below 4 MiB, so the size-derived limit refuses the archive.
  EXPECT_FALSE(extract({mqtest::fileEntry("zeros", std::string(4 << 20, '\0'))}, &error));
  EXPECT_NE(error.find("unpacks to more than"), std::string::npos) << error;
  EXPECT_LE(extractedBytes(), 20 * std::filesystem::file_size(archivePath()));
  // Random bytes do not pack: the same size passes.
  update::removeTree(destination());
  // Noise does not compress, so its archive is about 4 MiB and twenty times that exceeds the
  // content.
  EXPECT_TRUE(extract({mqtest::fileEntry("noise", noise(4 << 20))}, &error)) << error;
}

TEST_F(ArchiveTest, RefusesWhatIsNotAnArchive) {
  writeFile(archivePath(), "plain text, not an archive");
  ::mkdir(destination().c_str(), 0755);
  std::string error;
  // Text that is no archive format must fail with a message.
  EXPECT_FALSE(update::extractArchive(archivePath(), destination(), nullptr, &error));
  EXPECT_FALSE(error.empty());
}

// libarchive refuses these without a message of its own, at the open, at a
// header and at a data block. They fail as damaged archives, with a reason.
TEST_F(ArchiveTest, DamagedArchivesThatTheReaderGivesNoReasonForFailWithOne) {
  // A tar.gz whose gzip trailer lost its last byte.
  auto cutShort = [](const std::vector<ArchiveEntry>& entries) {
    std::string bytes = mqtest::makeTarGz(entries);
    // Drops the final byte of the gzip trailer.
    bytes.pop_back();
    return bytes;
  };
  struct Case {
    const char* name;
    std::string archive;
    const char* error;
    bool partOfItWritten;  // the failure came after an entry was begun
  };
  const std::vector<Case> cases = {
      {"zip local header with every flag bit set",
       fromHex("504b03041400fffffffd002100000000005265003f000000360000000000"), "the update archive is damaged: ",
       false},
      // Read whole in the first block, so the open itself fails.
      {"small tar.gz cut in its trailer", cutShort(mqtest::applicationEntries("6", "console.log(6)")),
       "the update archive cannot be opened: ", false},
      // More than the first block: the header reads, its data then fails.
      {"large tar.gz cut in its trailer", cutShort({mqtest::fileEntry("Resources/main.jsbundle", noise(70 << 10))}),
       "the update archive is damaged: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(archivePath(), c.archive);
    ::mkdir(destination().c_str(), 0755);
    std::string error;
    EXPECT_FALSE(update::extractArchive(archivePath(), destination(), nullptr, &error));
    // rfind at position 0 is a prefix test: the message must begin with the case's phrase.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_GT(error.size(), std::string(c.error).size()) << "a reason follows: " << error;
    // Only the large archive fails after its entry was begun, so only there does the file exist.
    EXPECT_EQ(std::filesystem::exists(destination() + "/Resources/main.jsbundle"), c.partOfItWritten);
    EXPECT_TRUE(update::removeTree(destination()));
  }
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
  // Root holds a/b, a link a/inner pointing to b, and a link a/b/top pointing two levels up, to
  // root. "a/inner/.." follows inner to a/b, then .. reaches a, which is inside. Three ".." steps
  // climb above root. "a/b/top" is root itself, which counts as inside, but "a/b/top/.." lies
  // above it. "missing/../.." is read as written and ends above root.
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
