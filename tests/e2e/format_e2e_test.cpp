// The binary against the real MariaDB twice, formatting in-process and with the toolchain's
// gofmt (VANTREX_GOFMT=toolchain): the same exit status, the same lines and every file the same
// to the byte, over the schemas of the other end-to-end tests and one of awkward comments.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "e2e_util.hpp"

namespace {

struct Generated {
  e2e::Outcome outcome;
  std::vector<std::pair<std::string, std::string>> files;  // name and content, by name
};

// Output with the scratch directory and the time stamps taken out, so runs compare.
std::string comparable(std::string text, const std::string& dir) {
  for (std::size_t at = text.find(dir); at != std::string::npos; at = text.find(dir, at)) {
    text.replace(at, dir.size(), "<dir>");
  }
  static const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}(\.\d+)?)");
  return std::regex_replace(text, stamp, "<time>");
}

std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

Generated runWith(const std::string& db, const std::vector<std::string>& args, bool toolchain) {
  e2e::ScratchDir dir;
  e2e::MakeSupportModule(dir);
  auto env = e2e::BaseEnv();
  env.push_back("DSN=" + e2e::Env("DSN_TCP") + db);
  if (toolchain) env.push_back("VANTREX_GOFMT=toolchain");
  Generated run;
  run.outcome = e2e::RunVantrex(args, dir.path(), env);
  run.outcome.out = comparable(run.outcome.out, dir.path());
  run.outcome.err = comparable(run.outcome.err, dir.path());
  const std::string model_dir = dir.path() + "/app/model/dbmodel";
  if (std::filesystem::exists(model_dir)) {
    for (const auto& e : std::filesystem::directory_iterator(model_dir)) {
      run.files.emplace_back(e.path().filename(), e2e::ReadAll(e.path()));
    }
  }
  std::sort(run.files.begin(), run.files.end());
  return run;
}

TEST(FormatE2E, InProcessAndToolchainWriteTheSameFiles) {
  VX_REQUIRE_MARIADB();
  const std::string db = "vx_fmt_diff";
  ASSERT_NO_FATAL_FAILURE(e2e::RunSQL("SET NAMES utf8mb4; DROP DATABASE IF EXISTS " + db +
                                      "; CREATE DATABASE " + db + " CHARACTER SET utf8mb4; USE " +
                                      db + ";" + e2e::kShopTablesSql + R"sql(
CREATE TABLE t_a (id int NOT NULL, at datetime NULL, PRIMARY KEY (id));
CREATE TABLE t_b (id int NOT NULL, deleted_at datetime NULL);
CREATE TABLE ps_one (only_column varchar(3) NULL COMMENT 'the only one');
CREATE TABLE ps_words (
  `größe` double NULL COMMENT 'Größe in 数量',
  note varchar(10) NULL COMMENT 'a */ b\nc',
  plain_block text NULL COMMENT 'x\ny',
  indented text NULL COMMENT '  shared\n  indent\n\n    deeper',
  stars text NULL COMMENT ' * one\n * two',
  tabs varchar(3) NULL COMMENT 'tab\there\r\nand cr\r',
  scripts varchar(3) NULL COMMENT '😀 👍🏽 עברית مرحبا é 中文',
  trailing_ws varchar(3) NULL COMMENT 'ends in spaces   ',
  a_very_long_column_name_for_alignment bigint NOT NULL DEFAULT 0 COMMENT 'wide',
  q varchar(8) NOT NULL DEFAULT 'it''s' COMMENT 'it''s the default',
  zero varchar(8) NOT NULL DEFAULT '\\0' COMMENT 'quote "x" and `tick`',
  `back\\slash_` varchar(8) NULL,
  `Xétat` int NULL COMMENT 'control \Z and \b',
  `列` int NULL,
  KEY idx_q (q, note)
) COMMENT='Übersicht über Wörter';
CREATE TABLE ps_doc (id int NOT NULL) COMMENT='first line\nsecond line';
)sql"));
  const std::vector<std::string> args = {"-filter", "(ps_|b2b_|t_).*"};
  const Generated mine = runWith(db, args, false);
  const Generated theirs = runWith(db, args, true);
  EXPECT_EQ(mine.outcome.status, theirs.outcome.status);
  EXPECT_EQ(mine.outcome.out, theirs.outcome.out);
  // Progress lines come in the order the files are done, which is any order.
  EXPECT_EQ(sortedLines(mine.outcome.err), sortedLines(theirs.outcome.err));
  ASSERT_EQ(mine.outcome.status, 0) << mine.outcome.out << mine.outcome.err;
  EXPECT_EQ(mine.files.size(), 8u);
  ASSERT_EQ(mine.files.size(), theirs.files.size());
  for (std::size_t i = 0; i < mine.files.size(); ++i) {
    SCOPED_TRACE(mine.files[i].first);
    EXPECT_EQ(mine.files[i], theirs.files[i]);
  }
}

}  // namespace
