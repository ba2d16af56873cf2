// Journals that the tool did not write for this directory, as an attacker with write access
// to a checkout (or a commit that adds one) would plant them: links at every level, names that
// leave the directory, hostile sizes and file kinds, missing kept files, other owners, journals
// copied from elsewhere. Each ends in a refusal that changes nothing, or in a sound recovery;
// the sentinel tree outside the directories is the same afterwards, to the link count.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/vantrex/journal_fixture.hpp"
#include "vantrex/run_journal.hpp"

namespace {

namespace fs = std::filesystem;
using journal_test::Dump;
using journal_test::Write;

// Forms a string the way manifest records hold it: byte count, space, bytes. For example
// "users.go" becomes "8 users.go".
std::string sized(const std::string& s) { return std::to_string(s.size()) + " " + s; }

// Prepares the journals for the cases: Reset builds fresh trees, Killed leaves a genuine journal,
// and the other methods alter it, so they need Killed to have run. The methods are public because
// the case functions reach them through a reference.
class PlantedJournal : public journal_test::Scratch {
 public:
  // All cases share one root_, so each starts by clearing what the last one left. The sentinel
  // must be removed before it is filled again, since link and symlink fail on a name that exists.
  void Reset() {
    fs::remove_all(module_);
    fs::remove_all(sentinel_);
    fs::remove_all(root_ + "/moved");
    FillSentinel();
    FillOutputDir();
  }

  // The journal a killed run left in the output directory.
  void Killed() {
    KilledRun({out_}, [&] { ChangeLikeARun(); });
  }

  void EditManifest(const std::function<void(std::string&)>& edit) {
    const std::string path = journal() + "/manifest";
    std::ifstream in(path, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    in.close();
    const std::string was = text;
    edit(text);
    // An edit without effect would leave a sound journal, and the case would then test something
    // else than its name says.
    ASSERT_NE(text, was) << "the edit changed nothing";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;  // same file, same owner
  }

  void Replace(const std::string& from, const std::string& to) {
    EditManifest([&](std::string& t) {
      // A failed assertion returns only from this lambda. The text is then unchanged, so
      // EditManifest stops as well and writes nothing. Only the first occurrence is replaced.
      const std::size_t at = t.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      t.replace(at, from.size(), to);
    });
  }

  // The record goes in front of the closing "end" line, so the manifest is still complete and the
  // record itself is what gets judged.
  void AddRecord(const std::string& record) { Replace("end\n", record + "\nend\n"); }

  // Frees a name in the journal so that a link or another kind of file can take it. The target
  // lies under root_, which keeps the rename on one file system.
  void MoveOut(const std::string& name) {
    fs::create_directories(root_ + "/moved");
    fs::rename(journal() + "/" + name, root_ + "/moved/" + name);
  }
};

struct Case {
  const char* name;
  std::function<void(PlantedJournal&)> plant;
  std::string refusal;  // part of the refusal; "" when the recovery is sound
  // Set for cases that give files to another user with chown, which an ordinary user may not do.
  bool needs_root = false;
};

TEST_F(PlantedJournal, EndsInARefusalThatChangesNothingOrASoundRecovery) {
  using P = PlantedJournal;
  const std::string killed_name = "users.go";
  const std::vector<Case> cases = {
      {"the journal is a link to another directory",
       [](P& t) { fs::create_directory_symlink(t.sentinel_, t.journal()); },
       "it is a symbolic link"},
      {"the journal is a file", [](P& t) { Write(t.journal(), "x", 0600); },
       "it is not a directory"},
      {"kept/ is a link",
       [](P& t) {
         t.Killed();
         t.MoveOut("kept");
         fs::create_directory_symlink(t.sentinel_, t.journal() + "/kept");
       },
       "kept is a symbolic link"},
      {"kept/ is a file",
       [](P& t) {
         t.Killed();
         t.MoveOut("kept");
         Write(t.journal() + "/kept", "x", 0600);
       },
       "kept is not a directory"},
      {"the manifest is a link to /dev/zero",
       [](P& t) {
         t.Killed();
         t.MoveOut("manifest");
         fs::create_symlink("/dev/zero", t.journal() + "/manifest");
       },
       "manifest is a symbolic link"},
      {"the manifest is a FIFO",
       [](P& t) {
         t.Killed();
         t.MoveOut("manifest");
         ASSERT_EQ(::mkfifo((t.journal() + "/manifest").c_str(), 0600), 0);
       },
       "manifest is not a regular file"},
      {"the manifest is larger than any journal writes",
       [](P& t) {
         t.Killed();
         fs::resize_file(t.journal() + "/manifest", 17u << 20);
       },
       "its manifest file is larger than 16777216 bytes"},
      {"the lock is a link",
       [](P& t) {
         t.Killed();
         t.MoveOut("lock");
         fs::create_symlink(t.sentinel_ + "/a.go", t.journal() + "/lock");
       },
       "lock is a symbolic link"},
      {"an entry no run writes",
       [](P& t) {
         t.Killed();
         Write(t.journal() + "/evil", "x", 0600);
       },
       "it holds \"evil\", which no run writes there"},
      {"a journal others may write to",
       [](P& t) {
         t.Killed();
         ASSERT_EQ(::chmod(t.journal().c_str(), 0777), 0);
       },
       "it may be written by other users"},
      {"a journal of another user",
       [](P& t) {
         t.Killed();
         ASSERT_EQ(::chown(t.journal().c_str(), 65534, 65534), 0);
       },
       "it belongs to user 65534, not to the user running vantrex", true},
      {"a manifest of another user",
       [](P& t) {
         t.Killed();
         ASSERT_EQ(::chown((t.journal() + "/manifest").c_str(), 65534, 65534), 0);
       },
       "manifest belongs to user 65534", true},
      {"a kept name that climbs out",
       [&](P& t) {
         t.Killed();
         t.Replace(sized(killed_name) + "\n", sized("../../../sentinel/x.go") + "\n");
       },
       "a kept name that is no single \".go\" name of the directory"},
      {"an absolute kept name",
       [&](P& t) {
         t.Killed();
         t.Replace(sized(killed_name) + "\n", sized(t.sentinel_ + "/a.go") + "\n");
       },
       "a kept name that is no single"},
      {"a kept name with a NUL",
       [&](P& t) {
         t.Killed();
         t.Replace(sized(killed_name) + "\n", sized(std::string("a\0.go", 5)) + "\n");
       },
       "a kept name that is no single"},
      {"a subdirectory that climbs out",
       [](P& t) {
         t.Killed();
         t.Replace(sized("gen.go") + "\n", sized("../evil.go") + "\n");
       },
       "a subdirectory that is no single"},
      {"a size near 2^64",
       [&](P& t) {
         t.Killed();
         t.Replace(sized(killed_name) + "\n", "18446744073709551615 " + killed_name + "\n");
       },
       "its manifest is damaged at record"},
      {"a size one past its record",
       [&](P& t) {
         t.Killed();
         t.Replace(sized(killed_name) + "\n", "9 " + killed_name + "\n");
       },
       "its manifest is damaged at record"},
      {"another version",
       [](P& t) {
         t.Killed();
         t.Replace("vantrex journal 3\n", "vantrex journal 4\n");
       },
       "its manifest is of another version than this vantrex writes"},
      {"the previous version, which named no planned files",
       [](P& t) {
         t.Killed();
         t.EditManifest([](std::string& m) {
           m.replace(0, std::string("vantrex journal 3\n").size(), "vantrex journal 2\n");
           for (std::size_t at; (at = m.find("\nplanned ")) != std::string::npos;)
             m.erase(at + 1, m.find('\n', at + 1) - at);
         });
       },
       "its manifest is of another version than this vantrex writes"},
      {"a directory inside kept/",
       [](P& t) {
         t.Killed();
         ASSERT_EQ(::mkdir((t.journal() + "/kept/sub.go").c_str(), 0700), 0);
         Write(t.journal() + "/kept/sub.go/x.go", "x", 0600);
       },
       "kept/ holds the directory \"sub.go\", which no run keeps there"},
      {"a directory inside the kept/ of a keep that never finished",
       [](P& t) {
         t.Killed();
         t.MoveOut("manifest");
         ASSERT_EQ(::mkdir((t.journal() + "/kept/sub.go").c_str(), 0700), 0);
       },
       "kept/ holds the directory \"sub.go\", which no run keeps there"},
      {"a name no run keeps inside kept/",
       [](P& t) {
         t.Killed();
         Write(t.journal() + "/kept/notes.txt", "x", 0600);
       },
       "kept/ holds \"notes.txt\", which no run keeps there"},
      {"a planned name that climbs out",
       [](P& t) {
         t.Killed();
         t.AddRecord("planned " + sized("../../../sentinel/a.go"));
       },
       "a planned name that is no single \".go\" name of the directory"},
      {"no manifest at all",
       [](P& t) {
         t.Killed();
         t.EditManifest([](std::string& s) { s = "rm -rf /\n"; });
       },
       "it holds no journal manifest"},
      {"a created record for the root",
       [](P& t) {
         t.Killed();
         t.AddRecord("created 1 1 /");
       },
       "a created directory that is no clean absolute path"},
      {"a created record for the module root, which is no directory of the run",
       [](P& t) {
         t.Killed();
         t.AddRecord("created 1 " + sized(t.module_));
       },
       ""},
      {"a created record for the output directory and its parents, which held files",
       [](P& t) {
         t.Killed();
         t.AddRecord("created 4 " + sized(t.out_));
       },
       ""},
      {"a member that names the sentinel",
       [](P& t) {
         t.Killed();
         t.AddRecord("member " + sized(t.sentinel_));
       },
       ""},
      // The sentinel holds ".go" and temporary-looking files: a journal that only names it as
      // a directory the run created must not make them, or it, go.
      {"a member and a created record that name the sentinel",
       [](P& t) {
         t.Killed();
         t.AddRecord("member " + sized(t.sentinel_) + "\ncreated 1 " + sized(t.sentinel_));
       },
       ""},
      {"a member and a created record that name an empty directory outside",
       [](P& t) {
         t.Killed();
         fs::create_directories(t.sentinel_ + "/empty/inner");
         t.AddRecord("member " + sized(t.sentinel_ + "/empty/inner") + "\ncreated 2 " +
                     sized(t.sentinel_ + "/empty/inner"));
       },
       ""},
      {"a member that holds another run's journal",
       [](P& t) {
         t.KilledRun({t.sentinel_}, [&] { fs::remove(t.sentinel_ + "/a.go"); });
         t.Killed();
         t.AddRecord("member " + sized(t.sentinel_) + "\ncreated 1 " + sized(t.sentinel_));
       },
       ""},
      {"a commit point elsewhere",
       [](P& t) {
         t.Killed();
         struct stat st {};
         ASSERT_EQ(::stat(t.sentinel_.c_str(), &st), 0);
         t.Replace("primary self\n", "primary " + std::to_string(st.st_dev) + " " +
                                         std::to_string(st.st_ino) + " " + sized(t.sentinel_) +
                                         "\n");
       },
       "it cannot tell whether its run committed"},
      {"a kept file missing",
       [&](P& t) {
         t.Killed();
         fs::remove(t.journal() + "/kept/" + killed_name);
       },
       "the kept file \"users.go\" is missing from kept/"},
      {"a kept file swapped for a link to a sentinel file",
       [](P& t) {
         t.Killed();
         fs::remove(t.journal() + "/kept/cache.go");
         fs::create_hard_link(t.sentinel_ + "/a.go", t.journal() + "/kept/cache.go");
       },
       "kept/\"cache.go\" is not the file that was kept"},
      {"a journal copied from another directory",
       [](P& t) {
         Write(t.models_ + "/users.go", "package models\n", 0644);
         t.KilledRun({t.models_}, [&] { fs::remove(t.models_ + "/users.go"); });
         fs::copy(t.models_ + "/" + vantrex::kJournalDirName, t.journal(),
                  fs::copy_options::recursive);
       },
       "it was made for another directory (copied, committed or planted here from elsewhere)"},
      {"a journal copied back into its own directory",
       [](P& t) {
         t.Killed();
         fs::create_directories(t.root_ + "/moved");
         fs::rename(t.journal(), t.root_ + "/moved/j");
         fs::copy(t.root_ + "/moved/j", t.journal(), fs::copy_options::recursive);
         for (const char* name : {"", "/kept", "/lock", "/manifest"}) {
           ::chmod((t.journal() + name).c_str(), name[0] == 0 || name[1] == 'k' ? 0700 : 0600);
         }
       },
       "its manifest was made for another directory or another journal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;
    Reset();
    const std::string before_run = Dump(module_);
    c.plant(*this);
    if (HasFailure()) return;
    const std::string planted = Dump(root_);
    const std::string sentinel = Dump(sentinel_);
    testing::internal::CaptureStderr();
    auto recovered = vantrex::RecoverInterrupted({out_});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Dump(sentinel_), sentinel);
    EXPECT_TRUE(fs::exists(module_ + "/main.go"));
    if (c.refusal.empty()) {
      ASSERT_TRUE(recovered.has_value()) << recovered.error().message();
      EXPECT_EQ(Dump(module_), before_run);
      continue;
    }
    ASSERT_FALSE(recovered.has_value()) << "a planted journal was acted on";
    const std::string& msg = recovered.error().message();
    EXPECT_NE(msg.find(c.refusal), std::string::npos) << msg;
    EXPECT_TRUE(msg.starts_with("refusing the journal " + journal() + ": ")) << msg;
    EXPECT_NE(msg.find("Nothing was changed."), std::string::npos) << msg;
    EXPECT_TRUE(msg.ends_with("discard it with: rm -rf '" + journal() + "'")) << msg;
    EXPECT_EQ(Dump(root_), planted) << "a refused journal changed something";
  }
}

}  // namespace
