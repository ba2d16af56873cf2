// The picker and the batch prompt as a person uses them: the built binary in a real terminal
// (a detached tmux session with a fixed size), the real fzf and bash, the real MariaDB, keys
// sent with send-keys and the screen read back with capture-pane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "e2e_util.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One terminal on a private tmux server, gone when the object is.
class Terminal {
 public:
  // Runs `sh -c script` in dir, then prints "[exit N]" with the script's status and stays open.
  Terminal(const std::string& dir, const std::string& script, const std::vector<std::string>& env) {
    static int serial = 0;
    socket_ = "vx_term_" + std::to_string(::getpid()) + "_" + std::to_string(serial++);
    std::vector<std::string> argv = {"new-session", "-d", "-x", "120", "-y", "40", "-c", dir};
    for (const auto& e : env) argv.insert(argv.end(), {"-e", e});
    argv.push_back("sh -c " + ShellQuote(script + "; echo \"[exit $?]\"; exec sleep 600"));
    started_ = tmux(argv);
  }
  ~Terminal() { tmux({"kill-server"}); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool started() const { return started_; }

  // The whole screen and its history, wrapped lines joined.
  std::string Screen() const { return capture({"capture-pane", "-p", "-J", "-S", "-", "-E", "-"}); }

  // Polls the screen until it shows text; false when it does not within the timeout.
  bool WaitFor(const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Waits for the script to end and returns its exit status, -1 when it did not end.
  int WaitForExit() const {
    if (!WaitFor("[exit ")) return -1;
    const std::string screen = Screen();
    const std::size_t at = screen.rfind("[exit ");
    return std::stoi(screen.substr(at + 6));
  }

  // Key names as tmux knows them ("Tab", "Enter", "Escape", "C-u") or literal text.
  void Send(const std::string& keys) const { tmux({"send-keys", keys}); }

 private:
  bool tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
    base::RunOptions opts;
    opts.capture_stdout = opts.capture_stderr = true;
    const auto r = base::Run(args, opts);
    return r && r->failure.empty();
  }
  std::string capture(std::vector<std::string> args) const {
    args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
    base::RunOptions opts;
    opts.capture_stdout = opts.capture_stderr = true;
    const auto r = base::Run(args, opts);
    return r ? r->out : "";
  }

  std::string socket_;
  bool started_ = false;
};

class TerminalRun : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_REQUIRE_MARIADB();
    for (const char* tool : {"tmux", "fzf", "bash", "go"}) {
      if (!base::LookPath(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    if (::access(e2e::BinaryPath().c_str(), X_OK) != 0) {
      GTEST_SKIP() << "no binary at " << e2e::BinaryPath();
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    database_ = std::string("vx_term_") + test->name();
    e2e::RunSQL("DROP DATABASE IF EXISTS " + database_ + "; CREATE DATABASE " + database_ +
                "; USE " + database_ + R"sql(;
CREATE TABLE ps_alpha (id int unsigned NOT NULL, name varchar(32) NOT NULL, PRIMARY KEY (id));
CREATE TABLE ps_beta (id int NOT NULL, PRIMARY KEY (id));
CREATE TABLE ps_gamma (id bigint NOT NULL, note text NULL, PRIMARY KEY (id));
CREATE TABLE b2b_delta (id int NOT NULL, PRIMARY KEY (id));
)sql");
    e2e::MakeSupportModule(dir_);
  }
  void TearDown() override {
    if (!database_.empty()) e2e::RunSQL("DROP DATABASE IF EXISTS " + database_);
  }

  std::unique_ptr<Terminal> Start(const std::string& args) {
    auto env = e2e::BaseEnv();
    env.push_back("DSN=" + e2e::Env("DSN_TCP") + database_);
    const std::string script = ShellQuote(e2e::BinaryPath()) + " " + args;
    auto t = std::make_unique<Terminal>(dir_.path(), script, env);
    EXPECT_TRUE(t->started()) << "tmux did not start";
    return t;
  }

  // The file names in the model directory; empty when it does not exist.
  std::set<std::string> ModelFiles() const {
    std::set<std::string> names;
    const std::string model_dir = dir_.path() + "/app/model/dbmodel";
    if (!std::filesystem::exists(model_dir)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(model_dir)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  e2e::ScratchDir dir_;
  std::string database_;
};

const char kPickerReady[] = "Tab: toggle select | Enter: confirm | Esc: cancel";
const char kPromptFor4[] = "WARNING: Generate all 4 tables? [Enter] confirm / [Esc] cancel";

TEST_F(TerminalRun, PickTwoTablesWithTabAndEnter) {
  auto t = Start("");
  ASSERT_TRUE(t->WaitFor("Found 4 tables, launching fzf for selection...")) << t->Screen();
  ASSERT_TRUE(t->WaitFor(kPickerReady)) << t->Screen();
  t->Send("alpha");
  ASSERT_TRUE(t->WaitFor("1/4 (0)")) << t->Screen();
  t->Send("Tab");
  ASSERT_TRUE(t->WaitFor("1/4 (1)")) << t->Screen();
  t->Send("C-u");
  t->Send("gamma");
  ASSERT_TRUE(t->WaitFor("Select tables> gamma")) << t->Screen();
  ASSERT_TRUE(t->WaitFor("1/4 (1)")) << t->Screen();
  t->Send("Tab");
  ASSERT_TRUE(t->WaitFor("1/4 (2)")) << t->Screen();
  t->Send("Enter");
  ASSERT_EQ(t->WaitForExit(), 0) << t->Screen();
  EXPECT_NE(t->Screen().find("Selected 2 tables"), std::string::npos) << t->Screen();
  EXPECT_EQ(ModelFiles(), (std::set<std::string>{"ps_alpha.go", "ps_gamma.go"}));
}

// The picker draws on the terminal even when the program's standard error goes to a file.
TEST_F(TerminalRun, EscInThePickerSelectsNothing) {
  auto t = Start("2>picker.err");
  ASSERT_TRUE(t->WaitFor(kPickerReady)) << t->Screen();
  t->Send("Escape");
  ASSERT_EQ(t->WaitForExit(), 0) << t->Screen();
  EXPECT_NE(t->Screen().find("No tables selected, exiting."), std::string::npos) << t->Screen();
  EXPECT_EQ(e2e::ReadAll(dir_.path() + "/picker.err"), "");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/app")) << "nothing may be written";
}

TEST_F(TerminalRun, EscAtThePromptAborts) {
  auto t = Start("-all");
  ASSERT_TRUE(t->WaitFor(kPromptFor4)) << t->Screen();
  t->Send("Escape");
  ASSERT_EQ(t->WaitForExit(), 0) << t->Screen();
  const std::string screen = t->Screen();
  EXPECT_NE(screen.find(std::string(kPromptFor4) + "\nAborted.\n[exit 0]"), std::string::npos)
      << screen;
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/app")) << "nothing may be written";
}

// Ctrl-C before the run has changed anything ends the process at once, with 128 + SIGINT and
// nothing to put back.
TEST_F(TerminalRun, CtrlCAtThePromptEndsWithNothingChanged) {
  auto env = e2e::BaseEnv();
  env.push_back("DSN=" + e2e::Env("DSN_TCP") + database_);
  // The shell around the run must outlive the Ctrl-C to report the status: a trap (not an
  // ignore, which the run would inherit) keeps it.
  auto t = std::make_unique<Terminal>(
      dir_.path(), "trap true INT; " + ShellQuote(e2e::BinaryPath()) + " -all", env);
  ASSERT_TRUE(t->started());
  ASSERT_TRUE(t->WaitFor(kPromptFor4)) << t->Screen();
  t->Send("C-c");
  ASSERT_EQ(t->WaitForExit(), 130) << t->Screen();
  EXPECT_EQ(t->Screen().find("restored "), std::string::npos) << t->Screen();
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/app")) << "nothing may be written";
}

// The prompt counts every table of the database, not those the filter matches.
TEST_F(TerminalRun, EnterOrAnyOtherKeyGoesOn) {
  for (const char* key : {"Enter", "y"}) {
    SCOPED_TRACE(key);
    std::filesystem::remove_all(dir_.path() + "/app");
    auto t = Start("-filter 'ps_(alpha|beta)'");
    ASSERT_TRUE(t->WaitFor(kPromptFor4)) << t->Screen();
    t->Send(key);
    ASSERT_EQ(t->WaitForExit(), 0) << t->Screen();
    const std::string matched = "Matched 2 tables with filter \"ps_(alpha|beta)\"";
    EXPECT_NE(t->Screen().find(matched), std::string::npos) << t->Screen();
    EXPECT_EQ(ModelFiles(), (std::set<std::string>{"ps_alpha.go", "ps_beta.go"}));
  }
}

// With input at its end the key read returns at once instead of waiting out its ten seconds:
// the run's next lines follow the prompt well within that time.
TEST_F(TerminalRun, InputAtItsEndGoesOnAtOnce) {
  auto t = Start("-filter ps_beta </dev/null");
  ASSERT_TRUE(t->WaitFor(kPromptFor4)) << t->Screen();
  EXPECT_TRUE(t->WaitFor("from table <ps_beta>", std::chrono::seconds(8))) << t->Screen();
  ASSERT_EQ(t->WaitForExit(), 0) << t->Screen();
  EXPECT_EQ(ModelFiles(), (std::set<std::string>{"ps_beta.go"}));
}

// -yes with a terminal on standard input, as make and go generate run it from one: no prompt,
// and the run does not wait for a key (the output directory is made well within the ten
// seconds the key read would take, counted from the batch line).
TEST_F(TerminalRun, YesGoesOnWithoutThePrompt) {
  auto t = Start("-yes -filter ps_beta");
  ASSERT_TRUE(t->WaitFor("Batch mode:")) << t->Screen();
  EXPECT_TRUE(t->WaitFor("Created: ", std::chrono::seconds(8))) << t->Screen();
  ASSERT_EQ(t->WaitForExit(), 0) << t->Screen();
  const std::string screen = t->Screen();
  EXPECT_EQ(screen.find("WARNING:"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Matched 1 tables with filter \"ps_beta\""), std::string::npos) << screen;
  EXPECT_EQ(ModelFiles(), (std::set<std::string>{"ps_beta.go"}));
}

}  // namespace
