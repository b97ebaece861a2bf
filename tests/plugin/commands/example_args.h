#pragma once
// The flags of a generated command's help example, as a shell reads its first command line:
// what the example checks and the hostile-answer sweep run each command with.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessel::plugin::commands {

// The words of an example after its command path, as a shell reads the first command line:
// continued lines joined, quotes removed.
inline std::vector<std::string> ExampleArgs(std::string_view example) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < example.size(); ++i) {
    const char c = example[i];
    if (c == '\\' && i + 1 < example.size() && example[i + 1] == '\n') {
      ++i;
    } else if (c == '\n') {
      break;  // a second example
    } else if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::exchange(word, {}));
      in_word = false;
    } else if (c == '\'') {
      const size_t end = example.find('\'', i + 1);
      word.append(example.substr(i + 1, end - i - 1));
      i = end;
      in_word = true;
    } else if (c == '"') {
      for (++i; i < example.size() && example[i] != '"'; ++i) {
        if (example[i] == '\\' && i + 1 < example.size()) ++i;
        word += example[i];
      }
      in_word = true;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  std::vector<std::string> flags;
  bool seen = false;
  for (std::string& w : words) {
    seen = seen || w.starts_with("-");
    if (seen) flags.push_back(std::move(w));
  }
  return flags;
}

}  // namespace tessel::plugin::commands
