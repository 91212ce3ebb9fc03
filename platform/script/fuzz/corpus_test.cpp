// Every kept fuzzing input ends in a result or a clear error with a position.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/script/lexer.h"
#include "platform/script/script.h"

namespace {

// Lists regular files directly inside the named subfolder of VARNEX_SCRIPT_CORPUS, in directory
// order, without recursing.
std::vector<std::string> CorpusFiles(const std::string& folder) {
  std::vector<std::string> files;
  std::filesystem::path root = std::filesystem::path(VARNEX_SCRIPT_CORPUS) / folder;
  for (const auto& entry : std::filesystem::directory_iterator(root))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  return files;
}

// Reads in binary mode so every byte reaches the lexer unchanged.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(FuzzCorpus, LexerEndsInTokensOrAPositionedError) {
  auto files = CorpusFiles("lexer");
  // Fails on an empty folder, since the loop would otherwise pass having checked nothing.
  ASSERT_FALSE(files.empty());
  for (const std::string& f : files) {
    try {
      auto tokens = Tokenize(Read(f));
      EXPECT_EQ(tokens.back().kind, Tok::End) << f;
    } catch (const ScriptError& e) {
      EXPECT_GE(e.pos().line, 1) << f;
      EXPECT_FALSE(e.Message().empty()) << f;
    }
  }
}

TEST(FuzzCorpus, ParserEndsInAProgramOrAPositionedError) {
  auto files = CorpusFiles("parser");
  ASSERT_FALSE(files.empty());
  // One script object is reused, with Lines replaced for every file.
  TfsScript script;
  for (const std::string& f : files) {
    std::string text = Read(f);
    try {
      ParseSignature(text);
    } catch (const ScriptError& e) {
      EXPECT_GE(e.pos().line, 1) << f;
    }
    script.Lines = text;
    if (!script.Compile()) {
      EXPECT_FALSE(script.ErrorPos().empty()) << f;
      EXPECT_FALSE(script.ErrorMsg().empty()) << f;
    }
  }
}

}  // namespace
