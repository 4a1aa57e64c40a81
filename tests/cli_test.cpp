// The kvconv command: arguments, exit status, standard output and error.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "kvbuilder.h"
#include "testutil.h"

namespace {

using kvtest::EmptyMap;
using kvtest::TempDir;
namespace fs = std::filesystem;

struct CmdResult {
  int status = -1;
  std::string out, err;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs kvconv with the arguments in `cwd`, in the C locale.
CmdResult Kvconv(const TempDir& tmp, const std::vector<std::string>& args, const std::string& cwd = "") {
  std::string cmd = "cd " + Quote(cwd.empty() ? tmp.path().string() : cwd) + " && LC_ALL=C " + Quote(KVCONV_EXE);
  for (const auto& a : args) cmd += " " + Quote(a);
  const std::string out = tmp / ".out", err = tmp / ".err";
  cmd += " >" + Quote(out) + " 2>" + Quote(err);
  CmdResult r;
  const int raw = std::system(cmd.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = kvtest::ReadFile(out);
  r.err = kvtest::ReadFile(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

TEST(Kvconv, UsageErrorsExitWithTwoAndConvertNothing) {
  TempDir tmp;
  kvtest::WriteMapFile(tmp / "good.kv");
  kvtest::WriteFile(tmp / "notes.txt", std::string("x"));
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--bogus", "good.kv"},
      {"good.kv", "missing.kv"},
      {"notes.txt"},
      {"--codepage", "utf-8", "good.kv"},
      {"--codepage"},
      {"--list", "good.kv"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    const CmdResult r = Kvconv(tmp, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("kvconv: "), std::string::npos);
    EXPECT_FALSE(fs::exists(tmp / "good.kvn"));
  }
}

TEST(Kvconv, HelpAndVersion) {
  TempDir tmp;
  const CmdResult help = Kvconv(tmp, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: kvconv"), std::string::npos);
  const CmdResult version = Kvconv(tmp, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("kvconv ", 0), 0u);
}

TEST(Kvconv, SingleMapConvertsBesideItself) {
  TempDir tmp;
  kvtest::WriteMapFile(tmp / "maps/Piano.kv");
  const CmdResult r = Kvconv(tmp, {"maps/Piano.kv"});
  EXPECT_EQ(r.status, 0);
  const std::string abs = (tmp.path() / "maps/Piano.kv").string();
  EXPECT_EQ(r.out, "Conversione effettuata correttamente: " + abs + "\n" + std::string(30, '-') + "\n");
  EXPECT_EQ(r.err, "Conversione della mappa terminata con successo\n");
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "maps/Piano.kvn"));
}

TEST(Kvconv, FolderRunReportsFailuresWithStatusOne) {
  TempDir tmp;
  kvtest::WriteMapFile(tmp / "maps/a.kv");
  kvtest::WriteMapFile(tmp / "maps/sub/b.kv", false);
  const CmdResult r = Kvconv(tmp, {"maps/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Sotto la cartella selezionata: " + (tmp.path() / "maps").string() + "\n"), std::string::npos);
  EXPECT_NE(r.out.find("Mappa: /sub/b.kv\n"), std::string::npos);
  EXPECT_NE(r.out.find("Conversione effettuata correttamente: /a.kvn\n"), std::string::npos);
  EXPECT_NE(r.out.find("nel file: /sub/b.kvn\n"), std::string::npos);
  EXPECT_EQ(r.err, "Conversione terminata con 1 errore/i.\n");
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "maps_KVN/a.kvn"));
  EXPECT_FALSE(fs::exists(tmp.path() / "maps_KVN/sub/b.kvn"));

  // All good now: status 0.
  kvtest::WriteMapFile(tmp / "maps/sub/b.kv");
  EXPECT_EQ(Kvconv(tmp, {"maps"}).status, 0);
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "maps_KVN/sub/b.kvn"));
}

TEST(Kvconv, ListOnlyListsAndWritesNothing) {
  TempDir tmp;
  kvtest::WriteMapFile(tmp / "maps/a.kv");
  kvtest::WriteMapFile(tmp / "maps/z/b.KV");
  const CmdResult r = Kvconv(tmp, {"--list", "maps"});
  EXPECT_EQ(r.status, 0);
  const std::string rule(30, '-');
  EXPECT_EQ(r.out, rule + "\nSotto la cartella selezionata: " + (tmp.path() / "maps").string() +
                       "\nsono state trovate 2 mappe da convertire\n"
                       "(nella cartella selezionata e nelle sottocartelle)\n" +
                       rule + "\nMappa: /a.kv\nMappa: /z/b.KV\n" + rule + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(tmp.path() / "maps_KVN"));
}

TEST(Kvconv, CodePageOptionDecodesOldMaps) {
  TempDir tmp;
  EmptyMap m;
  m.version = 10;
  m.author = "\xC0\xED\xED\xE0";  // "Анна" in Windows-1251
  kvtest::WriteFile(tmp / "a.kv", m.Build().data);
  ASSERT_EQ(Kvconv(tmp, {"--codepage", "windows-1251", "a.kv"}).status, 0);
  std::string doc;
  for (auto& [name, data] : kvtest::ZipEntries(tmp / "a.kvn"))
    if (name == "maindoc.graphml") doc = data;
  EXPECT_NE(doc.find("<![CDATA[Анна]]>"), std::string::npos);
}

}  // namespace
